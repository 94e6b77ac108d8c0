/*
 * Writes reply heads as text and sends nothing itself: the caller gets a string to put before the
 * body. Replies held in memory go through head(), which takes its phrase from reasonText(), while
 * fileHead() writes its own status line and splices in the line from lastModifiedHeader(). The
 * only state kept between calls is each thread's last formatted date.
 */
#include "server/HttpResponse.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

namespace vusk::HttpResponse {

// 206 has no case here because fileHead() spells out that status line itself; passed to head(), it
// would read "206 ?".
std::string_view reasonText(int code) {
    switch (code) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    // Refusals of hostile or unsupported requests: a chunked body, no room for another body.
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "?";
    }
}

std::string head(int code, std::string_view mime, std::uint64_t length,
                 std::string_view connectionLine) {
    std::string out;
    out.reserve(160);
    out += "HTTP/1.1 ";
    out += std::to_string(code);
    out += ' ';
    out += reasonText(code);
    out += "\r\nContent-Type: ";
    out += mime;
    out += "\r\nContent-Length: ";
    out += std::to_string(length);
    out += "\r\n";
    if (code == 200 && mime == "application/json")
        out += "Accept-Ranges: bytes\r\n";
    // Copied in as it stands, so it must be empty or bring its own CR LF; without that the blank
    // line ending the head would be lost.
    out += connectionLine;
    out += "\r\n";
    return out;
}

std::string fileHead(const FileHead& file, std::string_view connectionLine) {
    // Any fit other than partial is written as a 200, so a range that cannot be satisfied has to
    // be answered by unsatisfiable() instead.
    const bool partial = file.range.fit == ByteRange::Fit::partial;
    std::string out;
    out.reserve(256);
    out += partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    out += "Content-Type: application/octet-stream\r\n"
           "Accept-Ranges: bytes\r\n"
           "X-Vusk-Writable: ";
    out += file.writable ? "1" : "0";
    out += "\r\nX-Vusk-Poll: 5\r\n";
    // HTTP counts both ends in, so start 512 and end 1023 of a 4096-byte file give "bytes
    // 512-1023/4096" with a length of 512.
    if (partial) {
        out += "Content-Range: bytes ";
        out += std::to_string(file.range.start);
        out += '-';
        out += std::to_string(file.range.end);
        out += '/';
        out += std::to_string(file.size);
        out += "\r\n";
    }
    if (file.modified)
        out += lastModifiedHeader(*file.modified);
    out += "Content-Length: ";
    // The range's length is sent for a 200 too, so the caller must set it to the whole size there;
    // file.size itself appears only in Content-Range.
    out += std::to_string(file.range.length);
    out += "\r\n";
    out += connectionLine;
    out += "\r\n";
    return out;
}

std::string unsatisfiable(std::uint64_t size) {
    return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
           "\r\nContent-Length: 0\r\n\r\n";
}

std::string lastModifiedHeader(Date date) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Floor goes to the earlier second even before 1970, where a plain cast would round half a
    // second before the epoch up to 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    // The card reads the same image block after block: its date is written out once.
    thread_local std::optional<std::pair<std::int64_t, std::string>> last;
    if (last && last->first == seconds)
        return last->second;
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    // The names come from the fixed tables, so the locale cannot change them. A date with a
    // four-digit year makes 46 characters, well within the buffer.
    std::snprintf(buffer, sizeof buffer, "Last-Modified: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n",
                  days[tm.tm_wday % 7], tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    last.emplace(seconds, buffer);
    return buffer;
}

} // namespace vusk::HttpResponse

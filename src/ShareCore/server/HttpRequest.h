#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vusk {

// One request as the card sent it. Reading is a pure function over the bytes gathered so far,
// so the connection code only feeds it and acts on what it says.
struct HttpRequest {
    std::string method; // the first word of the request line, exactly as sent
    std::string path;   // the target before its first "?", percent-decoded once
    std::map<std::string, std::string> query;   // keys as sent, values percent-decoded
    std::map<std::string, std::string> headers; // names lower-cased, values trimmed
    // Names (lower-cased) of header lines with nothing after the colon. They are not headers,
    // but a write must still know that its range line was sent and could not be read.
    std::set<std::string> valuelessHeaders;
    std::string peer; // the sender's address as text, set by the connection; empty when unknown
    // The code that refuses the head as sent, before anything is routed: 400 for a header line
    // with white space before its colon or folded onto the line before (read leniently, either
    // could hide a header, a range among them), 501 for a Transfer-Encoding of any value (only
    // bodies framed by Content-Length are read). None for a head the share may act on.
    std::optional<int> fault;

    // Parses a head (without its final CR LF CR LF); never fails.
    static HttpRequest fromHead(std::string_view head);

    // The body length the "content-length" header announces; 0 when it is missing, unreadable,
    // negative or too large for a signed 64-bit number.
    std::uint64_t contentLength() const;

    // The request asked for the connection to end after the reply.
    bool wantsClose() const;
    // "Connection: close\r\n" or "Connection: keep-alive\r\n".
    std::string connectionHeader() const;

    // The value of a header (name lower-cased), or none.
    std::optional<std::string> header(const std::string& name) const;
    // As header(), but a line that named the header with no value gives an empty text.
    std::optional<std::string> sentHeader(const std::string& name) const;
    // The value of a query parameter, or none.
    std::optional<std::string> param(const std::string& name) const;

    // The longest request line and header line, without their CR LF, and the longest head,
    // without its final CR LF CR LF. The card's heads are far shorter.
    static constexpr std::size_t requestLineLimit = 8192;
    static constexpr std::size_t headerLineLimit = 8192;
    static constexpr std::size_t headLimit = 32768;
    static constexpr std::string_view headEnd = "\r\n\r\n";

    enum class Progress {
        incompleteHead,     // no head end yet; read more
        requestLineTooLong, // the request line passes its limit: refused with 414
        headTooLarge,       // a header line or the whole head passes its limit: refused with 431
        incompleteBody,     // head parsed; fewer body bytes than announced
        complete,           // head parsed and the whole body is there
    };

    struct Reading;

    // Where a request stands, given every byte read for it so far. The search for the head's end
    // starts at resumeAt, the value that the last reading of fewer of the same bytes gave, so
    // that a head trickling in byte by byte is not searched again from its start each time.
    // A head that passes a limit is known as soon as the bytes that pass it are there; lineAt,
    // from the same last reading, is where its last line began.
    static Reading read(std::string_view bytes, std::size_t resumeAt = 0, std::size_t lineAt = 0);

private:
    // Whether the head among the bytes, whose end is at end (npos while it has not come),
    // passes a limit. The lines before lineAt are known to be within theirs, and no line break
    // lies wholly before resumeAt after lineAt; lineAt moves on to the start of the last line.
    static std::optional<Progress> passesLimits(std::string_view bytes, std::size_t end,
                                                std::size_t resumeAt, std::size_t& lineAt);
};

struct HttpRequest::Reading {
    Progress progress = Progress::incompleteHead;
    std::optional<HttpRequest> request; // present once the head is whole
    std::size_t bodyStart = 0;          // offset of the first body byte in the bytes read
    std::uint64_t bodyLength = 0;       // the announced body length
    std::size_t resumeAt = 0;           // where the next search for the head's end may start
    std::size_t lineAt = 0;             // where the head's last line, still coming, began
};

} // namespace vusk

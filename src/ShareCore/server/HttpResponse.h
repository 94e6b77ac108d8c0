#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Time.h"
#include "server/ByteRange.h"

// The heads of the share's replies, written as the card expects them byte for byte.
namespace vusk::HttpResponse {

// "OK", "Not Found", ...; "?" for a code the share never sends.
std::string_view reasonText(int code);

// The head of a reply whose body is held in memory.
std::string head(int code, std::string_view mime, std::uint64_t length,
                 std::string_view connectionLine);

// The head of a file reply, 200 for a whole file or 206 for a range.
struct FileHead {
    ByteRange::Resolved range;
    std::uint64_t size = 0;
    bool writable = false;
    std::optional<Date> modified;
};
std::string fileHead(const FileHead& file, std::string_view connectionLine);

// The complete reply to a range the file cannot satisfy; it carries no Connection line.
std::string unsatisfiable(std::uint64_t size);

// "Last-Modified: Tue, 15 Dec 2026 05:31:49 GMT\r\n"
std::string lastModifiedHeader(Date date);

} // namespace vusk::HttpResponse

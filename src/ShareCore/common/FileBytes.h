#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Whole reads and writes of open files, going on after short and interrupted calls.
namespace vusk {

// Every byte from where the file stands to its end; none when a read fails.
std::optional<std::string> readAll(int fd);

// Writes every byte to the open file; false when the system refuses or takes no byte. Without an
// offset the bytes go where the file stands (write); with one, they go there and the file's own
// position stays (pwrite).
bool writeAll(int fd, std::string_view bytes);
bool writeAll(int fd, std::string_view bytes, std::uint64_t offset);

} // namespace vusk

/*
 * Loops over the system's read and write calls until all bytes are moved or one call fails; both
 * writeAll forms share writeEvery, which picks pwrite when an offset is given.
 */
#include "common/FileBytes.h"

#include <cerrno>
#include <optional>

#include <unistd.h>

namespace vusk {

namespace {

bool writeEvery(int fd, std::string_view bytes, std::optional<std::uint64_t> offset) {
    while (!bytes.empty()) {
        const ssize_t n =
            offset ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                   : ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, since going on with nothing taken could loop forever.
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        // pwrite leaves the file's position alone, so the next piece's place is counted here.
        if (offset) {
            *offset += static_cast<std::uint64_t>(n);
        }
    }
    return true;
}

} // namespace

std::optional<std::string> readAll(int fd) {
    std::string bytes;
    char piece[65536];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // What was read so far is dropped, so a caller never takes part of a file for the whole.
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(piece, static_cast<std::size_t>(n));
    }
}

bool writeAll(int fd, std::string_view bytes) {
    return writeEvery(fd, bytes, std::nullopt);
}

bool writeAll(int fd, std::string_view bytes, std::uint64_t offset) {
    return writeEvery(fd, bytes, offset);
}

} // namespace vusk

#pragma once

// Helpers shared by the source files of LocalCatalog; not part of its interface.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <sys/stat.h>

namespace vusk::localcatalog {

// A whole file's bytes, or none when it cannot be read. With status given, it receives the
// status of the file that was read.
std::optional<std::string> readFile(const std::filesystem::path& path,
                                    struct stat* status = nullptr);

// Writes the bytes to a uniquely named temporary file beside the target and renames it onto
// the target, so that a reader sees the old or the new file, never a part. False on failure.
// With written given, it receives the status of the file as written.
bool writeAtomically(const std::filesystem::path& target, std::string_view bytes,
                     struct stat* written = nullptr);

// The record's journal beside "images.tsv", and the first words of its head line.
inline constexpr const char* journalName = "images.journal";
inline constexpr std::string_view journalHead = "#vusk-local-journal 1 ";

// A decimal integer with an optional sign that fits Int; none otherwise.
template <typename Int> std::optional<Int> decimal(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size() || (negative && std::is_unsigned_v<Int>)) {
        return std::nullopt;
    }
    Int value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return std::nullopt;
        }
        auto digit = static_cast<Int>(s[i] - '0');
        if (__builtin_mul_overflow(value, Int(10), &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value)
                      : __builtin_add_overflow(value, digit, &value))) {
            return std::nullopt;
        }
    }
    return value;
}

// ASCII-fast lower-casing of file names for the record's order.
std::string lowerName(std::string_view s);

// A record name that may be deleted inside "disks": no path of its own, no climbing out.
inline bool safeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

} // namespace vusk::localcatalog

#pragma once

// Helpers shared by the source files of LocalCatalog; not part of its interface.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// A record name that may be deleted inside "disks": no path of its own, no climbing out.
inline bool safeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

} // namespace vusk::localcatalog

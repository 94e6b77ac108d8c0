#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The cache folders of the converters and the names of their files: every version of a source
// (its real path and modification time, and whatever else the caller adds) has its own name.
namespace vusk::ConversionCache {

// $XDG_CACHE_HOME (else ~/.cache) / "VuskImageManager" / leaf.
std::filesystem::path folder(std::string_view leaf);

// The source's real path, "|" and its modification time in whole seconds since 1970 (cut
// towards zero; 0 when its attributes can't be read).
std::string sourceKey(const std::filesystem::path& source);

// folder / the first 32 hexadecimal digits of the key's SHA-256, followed by extension.
std::filesystem::path fileFor(const std::filesystem::path& folder, std::string_view key,
                              std::string_view extension);

// The size in the file's own attributes (a link is not followed), or none.
std::optional<std::uint64_t> fileSize(const std::filesystem::path& file);

// Whether anything, a dangling link included, is at the path.
bool exists(const std::filesystem::path& file);

// Renames the finished part file over the cache file in one step: readers see the old file or
// the new one, never a part. False when the rename failed.
bool moveIntoPlace(const std::filesystem::path& part, const std::filesystem::path& cache);

// The path followed by suffix (".part", "_preview.png").
std::filesystem::path withSuffix(const std::filesystem::path& file, std::string_view suffix);

} // namespace vusk::ConversionCache

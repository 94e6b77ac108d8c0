#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Makes the cache file through its part file (the cache file's path followed by ".part"), so that
// the cache file appears only whole and checked. Removes a part file left by a conversion that
// was cut off, then runs make(part), which gives the converter's exit status, or none when it
// could not be started (and then nothing else happens). After an exit status of 0, check(part)
// tests the output and may fix it in place; then the part file is renamed over the cache file in
// one step. When the status, the check or the rename fails, the part file and its companions are
// removed and an earlier cache file stays as it was.
//
// Companions are the files a converter may write beside its output, named by their suffix after
// the part file's path ("_preview.png"). After a success each cache file's companion is the one
// this conversion wrote, or none.
//
// True when the new cache file is in place.
bool produce(const std::filesystem::path& cache,
             const std::function<std::optional<int>(const std::filesystem::path& part)>& make,
             const std::function<bool(const std::filesystem::path& part)>& check,
             const std::vector<std::string>& companions = {});

} // namespace vusk::ConversionCache

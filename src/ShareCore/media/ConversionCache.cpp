/*
 * Names cache files and fills them without exposing half-written output. A caller joins folder(),
 * sourceKey() and fileFor() into a path and gives it to produce(), which lets the converter write
 * a part file beside it and renames that into place. No state is kept in memory. The part name is
 * fixed for each cache file, so two runs for one cache file must not overlap.
 */
#include "media/ConversionCache.h"

#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

#include "common/Digest.h"
#include "library/FolderWalk.h"

namespace vusk::ConversionCache {

std::filesystem::path folder(std::string_view leaf) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path base;
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "") / ".cache";
    }
    return base / "VuskImageManager" / std::string(leaf);
}

std::string sourceKey(const std::filesystem::path& source) {
    long long seconds = 0;
    struct stat st {};
    if (::lstat(source.c_str(), &st) == 0) {
        // For 1.5 seconds before 1970, tv_sec is -2 and tv_nsec 500000000, so the key gets -1.
        seconds = st.st_mtim.tv_sec;
        // tv_sec is the floor; a time before 1970 with a fraction is cut towards zero instead.
        if (seconds < 0 && st.st_mtim.tv_nsec > 0)
            seconds += 1;
    }
    return FolderWalk::realPath(source.string()) + "|" + std::to_string(seconds);
}

std::filesystem::path fileFor(const std::filesystem::path& folder, std::string_view key,
                              std::string_view extension) {
    // Hashing gives a name of fixed length in which no slash of the source's path can appear.
    return folder / (Digest::sha256Hex(key).substr(0, 32) + std::string(extension));
}

std::optional<std::uint64_t> fileSize(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool exists(const std::filesystem::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0;
}

bool moveIntoPlace(const std::filesystem::path& part, const std::filesystem::path& cache) {
    std::error_code error;
    std::filesystem::rename(part, cache, error);
    return !error;
}

std::filesystem::path withSuffix(const std::filesystem::path& file, std::string_view suffix) {
    return std::filesystem::path(file.string() + std::string(suffix));
}

bool produce(const std::filesystem::path& cache,
             const std::function<std::optional<int>(const std::filesystem::path& part)>& make,
             const std::function<bool(const std::filesystem::path& part)>& check,
             const std::vector<std::string>& companions) {
    const auto part = withSuffix(cache, ".part");
    std::error_code ignored;
    std::filesystem::remove(part, ignored);

    auto status = make(part);
    if (!status)
        return false;
    // The order matters: check() sees the part file only after exit status 0, and the rename
    // happens only once check() has accepted it.
    if (*status != 0 || !check(part) || !moveIntoPlace(part, cache)) {
        std::filesystem::remove(part, ignored);
        for (const auto& suffix : companions)
            std::filesystem::remove(withSuffix(part, suffix), ignored);
        return false;
    }
    // The earlier companion goes first, so a conversion that wrote none doesn't leave an old
    // preview beside the new file. A failure here is ignored, as the cache file is already in
    // place.
    for (const auto& suffix : companions) {
        const auto written = withSuffix(part, suffix);
        const auto kept = withSuffix(cache, suffix);
        std::filesystem::remove(kept, ignored);
        if (ConversionCache::exists(written))
            std::filesystem::rename(written, kept, ignored);
    }
    return true;
}

} // namespace vusk::ConversionCache

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "mirror/LocalCatalog.h"
#include "mirror/LocalCatalogInternal.h"
#include "mirror/WebFetch.h"

namespace vusk {

using namespace localcatalog;

std::string LocalCatalog::host(std::string_view url) {
    return ImageDownloader::host(url);
}

std::vector<LocalTitle> LocalCatalog::fetchCatalog() {
    if (!WebFetch::isWebURL(source_)) {
        throw Failure("bad catalog URL");
    }
    WebFetch::Options asked;
    asked.url = source_;
    asked.idleLimit = 60;
    asked.sink = WebFetch::Sink::memory;
    asked.maxBytes = maxCatalogBytes;
    // A stop ends the catalog's request as it ends the downloads.
    auto done = downloader_.request(std::move(asked));
    if (!done || downloader_.stopping()) {
        throw Failure("the catalog was not read");
    }
    auto& r = *done;
    if (r.tooLarge) {
        throw Failure("the catalog is larger than " +
                      std::to_string(maxCatalogBytes / (1024 * 1024)) + " MB");
    }
    std::string text;
    bool retained = false;
    if (r.transport != WebFetch::Transport::complete) {
        text = r.error;
    } else if (r.status != 0 && r.status != 200) {
        text = "HTTP " + std::to_string(r.status);
    } else {
        retained = true;
    }
    if (!retained) {
        throw Failure(text.empty() ? "no reply" : text);
    }
    if (nestedDeeper(r.body, maxNesting)) {
        throw Failure("the catalog is nested deeper than " + std::to_string(maxNesting) +
                      " levels");
    }
    std::vector<std::string> skipped;
    // The titles held meanwhile share their texts with the same ones of the new catalog.
    std::shared_ptr<const std::vector<LocalTitle>> held;
    {
        std::lock_guard g(lock_);
        held = titles_;
    }
    auto read = readCatalog(r.body, &skipped, held.get());
    logSkipped(skipped);
    if (read.first.empty()) {
        throw Failure("the catalog came back empty");
    }
    std::filesystem::create_directories(disksDir());
    if (!writeAtomically(dir_ / "catalog.json", r.body)) {
        throw std::filesystem::filesystem_error(
            "could not write catalog.json", dir_ / "catalog.json",
            std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    auto mirror = std::make_shared<const CopyMap>(std::move(read.second));
    std::lock_guard g(lock_);
    mirror_ = std::move(mirror);
    return std::move(read.first);
}

void LocalCatalog::logSkipped(const std::vector<std::string>& skipped) const {
    // A catalog of many such titles does not flood the log.
    constexpr std::size_t shown = 8;
    for (std::size_t i = 0; i < skipped.size() && i < shown; ++i) {
        log("not mirrored: " + skipped[i]);
    }
    if (skipped.size() > shown) {
        log("not mirrored: " + std::to_string(skipped.size() - shown) +
            " more titles that cannot be kept");
    }
}

std::optional<std::uint64_t> LocalCatalog::freeBytes() const {
    struct statvfs st {};
    if (::statvfs(dir_.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

} // namespace vusk

/*
 * Reads the web catalog into memory, checks it, turns it into titles and keeps its text as
 * "catalog.json". fetchCatalog() rejects a bad reply by throwing Failure before anything is
 * written, so the last stored catalog stays in place. The digest then decides the path: text equal
 * to the one held reuses the held titles without parsing, other text goes through readCatalog()
 * together with those titles. The state in memory is read under lock_ but not changed here; the
 * caller receives the result as a FetchedCatalog.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/Digest.h"
#include "mirror/LocalCatalog.h"
#include "mirror/LocalCatalogInternal.h"
#include "mirror/WebFetch.h"

namespace vusk {

using namespace localcatalog;

std::string LocalCatalog::host(std::string_view url) {
    return ImageDownloader::host(url);
}

LocalCatalog::FetchedCatalog LocalCatalog::fetchCatalog() {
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
    // Tested after the request as well: a reply that came in whole just as the stop arrived is
    // dropped, and "catalog.json" is not touched.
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
    // A complete transfer counts with status 200 or with 0, which stands for no status; a 404 ends
    // as "HTTP 404".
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
    FetchedCatalog fetched;
    fetched.digest = Digest::sha256Hex(r.body);
    // The catalog's text as held: its titles and copy map are those held, and a catalog near
    // its bound is not held twice over while the sync plans.
    {
        std::lock_guard g(lock_);
        if (fetched.digest == catalogDigest_) {
            fetched.titles = catalogTitles();
            fetched.skipped = catalogSkipped_;
        }
    }
    // An empty held list falls through to the parser, so that the check for an empty catalog below
    // still applies. On this path mirror is left unset.
    if (fetched.titles && !fetched.titles->empty()) {
        logSkipped(fetched.skipped);
        writeCatalog(r.body);
        return fetched;
    }
    std::vector<std::string> skipped;
    // The titles held meanwhile share their texts with the same ones of the new catalog.
    std::shared_ptr<const std::vector<LocalTitle>> held;
    {
        std::lock_guard g(lock_);
        // The copied pointer keeps the old titles alive while the parser reads them without the
        // lock, even if titles_ is replaced meanwhile.
        held = titles_;
    }
    bool same = false;
    auto read = readCatalog(r.body, &skipped, held.get(), &same);
    fetched.skipped = firstSkipped(std::move(skipped));
    logSkipped(fetched.skipped);
    // With same set, an empty read.first is no error, since held takes its place.
    if (!same && read.first.empty()) {
        throw Failure("the catalog came back empty");
    }
    writeCatalog(r.body);
    fetched.mirror = std::make_shared<const CopyMap>(std::move(read.second));
    fetched.titles =
        same ? held : std::make_shared<const std::vector<LocalTitle>>(std::move(read.first));
    return fetched;
}

void LocalCatalog::writeCatalog(std::string_view text) const {
    std::filesystem::create_directories(disksDir());
    if (!writeAtomically(dir_ / "catalog.json", text)) {
        // An errno of 0 would make an error code that means success, so EIO stands in for it.
        throw std::filesystem::filesystem_error(
            "could not write catalog.json", dir_ / "catalog.json",
            std::error_code(errno ? errno : EIO, std::generic_category()));
    }
}

// The caller holds lock_. Without retired titles the held vector itself is shared; otherwise the
// rest are copied, because the shared vector is const and may have other readers.
std::shared_ptr<const std::vector<LocalTitle>> LocalCatalog::catalogTitles() const {
    if (std::none_of(titles_->begin(), titles_->end(),
                     [](const LocalTitle& t) { return t.retired; })) {
        return titles_;
    }
    auto own = std::make_shared<std::vector<LocalTitle>>();
    for (const auto& t : *titles_) {
        if (!t.retired) {
            own->push_back(t);
        }
    }
    return own;
}

LocalCatalog::Skipped LocalCatalog::firstSkipped(std::vector<std::string> skipped) {
    // A catalog of many such titles does not flood the log.
    constexpr std::size_t shown = 8;
    Skipped first;
    // With 11 names, the first 8 are kept and more becomes 3.
    if (skipped.size() > shown) {
        first.more = skipped.size() - shown;
        skipped.resize(shown);
    }
    first.shown = std::move(skipped);
    return first;
}

void LocalCatalog::logSkipped(const Skipped& skipped) const {
    for (const auto& name : skipped.shown) {
        log("not mirrored: " + name);
    }
    if (skipped.more > 0) {
        log("not mirrored: " + std::to_string(skipped.more) + " more titles that cannot be kept");
    }
}

std::optional<std::uint64_t> LocalCatalog::freeBytes() const {
    struct statvfs st {};
    if (::statvfs(dir_.c_str(), &st) != 0) {
        return std::nullopt;
    }
    // Both factors are widened before the product, which could overflow a narrower type. f_bavail
    // counts the blocks open to unprivileged users, in units of f_frsize.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

} // namespace vusk

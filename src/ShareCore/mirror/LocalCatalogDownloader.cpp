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
    auto r = WebFetch(std::move(asked)).perform();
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
    auto titles = parseCatalog(r.body);
    if (titles.empty()) {
        throw Failure("the catalog came back empty");
    }
    std::filesystem::create_directories(disksDir());
    if (!writeAtomically(dir_ / "catalog.json", r.body)) {
        throw std::filesystem::filesystem_error(
            "could not write catalog.json", dir_ / "catalog.json",
            std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    auto mirror = parseMirror(r.body);
    std::lock_guard g(lock_);
    mirror_ = std::move(mirror);
    return titles;
}

std::optional<std::uint64_t> LocalCatalog::freeBytes() const {
    struct statvfs st {};
    if (::statvfs(dir_.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

} // namespace vusk

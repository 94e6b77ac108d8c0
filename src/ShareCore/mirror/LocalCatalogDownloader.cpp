#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Text.h"
#include "mirror/LocalCatalog.h"
#include "mirror/LocalCatalogInternal.h"
#include "mirror/WebFetch.h"

namespace vusk {

using namespace localcatalog;

std::string LocalCatalog::host(std::string_view url) {
    auto scheme = url.rfind("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
        rest = rest.substr(0, slash);
    }
    return Text::lower(rest);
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

LocalCatalog::Outcome LocalCatalog::fetchImage(const std::string& url, const std::string& file,
                                               bool again, bool copy, const Placer& place) {
    if (!WebFetch::isWebURL(url)) {
        return Failure("bad URL");
    }
    const auto h = host(url);
    const auto target = imagePath(file);
    auto part = target;
    part += ".part";
    std::string failure = "no reply";
    auto cancelled = [&] {
        std::lock_guard g(lock_);
        return cancel_;
    };
    auto dropPart = [&] {
        std::error_code ec;
        std::filesystem::remove(part, ec);
    };
    double p = 1;
    for (;;) {
        if (cancelled()) {
            return Stopped{};
        }
        if (!again && isAside(h)) {
            return HostAside{};
        }
        // Every attempt starts from an empty part file: one left by a process that ended
        // mid-download must never pass for a reply without a body.
        dropPart();
        auto transfer = std::make_shared<Transfer>();
        std::int64_t id = 0;
        {
            std::lock_guard g(lock_);
            id = nextTask_++;
            tasks_[id] = transfer;
        }
        WebFetch::Options asked;
        asked.url = url;
        asked.idleLimit = fetchTimeout();
        asked.sink = WebFetch::Sink::file;
        asked.file = part;
        asked.cancelled = &transfer->cancelled;
        asked.received = &transfer->received;
        auto r = WebFetch(std::move(asked)).perform();
        {
            std::lock_guard g(lock_);
            tasks_.erase(id);
        }
        if (cancelled()) {
            dropPart();
            return Stopped{};
        }
        bool answered = r.answered();
        if (answered) {
            hostAnswered(h);
        } else {
            hostMissed(h);
            if (isAside(h)) {
                dropPart();
                return HostAside{};
            }
        }
        // A body cut short still ends in the length test below.
        bool transportError = r.transport == WebFetch::Transport::failed;
        bool noCopy = false;
        std::optional<Fetched> result;
        if (transportError) {
            failure = r.error;
        } else if (answered && r.status != 200) {
            failure = "HTTP " + std::to_string(r.status);
            noCopy = true;
        } else if (answered) {
            struct stat st {};
            std::uint64_t size =
                ::stat(part.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            if (size == 0 || (r.length > 0 && size != static_cast<std::uint64_t>(r.length))) {
                failure = "short download (" + std::to_string(size) + " bytes)";
            } else {
                result = Fetched{r.tag(), size};
            }
        }
        if (copy && noCopy) {
            dropPart();
            return NoCopy{};
        }
        if (result) {
            // A download that is booked reaches the record's journal before it takes its
            // name, so that a process cut off at any moment never leaves a fetched image
            // that the record does not know (it would pass for the user's).
            std::unique_lock recording(recordLock_, std::defer_lock);
            if (place.record) {
                recording.lock();
            }
            std::unique_lock g(lock_);
            if (place.mayPlace && !place.mayPlace()) {
                g.unlock();
                dropPart();
                return Kept{};
            }
            std::optional<LocalImage> entry;
            if (place.record) {
                auto placed = placedFile(part);
                if (placed) {
                    entry = place.entry(result->tag, result->size, placed->mtimeNs / 1000000000);
                }
                if (!placed || !journalEntry(*entry, *placed)) {
                    failure = "could not record " + file;
                    entry.reset();
                }
            }
            if (entry || !place.record) {
                std::error_code ec;
                std::filesystem::rename(part, target, ec);
                if (!ec) {
                    if (entry) {
                        place.record(*entry);
                    }
                    return *result;
                }
                failure = ec.message();
            }
        }
        dropPart();
        if (cancelled()) {
            return Stopped{};
        }
        if (again) {
            return Failure(failure);
        }
        pause(p);
        if (p >= 5) {
            return Failure(failure);
        }
        p += 2;
    }
}

std::string LocalCatalog::remoteTag(const std::string& url) {
    const auto h = host(url);
    if (!headHosts().count(h) && !url.starts_with("http://127.0.0.1")) {
        return "";
    }
    if (isAside(h) || !WebFetch::isWebURL(url)) {
        return "";
    }
    WebFetch::Options asked;
    asked.url = url;
    asked.head = true;
    asked.idleLimit = fetchTimeout();
    auto r = WebFetch(std::move(asked)).perform();
    std::string result;
    bool answered = r.answered();
    if (answered && r.status == 200) {
        result = r.tag();
    }
    if (answered) {
        hostAnswered(h);
    } else {
        bool stopping = false;
        {
            std::lock_guard g(lock_);
            stopping = cancel_;
        }
        if (!stopping) {
            hostMissed(h);
        }
    }
    return result;
}

bool LocalCatalog::sameBytes(const std::string& file, const std::string& tag) const {
    std::string t = tag;
    while (!t.empty() && t.front() == '"') {
        t.erase(t.begin());
    }
    while (!t.empty() && t.back() == '"') {
        t.pop_back();
    }
    t = Text::lower(t);
    if (t.size() != 32 || !std::all_of(t.begin(), t.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        return true;
    }
    return Digest::md5HexOfFile(imagePath(file)) == t;
}

bool LocalCatalog::isAside(const std::string& h) const {
    std::lock_guard g(lock_);
    return backoff_.isAside(h);
}

void LocalCatalog::hostMissed(const std::string& h) {
    bool setAside = false;
    {
        std::lock_guard g(lock_);
        setAside = backoff_.missed(h, now());
    }
    if (setAside) {
        log(h + " is not answering. Its images wait until the rest are done");
    }
}

void LocalCatalog::hostAnswered(const std::string& h) {
    bool was = false;
    {
        std::lock_guard g(lock_);
        was = backoff_.answered(h);
    }
    if (was) {
        log(h + " is answering again");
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

/*
 * Downloads images through a part file, with retries, and keeps account of hosts that do not
 * reply. fetch() runs the rounds and the pauses, attempt() makes one request and turns its result
 * into an outcome, and checked() tests the reply before a placement gives the file its name. Each
 * request is registered between begin() and end(), which lets stop() cancel it from another
 * thread. One mutex guards the stop flag, the transfers and the back-off, which downloads and tag
 * requests share.
 */
#include "mirror/ImageDownloader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common/Digest.h"
#include "common/Text.h"
#include "mirror/LocalCatalogInternal.h"
#include "mirror/WebFetch.h"

namespace vusk {

using namespace localcatalog;

ImageDownloader::ImageDownloader(Parts parts) : parts_(std::move(parts)) {}

std::string ImageDownloader::host(std::string_view url) {
    auto scheme = url.rfind("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
        rest = rest.substr(0, slash);
    }
    return Text::lower(rest);
}

double ImageDownloader::now() const {
    if (parts_.now) {
        return parts_.now();
    }
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ImageDownloader::pause(double seconds) const {
    if (parts_.sleep) {
        parts_.sleep(seconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void ImageDownloader::log(const std::string& line) const {
    if (parts_.log) {
        parts_.log(line);
    }
}

ImageDownloader::Placement ImageDownloader::moveIntoPlace(const std::filesystem::path& part,
                                                          const std::filesystem::path& target) {
    std::error_code ec;
    // Part and target stand in one folder, so the rename replaces an older file in one step, and a
    // reader finds either the old image or the new one.
    std::filesystem::rename(part, target, ec);
    if (ec) {
        return {Placement::Kind::failed, ec.message()};
    }
    return {};
}

namespace {

void dropPart(const std::filesystem::path& part) {
    std::error_code ec;
    std::filesystem::remove(part, ec);
}

// A reply's download in the part file, when it passed its tests; otherwise failure says why,
// and noCopy is set for an HTTP error. A body cut short still ends in the length test.
std::optional<ImageDownloader::Fetched> checked(const WebFetch::Result& r,
                                                const std::filesystem::path& part,
                                                std::string& failure, bool& noCopy) {
    if (r.transport == WebFetch::Transport::failed) {
        failure = r.error;
        return std::nullopt;
    }
    // The failure text is left as it was, so a download without any reply ends with the "no reply"
    // that fetch() starts from.
    if (!r.answered()) {
        return std::nullopt;
    }
    if (r.status != 200) {
        failure = "HTTP " + std::to_string(r.status);
        noCopy = true;
        return std::nullopt;
    }
    struct stat st {};
    std::uint64_t size =
        ::stat(part.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // With 1000 bytes announced, a file of 600 fails. Without an announced length only an empty
    // file can be told as short.
    if (size == 0 || (r.length > 0 && size != static_cast<std::uint64_t>(r.length))) {
        failure = "short download (" + std::to_string(size) + " bytes)";
        return std::nullopt;
    }
    return ImageDownloader::Fetched{r.tag(), size};
}

} // namespace

ImageDownloader::Outcome ImageDownloader::fetch(const std::string& url, const std::string& file,
                                                bool again, bool copy, const Place& place) {
    if (!WebFetch::isWebURL(url)) {
        return Failure("bad URL");
    }
    Attempt a{url, host(url), parts_.disks / file, {}, copy, place};
    a.part = a.target;
    a.part += ".part";
    std::string failure = "no reply";
    // A failing image is tried three times, with pauses of 1, 3 and 5 seconds after each.
    for (double p = 1;; p += 2) {
        if (stopping()) {
            return Stopped{};
        }
        // Asked again in every round, since misses on other threads may have set the host aside
        // during the pause.
        if (!again && isAside(a.host)) {
            return HostAside{};
        }
        if (auto done = attempt(a, failure)) {
            return *done;
        }
        dropPart(a.part);
        if (stopping()) {
            return Stopped{};
        }
        if (again) {
            return Failure(failure);
        }
        pause(p);
        // Tested after the pause, so the third failure also waits its 5 seconds before it is
        // reported.
        if (p >= 5) {
            return Failure(failure);
        }
    }
}

std::optional<ImageDownloader::Outcome> ImageDownloader::attempt(const Attempt& a,
                                                                 std::string& failure) {
    // Every attempt starts from an empty part file: one left by a process that ended
    // mid-download must never pass for a reply without a body.
    dropPart(a.part);
    std::int64_t id = 0;
    // The shared pointer keeps the flag and the counter alive while the request uses their
    // addresses, also after end() has taken the transfer out of the map.
    auto transfer = begin(id);
    if (!transfer) {
        return Stopped{};
    }
    WebFetch::Options asked;
    asked.url = a.url;
    asked.idleLimit = parts_.timeout ? parts_.timeout() : 30;
    asked.sink = WebFetch::Sink::file;
    asked.file = a.part;
    asked.cancelled = &transfer->cancelled;
    asked.received = &transfer->received;
    // Also a reply without an announced length, which would otherwise fill the disk.
    asked.maxBytes = maxImageBytes;
    auto r = WebFetch(std::move(asked)).perform();
    end(id);
    // Comes before the host is judged: a cancelled request says nothing about the host and must
    // not count as its miss.
    if (stopping()) {
        dropPart(a.part);
        return Stopped{};
    }
    // An HTTP error is an answer too and clears the misses. Only silence counts against the host:
    // a first miss is tried again after a second, and a second one in a row ends here with
    // HostAside, before a third attempt.
    if (r.answered()) {
        hostAnswered(a.host);
    } else {
        hostMissed(a.host);
        if (isAside(a.host)) {
            dropPart(a.part);
            return HostAside{};
        }
    }
    if (r.tooLarge) {
        // The same reply comes again on another attempt: none is made.
        dropPart(a.part);
        return Failure("larger than " + std::to_string(maxImageBytes / (1024 * 1024)) + " MB");
    }
    bool noCopy = false;
    auto result = checked(r, a.part, failure, noCopy);
    // For the image's own address an HTTP error is an ordinary failure, which is tried again.
    if (a.copy && noCopy) {
        dropPart(a.part);
        return NoCopy{};
    }
    if (!result) {
        return std::nullopt;
    }
    auto placed = a.place ? a.place(a.part, a.target, *result) : moveIntoPlace(a.part, a.target);
    switch (placed.kind) {
    case Placement::Kind::placed:
        return *result;
    case Placement::Kind::kept:
        dropPart(a.part);
        return Kept{};
    // A failed placement counts as a failed attempt: fetch() drops the part file, and the next
    // round downloads the image anew.
    case Placement::Kind::failed:
        failure = placed.failure;
        break;
    }
    return std::nullopt;
}

std::string ImageDownloader::remoteTag(const std::string& url) {
    const auto h = host(url);
    if (!parts_.askHosts.count(h) && !url.starts_with("http://127.0.0.1")) {
        return "";
    }
    if (isAside(h) || !WebFetch::isWebURL(url)) {
        return "";
    }
    WebFetch::Options asked;
    asked.url = url;
    asked.head = true;
    asked.idleLimit = parts_.timeout ? parts_.timeout() : 30;
    auto done = request(std::move(asked));
    if (!done) {
        return "";
    }
    const auto& r = *done;
    std::string result;
    bool answered = r.answered();
    // Only a 200 gives a tag, but any reply at all clears the host's misses below.
    if (answered && r.status == 200) {
        result = r.tag();
    }
    if (answered) {
        hostAnswered(h);
    } else if (!stopping()) {
        hostMissed(h);
    }
    return result;
}

bool ImageDownloader::sameBytes(const std::string& file, const std::string& tag) const {
    std::string t = tag;
    while (!t.empty() && t.front() == '"') {
        t.erase(t.begin());
    }
    while (!t.empty() && t.back() == '"') {
        t.pop_back();
    }
    t = Text::lower(t);
    // A tag that is not 32 hex digits once its outer quotes are off cannot be compared. A weak
    // one, W/"..." around 32 digits, keeps its first three characters, has 35 and so counts as the
    // same.
    if (t.size() != 32 || !std::all_of(t.begin(), t.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        return true;
    }
    return Digest::md5HexOfFile(parts_.disks / file) == t;
}

std::optional<WebFetch::Result> ImageDownloader::request(WebFetch::Options asked) {
    std::int64_t id = 0;
    auto transfer = begin(id);
    if (!transfer) {
        return std::nullopt;
    }
    // Replaces whatever the caller set, so that stop() reaches this request. A stopped one still
    // returns a result, and the caller has to ask stopping() before it blames the host.
    asked.cancelled = &transfer->cancelled;
    asked.received = nullptr;
    auto r = WebFetch(std::move(asked)).perform();
    end(id);
    return r;
}

std::shared_ptr<ImageDownloader::Transfer> ImageDownloader::begin(std::int64_t& id) {
    std::lock_guard g(lock_);
    // The flag is tested and the transfer entered under one lock, so a transfer is either refused
    // or found by stop().
    if (stopped_) {
        return nullptr;
    }
    id = nextTransfer_++;
    auto transfer = std::make_shared<Transfer>();
    transfers_[id] = transfer;
    return transfer;
}

void ImageDownloader::end(std::int64_t id) {
    std::lock_guard g(lock_);
    transfers_.erase(id);
}

void ImageDownloader::stop() {
    std::lock_guard g(lock_);
    stopped_ = true;
    // Only sets the flags and does not wait: each transfer leaves the map when its own thread
    // calls end().
    for (const auto& [id, t] : transfers_) {
        t->cancelled = true;
    }
}

void ImageDownloader::resume() {
    std::lock_guard g(lock_);
    // Transfers already cancelled stay cancelled; only new ones are let in.
    stopped_ = false;
}

bool ImageDownloader::stopping() const {
    std::lock_guard g(lock_);
    return stopped_;
}

std::uint64_t ImageDownloader::received() const {
    std::lock_guard g(lock_);
    std::uint64_t bytes = 0;
    // Counts running transfers only, so the sum falls when one ends.
    for (const auto& [id, t] : transfers_) {
        auto n = t->received.load();
        if (n > 0) {
            bytes += static_cast<std::uint64_t>(n);
        }
    }
    return bytes;
}

bool ImageDownloader::isAside(const std::string& h) const {
    std::lock_guard g(lock_);
    return backoff_.isAside(h);
}

bool ImageDownloader::isResting(const std::string& h, double rest) const {
    // The clock is read before locking, as it is the owner's function and the mutex is not
    // recursive.
    auto at = now();
    std::lock_guard g(lock_);
    return backoff_.isAside(h, at, rest);
}

std::int64_t ImageDownloader::misses(const std::string& h) const {
    std::lock_guard g(lock_);
    return backoff_.misses(h);
}

void ImageDownloader::clearHosts() {
    std::lock_guard g(lock_);
    backoff_.clear();
}

void ImageDownloader::hostMissed(const std::string& h) {
    bool setAside = false;
    {
        auto at = now();
        std::lock_guard g(lock_);
        setAside = backoff_.missed(h, at);
    }
    // Logged after the lock is released. missed() is true only for the miss that sets the host
    // aside, so further misses log nothing.
    if (setAside) {
        log(h + " is not answering. Its images wait until the rest are done");
    }
}

void ImageDownloader::hostAnswered(const std::string& h) {
    bool was = false;
    {
        std::lock_guard g(lock_);
        was = backoff_.answered(h);
    }
    if (was) {
        log(h + " is answering again");
    }
}

} // namespace vusk

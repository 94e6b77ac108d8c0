/*
 * Fetches the catalog and its images over HTTP with libcurl, asks servers for an image's present
 * tag, and keeps count of hosts that do not answer. Each request shares one Exchange with the curl
 * callbacks and leaves its result in a Response, which the LocalCatalog methods turn into a value
 * or an exception. An image goes to a part file beside its target, is checked for length, is
 * journaled when it is to be recorded, and takes its real name last. Host counters, running
 * transfers and the cancel flag are guarded by lock_, which these methods release before they
 * start a request.
 */
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "LocalCatalog.h"
#include "LocalCatalogInternal.h"
#include "Text.h"

namespace vusk {

using namespace localcatalog;

namespace {

// What one request brought back.
struct Response {
    long status = 0;                            // 0: no HTTP response
    std::map<std::string, std::string> headers; // of the last response, names lower-cased
    curl_off_t length = -1;                     // the announced length, -1 when none
    CURLcode code = CURLE_OK;
    std::string error; // the transport error's description
};

// Runs curl's global setup once for the process. The static's initialisation is thread-safe, so
// workers that arrive together wait for the first one. perform calls this before it makes its easy
// handle and before the thread's multi handle exists.
void globalInit() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_ALL);
        return true;
    }();
    (void)done;
}

// Each thread performs its requests on its own multi handle, whose connection cache keeps
// its connections alive between requests. A multi handle made for every request (as
// curl_easy_perform does for a new easy handle) would cost a wake-up socket pair per image.
struct ThreadConnections {
    CURLM* multi = curl_multi_init();
    ThreadConnections() = default;
    ~ThreadConnections() { curl_multi_cleanup(multi); }
    // A copy would clean up the same multi handle twice.
    ThreadConnections(const ThreadConnections&) = delete;
    ThreadConnections& operator=(const ThreadConnections&) = delete;
};

// The handle is made at a thread's first request and cleaned up when that thread ends, so a
// worker's kept connections last as long as the worker.
CURLM* threadMulti() {
    thread_local ThreadConnections connections;
    return connections.multi;
}

// Runs one transfer to its end on the calling thread, as curl_easy_perform would.
CURLcode performOnThread(CURL* easy) {
    CURLM* multi = threadMulti();
    if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // The queue is drained and the result copied out here, because a message is no longer
        // valid once its easy handle leaves the multi handle.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        // Waits for the socket or curl's next timer, so that the progress callback still runs
        // at least once a second while the peer is silent.
        if (!done && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // The handle must leave the multi before perform cleans it up, since the multi handle lives on
    // for the thread's next request.
    curl_multi_remove_handle(multi, easy);
    return result;
}

enum class Sink { memory, file, discard };

// State of one request, shared by perform and the callbacks. The callbacks run inside
// performOnThread on the calling thread, so the plain fields need no lock; cancelled and received
// point to atomics because they belong to a Transfer that is also entered in tasks_. Either
// pointer may be null, which means the request cannot be cancelled or does not report its
// progress.
struct Exchange {
    Sink sink = Sink::discard;
    CURL* easy = nullptr;
    std::string body;
    bool bodySeen = false;
    std::filesystem::path partPath;
    FILE* part = nullptr;
    bool writeFailed = false;
    Response* response = nullptr;
    std::atomic<bool>* cancelled = nullptr;
    std::atomic<std::int64_t>* received = nullptr;
    double idleLimit = 30;
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
    curl_off_t lastCount = 0;
    bool timedOut = false;
};

// Curl calls this once for each header line, status lines and the closing blank line included.
// Returning less than the size given would abort the transfer, so lines without a colon are passed
// over and still reported as taken.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    // A status line starts a new response. Clearing here drops the headers of a redirect, so that
    // its tag cannot be taken for the image's tag.
    if (line.starts_with("HTTP/")) {
        x->response->headers.clear();
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        auto b = value.find_first_not_of(" \t");
        value = b == std::string_view::npos ? std::string_view() : value.substr(b);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        // A repeated header keeps its last value. A line "ETag:  abc " followed by a line end is
        // stored as "abc" under "etag".
        x->response->headers[lowerName(std::string(line.substr(0, colon)))] = value;
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    size_t n = size * count;
    if (x->sink == Sink::memory) {
        x->body.append(data, n);
        x->bodySeen = true;
        return n;
    }
    if (x->sink == Sink::discard) {
        return n;
    }
    // The status is asked for here because perform fills the Response only after the transfer has
    // ended.
    long status = 0;
    curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        return n; // only a 200 reply's body becomes the image
    }
    // The part file is opened at the first bytes of a 200 reply, so an empty body leaves no file
    // at all; fetchImage then counts its size as 0. Returning 0 for bytes that were given makes
    // curl abort with a write error, and writeFailed lets perform name the file in the message.
    if (!x->part) {
        x->part = std::fopen(x->partPath.c_str(), "wbe");
        if (!x->part) {
            x->writeFailed = true;
            return 0;
        }
    }
    if (std::fwrite(data, 1, n, x->part) != n) {
        x->writeFailed = true;
        return 0;
    }
    return n;
}

// Curl calls this during the whole transfer, silent stretches included, and a non-zero return
// aborts it. That makes it the place for both the cancel flag and the idle limit.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    if (x->cancelled && x->cancelled->load()) {
        return 1;
    }
    if (x->received) {
        x->received->store(static_cast<std::int64_t>(dlnow));
    }
    auto t = std::chrono::steady_clock::now();
    // Any change in the count restarts the idle clock, so a slow download may run for as long as
    // it likes. With a limit of 30, bytes every 20 seconds keep it going, while more than 30
    // seconds without one ends it. Before the first byte the clock runs from the time perform set.
    if (dlnow != x->lastCount) {
        x->lastCount = dlnow;
        x->lastData = t;
    } else if (std::chrono::duration<double>(t - x->lastData).count() > x->idleLimit) {
        x->timedOut = true;
        return 1;
    }
    return 0;
}

// The mirror fetches from the web only: an address of another scheme in a catalog (a local
// file, a raw TCP service) is no address it sends anything to.
bool validURL(const std::string& url) {
    // With no flags set, curl refuses an address that has no scheme instead of guessing one.
    CURLU* u = curl_url();
    char* scheme = nullptr;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
              (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    curl_free(scheme);
    curl_url_cleanup(u);
    return ok;
}

// One request on one easy handle, performed by the calling thread.
void perform(const std::string& url, bool head, double idleLimit, Exchange& x) {
    globalInit();
    CURL* easy = curl_easy_init();
    x.easy = easy;
    // Curl writes into this buffer while the easy handle lives, so it has to outlast the cleanup
    // at the end of this function.
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    // Asks for the bytes as they are, since nothing here decodes a compressed reply before it is
    // stored and measured.
    headers = curl_slist_append(headers, "Accept-Encoding: identity");
    headers = curl_slist_append(headers, "User-Agent: Vusk-Image-Manager");
    // Only the web, for the address and for every redirect.
    bool webOnly = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                   curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // Requests run on several threads, and without this curl may use signals for its timeouts,
    // which affect the whole process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    // At least one millisecond, because curl reads 0 as its own default timeout. A limit of 60
    // gives 60000.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(1.0, idleLimit * 1000)));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
    // Curl calls the progress function only when this is switched off; without it neither
    // cancelling nor the idle limit would work.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &x);
    if (head) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }
    x.idleLimit = idleLimit;
    x.lastData = std::chrono::steady_clock::now();
    auto& r = *x.response;
    // If curl did not accept the scheme limits, the request is not made at all rather than made
    // without them.
    r.code = webOnly ? performOnThread(easy) : CURLE_UNSUPPORTED_PROTOCOL;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &r.length);
    if (r.code != CURLE_OK) {
        // An abort from onProgress reaches curl's error code without its cause, so the flags are
        // looked at before curl's own text.
        if (x.timedOut) {
            r.error = "The request timed out.";
        } else if (x.writeFailed && x.partPath.empty() == false) {
            r.error = "could not write " + x.partPath.filename().string();
        } else {
            r.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(r.code));
        }
    }
    // Closing writes out what stdio still buffers. fetchImage measures the file by stat right
    // after this call and would otherwise see it too short.
    if (x.part) {
        std::fclose(x.part);
        x.part = nullptr;
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
}

// The ETag goes before Last-Modified, and an empty text means that the server gave neither. Quotes
// around an ETag are kept, so tags compare as the server sent them; sameBytes strips them for its
// own test.
std::string tagOf(const std::map<std::string, std::string>& headers) {
    auto it = headers.find("etag");
    if (it == headers.end()) {
        it = headers.find("last-modified");
    }
    return it == headers.end() ? std::string() : it->second;
}

} // namespace

// Gives the lower-cased key under which misses are counted. A port stays part of it, so two ports
// of one machine are judged separately.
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
    if (!validURL(source_)) {
        throw Failure("bad catalog URL");
    }
    Response r;
    Exchange x;
    x.sink = Sink::memory;
    x.response = &r;
    perform(source_, false, 60, x);
    std::string text;
    bool retained = false;
    if (r.code != CURLE_OK) {
        text = r.error;
    } else if (r.status != 0 && r.status != 200) {
        text = "HTTP " + std::to_string(r.status);
    } else {
        retained = true;
    }
    if (!retained) {
        throw Failure(text.empty() ? "no reply" : text);
    }
    // Parsed before anything is saved: a reply that holds no titles must not replace the
    // catalog.json of an earlier run.
    auto titles = parseCatalog(x.body);
    if (titles.empty()) {
        throw Failure("the catalog came back empty");
    }
    std::filesystem::create_directories(disksDir());
    if (!writeAtomically(dir_ / "catalog.json", x.body)) {
        // An error code of 0 would read as success, so EIO stands in when errno is not set.
        throw std::filesystem::filesystem_error(
            "could not write catalog.json", dir_ / "catalog.json",
            std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    auto mirror = parseMirror(x.body);
    std::lock_guard g(lock_);
    mirror_ = std::move(mirror);
    return titles;
}

// Returns the tag and size of the image once it has its real name. With copy set, a reply other
// than 200 throws NoCopy at once instead of being retried. With again set, a host that is set
// aside is asked all the same, but only once. Otherwise there are up to three attempts, with
// pause(1), pause(3) and pause(5) after them, the last one before the failure is thrown.
std::pair<std::string, std::uint64_t> LocalCatalog::fetchImage(const std::string& url,
                                                               const std::string& file, bool again,
                                                               bool copy, const Placer& place) {
    if (!validURL(url)) {
        throw Failure("bad URL");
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
            throw Stopped{};
        }
        if (!again && isAside(h)) {
            throw HostAside{};
        }
        // Every attempt starts from an empty part file: one left by a process that ended
        // mid-download must never pass for a reply without a body.
        dropPart();
        // Entered in tasks_ so that code holding lock_ can reach the flags while the request runs.
        // The local pointer keeps them alive until perform has returned.
        auto transfer = std::make_shared<Transfer>();
        std::int64_t id = 0;
        {
            std::lock_guard g(lock_);
            id = nextTask_++;
            tasks_[id] = transfer;
        }
        Response r;
        Exchange x;
        x.sink = Sink::file;
        x.response = &r;
        x.partPath = part;
        x.cancelled = &transfer->cancelled;
        x.received = &transfer->received;
        perform(url, false, fetchTimeout(), x);
        {
            std::lock_guard g(lock_);
            tasks_.erase(id);
        }
        // Tested before the host is judged, so that a request cut off by a stop is not counted as
        // a miss.
        if (cancelled()) {
            dropPart();
            throw Stopped{};
        }
        // Any HTTP status shows that the host is alive, a 404 or 500 included. Only a request
        // without a status is a miss, and the second miss in a row ends the attempts here.
        bool answered = r.status > 0;
        if (answered) {
            hostAnswered(h);
        } else {
            hostMissed(h);
            if (isAside(h)) {
                dropPart();
                throw HostAside{};
            }
        }
        // A body cut short still ends in the length test below.
        bool transportError = r.code != CURLE_OK && r.code != CURLE_PARTIAL_FILE;
        bool noCopy = false;
        std::optional<std::pair<std::string, std::uint64_t>> result;
        if (transportError) {
            failure = r.error;
        } else if (answered && r.status != 200) {
            failure = "HTTP " + std::to_string(r.status);
            noCopy = true;
        } else if (answered) {
            struct stat st {};
            std::uint64_t size =
                ::stat(part.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            // An empty file is refused whatever was announced. With 5000 bytes announced and 3000
            // on disk the attempt fails as "short download (3000 bytes)"; without an announced
            // length only the test for zero applies.
            if (size == 0 || (r.length > 0 && size != static_cast<std::uint64_t>(r.length))) {
                failure = "short download (" + std::to_string(size) + " bytes)";
            } else {
                result = std::make_pair(tagOf(r.headers), size);
            }
        }
        if (copy && noCopy) {
            dropPart();
            throw NoCopy{};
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
                throw Kept{};
            }
            std::optional<LocalImage> entry;
            if (place.record) {
                auto placed = placedFile(part);
                if (placed) {
                    // The file time comes in nanoseconds and the record keeps whole seconds:
                    // 2500000000 becomes 2.
                    entry =
                        place.entry(result->first, result->second, placed->mtimeNs / 1000000000);
                }
                if (!placed || !journalEntry(*entry, *placed)) {
                    failure = "could not record " + file;
                    entry.reset();
                }
            }
            // Without a record callback the file is renamed and nothing is booked. With one, a
            // failed journal entry skips the rename and counts as a failed attempt. The callback
            // runs only after the rename has succeeded, so the maps in memory do not name a file
            // that is not there.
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
            throw Stopped{};
        }
        if (again) {
            throw Failure(failure);
        }
        pause(p);
        if (p >= 5) {
            throw Failure(failure);
        }
        p += 2;
    }
}

// An empty result means that nothing is known: the host is not one that is asked, is set aside or
// gave no usable reply. The caller takes that as unchanged, so a silent server does not set off
// downloads.
std::string LocalCatalog::remoteTag(const std::string& url) {
    const auto h = host(url);
    if (!headHosts().count(h) && !url.starts_with("http://127.0.0.1")) {
        return "";
    }
    if (isAside(h) || !validURL(url)) {
        return "";
    }
    Response r;
    Exchange x;
    x.sink = Sink::discard;
    x.response = &r;
    perform(url, true, fetchTimeout(), x);
    std::string result;
    bool answered = r.status > 0;
    if (answered && r.status == 200) {
        result = tagOf(r.headers);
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

// Compares the file with a tag that may be its MD5. A tag that is not 32 hex digits once its
// quotes are gone cannot be checked and counts as the same, while a file that cannot be opened
// counts as different.
bool LocalCatalog::sameBytes(const std::string& file, const std::string& tag) const {
    std::string t = tag;
    while (!t.empty() && t.front() == '"') {
        t.erase(t.begin());
    }
    while (!t.empty() && t.back() == '"') {
        t.pop_back();
    }
    t = lowerName(t);
    if (t.size() != 32 || !std::all_of(t.begin(), t.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        return true;
    }
    FILE* f = std::fopen(imagePath(file).c_str(), "rbe");
    if (!f) {
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    // Read in pieces of 1 MiB, so that memory use does not grow with the image.
    std::vector<unsigned char> buf(1048576);
    for (;;) {
        auto n = std::fread(buf.data(), 1, buf.size(), f);
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(ctx, buf.data(), n);
    }
    std::fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < len; ++i) {
        // Two lower-case digits for each byte, high half first, to match the lowered tag: 0xAF
        // gives "af".
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0xF]);
    }
    return text == t;
}

bool LocalCatalog::isAside(const std::string& h) const {
    std::lock_guard g(lock_);
    return hostAside_.count(h) > 0;
}

// The first miss only counts; a second without an answer in between sets the host aside. For a
// host already aside it returns early, so the message is logged once. The line is written after
// lock_ is released, to hold up no other worker.
void LocalCatalog::hostMissed(const std::string& h) {
    bool setAside = false;
    {
        std::lock_guard g(lock_);
        if (hostAside_.count(h)) {
            return;
        }
        if (++hostMisses_[h] >= 2) {
            hostAside_[h] = now();
            setAside = true;
        }
    }
    if (setAside) {
        log(h + " is not answering. Its images wait until the rest are done");
    }
}

// Clears the count, so two misses with an answer between them do not set a host aside.
void LocalCatalog::hostAnswered(const std::string& h) {
    bool was = false;
    {
        std::lock_guard g(lock_);
        hostMisses_[h] = 0;
        was = hostAside_.erase(h) > 0;
    }
    if (was) {
        log(h + " is answering again");
    }
}

// Counts the blocks open to ordinary users, not those reserved for root: 1000 blocks of 4096 bytes
// give 4096000. No value means unknown, and sync then skips its room test.
std::optional<std::uint64_t> LocalCatalog::freeBytes() const {
    struct statvfs st {};
    if (::statvfs(dir_.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

} // namespace vusk

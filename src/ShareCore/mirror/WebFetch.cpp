/*
 * Performs one HTTP or HTTPS request with libcurl and turns its outcome into a result value. The
 * request's easy handle is driven on the calling thread's own multi handle, while curl calls back
 * into the same Impl with header lines, body bytes and progress. The callbacks share its counters
 * and flags: one that breaks off at the size limit, the idle limit or a failed write sets a flag
 * first, and the error text is chosen from those flags once the transfer has ended.
 */
#include "mirror/WebFetch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <curl/curl.h>

#include "common/Text.h"

namespace vusk {

namespace {

// The static's initialiser runs once, and threads arriving meanwhile wait for it, so curl's global
// set-up is finished before a request makes its first handle.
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
    ThreadConnections(const ThreadConnections&) = delete;
    ThreadConnections& operator=(const ThreadConnections&) = delete;
};

// Made at a thread's first request and cleaned up when that thread ends, which closes the
// connections it kept.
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
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                // The result is copied out here because the message does not outlive the handle's
                // removal below.
                result = message->data.result;
                done = true;
            }
        }
        // Waits for the socket or curl's next timer, but never long: the progress callback
        // runs several times a second while the peer is silent or trickles, so that a stop
        // ends the transfer well within a second.
        if (!done && curl_multi_poll(multi, nullptr, 0, 200, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // Reached after a failure too: the easy handle must leave the multi handle before it is
    // cleaned up, and the thread's next request uses the same multi handle.
    curl_multi_remove_handle(multi, easy);
    return result;
}

} // namespace

struct WebFetch::Impl {
    Options options;
    Result result;
    CURL* easy = nullptr;
    FILE* part = nullptr;
    bool writeFailed = false;
    std::int64_t bodyBytes = 0;
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
    curl_off_t lastCount = 0;

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* x = static_cast<Impl*>(user);
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        // A status line opens every response, redirects included, so clearing here keeps a
        // redirect's fields out of the final reply's.
        if (line.starts_with("HTTP/")) {
            x->result.headers.clear();
            return size * count;
        }
        auto colon = line.find(':');
        // The blank line that ends the headers has no colon and adds nothing. When a field name is
        // repeated, the last value stays.
        if (colon != std::string_view::npos) {
            auto value = line.substr(colon + 1);
            auto b = value.find_first_not_of(" \t");
            value = b == std::string_view::npos ? std::string_view() : value.substr(b);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            x->result.headers[Text::lowerAscii(line.substr(0, colon))] = value;
        }
        return size * count;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* x = static_cast<Impl*>(user);
        size_t n = size * count;
        // Counted for every reply, with or without an announced length.
        x->bodyBytes += static_cast<std::int64_t>(n);
        // Returning a count other than n makes curl end the transfer. With a limit of 100, pieces
        // of 60 and 40 bytes pass, and one byte more breaks it off before that piece is stored.
        if (x->options.maxBytes >= 0 && x->bodyBytes > x->options.maxBytes) {
            x->result.tooLarge = true;
            return 0;
        }
        if (x->options.sink == Sink::memory) {
            if (x->result.body.empty()) {
                // Taken whole at once when announced: growing by doubling costs half as much
                // again at its peak, and leaves the steps behind in the thread's heap.
                curl_off_t announced = -1;
                curl_easy_getinfo(x->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
                // A length above the limit reserves nothing, and an unknown one is reported as -1;
                // the body then grows as it comes.
                if (announced > 0 &&
                    (x->options.maxBytes < 0 || announced <= x->options.maxBytes)) {
                    x->result.body.reserve(static_cast<std::size_t>(announced));
                }
            }
            x->result.body.append(data, n);
            return n;
        }
        if (x->options.sink == Sink::discard) {
            return n;
        }
        long status = 0;
        curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &status);
        // Claiming the bytes as taken lets an error page run to its end, so the caller gets its
        // status and not a write error.
        if (status != 200) {
            return n; // only a 200 reply's body is kept
        }
        if (!x->part) {
            // Opening truncates a file already there, which therefore stays untouched until a 200
            // reply sends its first byte.
            x->part = std::fopen(x->options.file.c_str(), "wbe");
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

    // A nonzero return makes curl abort. Cancelling sets no flag, so its error text is curl's own.
    static int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
        auto* x = static_cast<Impl*>(user);
        if (x->options.cancelled && x->options.cancelled->load()) {
            return 1;
        }
        if (x->options.received) {
            x->options.received->store(static_cast<std::int64_t>(dlnow));
        }
        auto t = std::chrono::steady_clock::now();
        // Only a changed byte count restarts the clock. Before the first body byte the count stays
        // 0, so the limit also covers the wait for the headers.
        if (dlnow != x->lastCount) {
            x->lastCount = dlnow;
            x->lastData = t;
        } else if (std::chrono::duration<double>(t - x->lastData).count() > x->options.idleLimit) {
            x->result.timedOut = true;
            return 1;
        }
        return 0;
    }

    void run() {
        globalInit();
        easy = curl_easy_init();
        char errbuf[CURL_ERROR_SIZE] = {};
        curl_slist* headers = nullptr;
        // Asks for the bytes unencoded, so that the announced length and the received count are
        // those of the file itself.
        headers = curl_slist_append(headers, "Accept-Encoding: identity");
        headers = curl_slist_append(headers, "User-Agent: Vusk-Image-Manager");
        // Only the web, for the address and for every redirect.
        bool webOnly =
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
        curl_easy_setopt(easy, CURLOPT_URL, options.url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        // Keeps curl from using signals for its timeouts, which would disturb a program with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
        // Curl reads 0 as its own default timeout, so the least value passed is 1 ms; a limit of
        // 30 seconds becomes 30000.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max(1.0, options.idleLimit * 1000)));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        // Curl leaves progress reports off by default; without them neither cancelling nor the
        // idle limit would work.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        if (options.head) {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        }
        if (options.maxBytes >= 0) {
            // A reply that announces more ends before its body.
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(options.maxBytes));
        }
        // Set again here, since time spent between making the object and performing the request
        // must not count as silence.
        lastData = std::chrono::steady_clock::now();
        // If curl refuses either protocol restriction, nothing is sent at all.
        CURLcode code = webOnly ? performOnThread(easy) : CURLE_UNSUPPORTED_PROTOCOL;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        result.length = static_cast<std::int64_t>(length);
        result.transport = code == CURLE_OK             ? Transport::complete
                           : code == CURLE_PARTIAL_FILE ? Transport::cutShort
                                                        : Transport::failed;
        // Here curl itself stopped at the announced length, so onBody had no chance to set the
        // flag.
        if (code == CURLE_FILESIZE_EXCEEDED) {
            result.tooLarge = true;
        }
        if (code != CURLE_OK) {
            // The flags come before curl's text, which would only tell of an aborted callback or a
            // failed write.
            if (result.tooLarge) {
                result.error =
                    "the reply is larger than " + std::to_string(options.maxBytes) + " bytes";
            } else if (result.timedOut) {
                result.error = "The request timed out.";
            } else if (writeFailed && !options.file.empty()) {
                result.error = "could not write " + options.file.filename().string();
            } else {
                result.error =
                    errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
            }
        }
        if (part) {
            std::fclose(part);
            part = nullptr;
        }
        // Curl does not copy the header list, so the list is freed only after the handle that
        // refers to it.
        curl_easy_cleanup(easy);
        easy = nullptr;
        curl_slist_free_all(headers);
    }
};

// Looks names up in lower case, as onHeader stores them. An ETag that is present but empty still
// wins over Last-Modified.
std::string WebFetch::Result::tag() const {
    auto it = headers.find("etag");
    if (it == headers.end()) {
        it = headers.find("last-modified");
    }
    return it == headers.end() ? std::string() : it->second;
}

WebFetch::WebFetch(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

WebFetch::~WebFetch() = default;

// Good for one call per object: the result is moved out, and the byte counts and flags are not set
// back.
WebFetch::Result WebFetch::perform() {
    impl_->run();
    return std::move(impl_->result);
}

// Only parses the text, without any network use. An address with no scheme fails, since curl is
// not asked to guess one.
bool WebFetch::isWebURL(const std::string& url) {
    CURLU* u = curl_url();
    char* scheme = nullptr;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
              (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    curl_free(scheme);
    curl_url_cleanup(u);
    return ok;
}

} // namespace vusk

#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace vusk {

// One HTTP or HTTPS request of the mirror, performed to its end on the calling thread: the
// options go in, a result value comes out. Only web addresses are asked, for the address
// and for every redirect. The connections stay open per thread between requests.
class WebFetch {
public:
    // Where a reply's body goes.
    enum class Sink { discard, memory, file };

    struct Options {
        std::string url;
        bool head = false;
        // Seconds without a byte received before the request is given up ("timed out"); also
        // the limit for connecting.
        double idleLimit = 30;
        Sink sink = Sink::discard;
        // For Sink::file: only a 200 reply's body is written there, created on its first byte.
        std::filesystem::path file;
        // When set and true, the transfer ends at its next progress report.
        const std::atomic<bool>* cancelled = nullptr;
        // When set, receives the count of body bytes received so far.
        std::atomic<std::int64_t>* received = nullptr;
        // When 0 or more: the most body bytes taken; a reply that announces more, or sends
        // more, is broken off (Result::tooLarge).
        std::int64_t maxBytes = -1;
    };

    // How the transfer itself ended.
    enum class Transport {
        complete, // the reply arrived whole
        cutShort, // the reply's body ended before its announced length
        failed,   // no reply, or it was broken off; error says why
    };

    struct Result {
        long status = 0; // 0: no HTTP response
        // The last response's header fields, names lower-cased, values trimmed.
        std::map<std::string, std::string> headers;
        std::int64_t length = -1; // the announced length, -1 when none
        Transport transport = Transport::failed;
        std::string error; // for Transport::cutShort and ::failed
        bool timedOut = false;
        bool tooLarge = false; // broken off at Options::maxBytes
        std::string body;      // for Sink::memory

        bool answered() const { return status > 0; }
        // The validator that names this reply's bytes: its ETag, else its Last-Modified, else
        // empty.
        std::string tag() const;
    };

    explicit WebFetch(Options options);
    ~WebFetch();
    WebFetch(const WebFetch&) = delete;
    WebFetch& operator=(const WebFetch&) = delete;

    Result perform();

    // Whether the text is an http or https address, the only ones the mirror fetches from: an
    // address of another scheme in a catalog (a local file, a raw TCP service) is no address
    // it sends anything to.
    static bool isWebURL(const std::string& url);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vusk

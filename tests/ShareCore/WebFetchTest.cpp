/*
 * Runs WebFetch against FakeCatalogSite and checks what a reply leaves behind: status, transport
 * result, error text, body, headers and the file on disk. A test puts named bodies on the site,
 * builds options with ask(), adjusts the few fields it is about, and moves them into a WebFetch
 * whose perform() returns the result. The first word given to site.url() picks how the site
 * answers, so one body can be served whole, cut short or without a length. Files go to a
 * TempFolder that lives as long as its test, so tests share no state.
 */
#include "mirror/WebFetch.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "FakeCatalogSite.h"
#include "TempFolder.h"
#include "library/Catalog.h"

using namespace vusk;
using vusk::testing::FakeCatalogSite;
using vusk::testing::TempFolder;
namespace fs = std::filesystem;
using Transport = WebFetch::Transport;

namespace {

// A file that can't be opened gives an empty string, just as an empty file does, so callers that
// care check separately that it exists.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The letters repeat every 26 bytes, so byte 1499 is 'r' (1499 % 26 = 17). A shorter result is a
// prefix of a longer one, and a body that lost or shifted a few bytes no longer compares equal.
std::string bytes(std::size_t size) {
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        s.push_back(static_cast<char>('a' + i % 26));
    }
    return s;
}

WebFetch::Options ask(std::string url, WebFetch::Sink sink = WebFetch::Sink::discard,
                      fs::path file = {}) {
    WebFetch::Options o;
    o.url = std::move(url);
    o.idleLimit = 10;
    o.sink = sink;
    o.file = std::move(file);
    return o;
}

} // namespace

// Only the address is judged here and nothing is fetched. The scheme decides, in either case of
// letters; text without a scheme is refused.
TEST(WebFetch, OnlyWebAddresses) {
    struct Case {
        std::string url;
        bool web;
    } cases[] = {
        {"http://127.0.0.1/a.po", true},
        {"https://example.invalid/a.po", true},
        {"HTTP://127.0.0.1/a.po", true},
        {"file:///etc/hostname", false},
        {"ftp://127.0.0.1/a.po", false},
        {"gopher://127.0.0.1/1a", false},
        {"", false},
        {"no address", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebFetch::isWebURL(c.url), c.web) << c.url;
    }
}

TEST(WebFetch, RepliesIntoMemoryAFileOrNowhere) {
    FakeCatalogSite site;
    TempFolder temp;
    const auto body = bytes(1500);
    site.put("a.po", body);
    struct Case {
        std::string name;
        std::string mode;
        bool head;
        WebFetch::Sink sink;
        long status;
        Transport transport;
        std::int64_t length;
        std::string body; // in memory
        bool file;        // the file sink's file exists with the body
        bool etag;        // the tag is the ETag, else the Last-Modified date
    } cases[] = {
        {"memory", "files", false, WebFetch::Sink::memory, 200, Transport::complete, 1500, body,
         false, true},
        {"file", "files", false, WebFetch::Sink::file, 200, Transport::complete, 1500, "", true,
         true},
        {"head", "lm", true, WebFetch::Sink::memory, 200, Transport::complete, 1500, "", false,
         false},
        {"not found into a file", "e404", false, WebFetch::Sink::file, 404, Transport::complete, 3,
         "", false, false},
        {"not found into memory", "e404", false, WebFetch::Sink::memory, 404, Transport::complete,
         3, "no\n", false, false},
        {"cut short", "short", false, WebFetch::Sink::memory, 200, Transport::cutShort, 1500,
         body.substr(0, 1499), false, true},
        {"discarded", "files", false, WebFetch::Sink::discard, 200, Transport::complete, 1500, "",
         false, true},
    };
    for (const auto& c : cases) {
        // Each case gets its own name, and the path is passed even when the sink is not a file, so
        // the existence check below also shows that the other sinks create nothing.
        auto file = temp.path() / (c.name + ".part");
        // Starts at -1, a value no byte count has, so the final check shows that the fetch stored
        // its progress even when no body was kept.
        std::atomic<std::int64_t> received{-1};
        auto options = ask(site.url(c.mode, "a.po"), c.sink, file);
        options.head = c.head;
        options.received = &received;
        auto r = WebFetch(std::move(options)).perform();
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.answered()) << c.name;
        EXPECT_EQ(r.transport, c.transport) << c.name;
        // An error text goes with anything but a complete transfer: the reply cut short has status
        // 200 and still must explain itself, while a complete 404 has none.
        EXPECT_EQ(r.error.empty(), c.transport == Transport::complete) << c.name;
        EXPECT_FALSE(r.timedOut) << c.name;
        // This is the announced length, not the bytes kept: 1500 for the HEAD request with its
        // empty body, and 1500 for the reply that broke off after 1499.
        EXPECT_EQ(r.length, c.length) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(fs::exists(file), c.file) << c.name;
        if (c.file) {
            EXPECT_EQ(readAll(file), body) << c.name;
        }
        // Only a 200 reply yields a tag. The header names are looked up in lower case, and at()
        // throws if one is absent.
        if (c.status == 200) {
            EXPECT_EQ(r.tag(), c.etag ? r.headers.at("etag") : r.headers.at("last-modified"))
                << c.name;
            EXPECT_EQ(r.headers.at("content-type"), "application/octet-stream") << c.name;
        } else {
            EXPECT_EQ(r.tag(), "") << c.name;
        }
        EXPECT_GE(received.load(), 0) << c.name;
    }
}

// The bound is inclusive: 1500 bytes pass under a bound of 1500 and fail under 1499, whether or
// not the length was announced. The endless reply can end only by being broken off.
TEST(WebFetch, RepliesPastTheirBoundAreBrokenOff) {
    FakeCatalogSite site;
    TempFolder temp;
    site.put("a.po", bytes(1500));
    site.put("endless.po", "x");
    struct Case {
        std::string mode;
        std::string file;
        WebFetch::Sink sink;
        std::int64_t maxBytes;
        bool tooLarge;
    } cases[] = {
        {"files", "a.po", WebFetch::Sink::memory, 1500, false},
        {"nolen", "a.po", WebFetch::Sink::memory, 1500, false},
        {"files", "a.po", WebFetch::Sink::memory, 1499, true}, // announced: refused at once
        {"nolen", "a.po", WebFetch::Sink::memory, 1499, true},
        {"nolen", "a.po", WebFetch::Sink::file, 1499, true},
        {"endless", "endless.po", WebFetch::Sink::memory, 1 << 20, true},
        {"endless", "endless.po", WebFetch::Sink::file, 1 << 20, true},
    };
    for (const auto& c : cases) {
        const auto what = c.mode + " " + std::to_string(c.maxBytes);
        auto file = temp.path() / "a.part";
        auto options = ask(site.url(c.mode, c.file), c.sink, file);
        options.maxBytes = c.maxBytes;
        auto r = WebFetch(std::move(options)).perform();
        EXPECT_EQ(r.tooLarge, c.tooLarge) << what;
        EXPECT_EQ(r.transport, c.tooLarge ? Transport::failed : Transport::complete) << what;
        EXPECT_LE(static_cast<std::int64_t>(r.body.size()), c.maxBytes) << what;
        std::error_code ec;
        // A file that was never created counts as zero bytes kept, since a refused reply need not
        // leave one.
        auto kept = fs::exists(file) ? static_cast<std::int64_t>(fs::file_size(file, ec)) : 0;
        EXPECT_LE(kept, c.maxBytes) << what;
        if (c.tooLarge) {
            EXPECT_EQ(r.error, "the reply is larger than " + std::to_string(c.maxBytes) + " bytes")
                << what;
        }
        // All cases share this path, so a leftover from a file case would be counted against the
        // next one.
        fs::remove(file);
    }
}

TEST(WebFetch, NoReplyFromAClosedPort) {
    FakeCatalogSite site;
    auto r = WebFetch(ask(site.refusedURL("a.po"))).perform();
    EXPECT_FALSE(r.answered());
    EXPECT_EQ(r.transport, Transport::failed);
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(r.timedOut);
}

TEST(WebFetch, SilentPeerTimesOut) {
    FakeCatalogSite site;
    auto options = ask(site.silentURL("a.po"));
    // Replaces the limit of 10 from ask(), so that the silent peer is given up on quickly.
    options.idleLimit = 0.3;
    auto r = WebFetch(std::move(options)).perform();
    EXPECT_FALSE(r.answered());
    EXPECT_EQ(r.transport, Transport::failed);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.error, "The request timed out.");
}

TEST(WebFetch, CancelledBeforeItsFirstByte) {
    FakeCatalogSite site;
    TempFolder temp;
    site.put("a.po", bytes(64 * 100));
    // Set before perform() starts, so the outcome doesn't depend on timing. The fetch gets a
    // pointer to it, so it must outlive the call.
    std::atomic<bool> cancelled{true};
    auto part = temp.path() / "a.po.part";
    auto options = ask(site.url("trickle", "a.po"), WebFetch::Sink::file, part);
    options.cancelled = &cancelled;
    auto r = WebFetch(std::move(options)).perform();
    EXPECT_EQ(r.transport, Transport::failed);
    // Cancelling and timing out both end as failed; this flag tells them apart.
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(fs::exists(part));
}

TEST(WebFetch, RedirectsLeadOnlyToTheWeb) {
    FakeCatalogSite site;
    TempFolder temp;
    site.put("a.po", bytes(100));
    // The target really exists and has known content, so a redirect that was followed would show
    // up as "local" in the body.
    auto target = temp.write("secret", "local");
    auto toFile =
        WebFetch(ask(site.url("to", "x") + "?" + Catalog::urlEncode("file://" + target.string()),
                     WebFetch::Sink::memory))
            .perform();
    EXPECT_EQ(toFile.transport, Transport::failed);
    EXPECT_EQ(toFile.body.find("local"), std::string::npos);
    // The same redirect to a web address succeeds, which shows that the failure above came from
    // where it led and not from redirecting.
    auto toWeb =
        WebFetch(ask(site.url("to", "x") + "?" + Catalog::urlEncode(site.url("files", "a.po")),
                     WebFetch::Sink::memory))
            .perform();
    EXPECT_EQ(toWeb.status, 200);
    EXPECT_EQ(toWeb.body, bytes(100));
}

TEST(WebFetch, UnwritableFileNamesItself) {
    FakeCatalogSite site;
    TempFolder temp;
    site.put("a.po", bytes(100));
    // Nothing creates the folder "missing", so the file can't be opened. The status is still 200
    // because the site did answer, and the error gives the file's name without its folders.
    auto r = WebFetch(ask(site.url("files", "a.po"), WebFetch::Sink::file,
                          temp.path() / "missing" / "a.po.part"))
                 .perform();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.transport, Transport::failed);
    EXPECT_EQ(r.error, "could not write a.po.part");
}

// How the share's replies go out: file bodies straight from the file, ranges included, under
// the same rules as ever (a file that shrinks ends its connection, a reply that makes no
// progress is closed); the "files" listings read anew for every request and built only within
// the memory that replies may hold; replies held in memory counted in that memory while they
// are sent, and sent to slow readers as files are.

#include "server/ShareServer.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ShareClient.h"
#include "TempFolder.h"
#include "library/FilesFolder.h"

using namespace vusk;
using namespace vusk::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t MiB = 1048576;

// A connection that sends one request and reads only what the test asks for, through a small
// receive buffer, as a peer on a slow link or one that stopped reading.
class SlowPeer {
public:
    SlowPeer(std::uint16_t port, std::string_view request) {
        fd_ = connectedSocket(port, 16384);
        std::string_view rest = request;
        while (!rest.empty()) {
            const auto sent = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                throw std::runtime_error("send failed");
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    ~SlowPeer() { ::close(fd_); }
    SlowPeer(const SlowPeer&) = delete;
    SlowPeer& operator=(const SlowPeer&) = delete;

    // Reads up to count more bytes; fewer only when the connection ends.
    std::string read(std::size_t count) {
        std::string out;
        char buffer[65536];
        while (out.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(WaitLimit).count())) <= 0)
                throw std::runtime_error("the share neither sent nor closed");
            const auto got = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (got <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }
    // The reply's head, up to and including its empty line.
    std::string head() {
        std::string head;
        while (!head.ends_with("\r\n\r\n")) {
            const auto byte = read(1);
            if (byte.empty())
                throw std::runtime_error("the connection ended inside a head");
            head += byte;
        }
        return head;
    }
    // The status code of the reply, reading nothing more.
    int code() { return std::stoi(read(12).substr(9, 3)); }

private:
    int fd_ = -1;
};

std::uint64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stoull(line.substr(6)) * 1024;
    throw std::runtime_error("no resident size");
}

// The resident size once the work, done again and again, no longer raises it: what the
// allocator keeps of freed memory (all of it for a while, under the address sanitizer) is then
// in the figure, and what grows after it is memory that is held.
std::uint64_t settledResidentBytes(const std::function<void()>& work) {
    std::uint64_t last = residentBytes();
    for (int i = 0; i < 100; ++i) {
        work();
        const auto now = residentBytes();
        if (i >= 3 && now < last + MiB / 2)
            return now;
        last = now;
    }
    return last;
}

std::string getWithHost(std::string_view path, std::string_view host) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

// ---- File bodies ----

class ShareServerStreaming : public ::testing::Test {
protected:
    // Several times what one connection sends in one turn, and not a whole number of pages.
    static constexpr std::size_t BigSize = 5 * MiB + 123;
    ShareServerStreaming() { big = library.write("Games/Big.po", patternBytes(BigSize)); }
    TempFolder library;
    std::filesystem::path big;
};

TEST_F(ShareServerStreaming, WholeFilesAndRangesArriveByteForByte) {
    RunningShare share(library.path());
    const auto bytes = patternBytes(BigSize);
    struct Case {
        std::string range; // the Range header's value, or none
        int code;
        std::size_t start;
        std::size_t length;
    } cases[] = {
        {"", 200, 0, BigSize},
        {"bytes=0-", 206, 0, BigSize},
        {"bytes=512-1023", 206, 512, 512},
        {"bytes=1048570-3145739", 206, 1048570, 2097170},
        {"bytes=-700000", 206, BigSize - 700000, 700000},
        {"bytes=5242880-", 206, 5242880, 123},
        {"bytes=4096-4096", 206, 4096, 1},
    };
    Client client(share.port);
    std::uint64_t served = 0;
    for (const auto& c : cases) {
        client.send(get("/Games/Big.po", c.range.empty() ? "" : "Range: " + c.range + "\r\n"));
        const auto reply = client.reply();
        EXPECT_EQ(reply.code, c.code) << c.range;
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.length)) << c.range;
        EXPECT_TRUE(reply.body == bytes.substr(c.start, c.length)) << c.range;
        served += c.length;
    }
    EXPECT_EQ(share.afterRequests(std::size(cases)).bytesServed, served);

    // Many connections at once, each sent its own file whole, twice over one connection.
    std::vector<std::thread> peers;
    std::atomic<int> whole = 0;
    for (int i = 0; i < 6; ++i)
        peers.emplace_back([&] {
            Client peer(share.port);
            for (int n = 0; n < 2; ++n) {
                peer.send(get("/Games/Big.po"));
                if (peer.reply().body == bytes)
                    ++whole;
            }
        });
    for (auto& peer : peers)
        peer.join();
    EXPECT_EQ(whole, 12);
}

// An empty file and a file of one byte, each followed by another request on the connection.
TEST_F(ShareServerStreaming, TinyAndEmptyFilesLeaveTheConnectionReady) {
    library.write("Games/Empty.po", "");
    library.write("Games/One.po", "1");
    RunningShare share(library.path());
    Client client(share.port);
    for (int i = 0; i < 2; ++i) {
        client.send(get("/Games/Empty.po"));
        auto reply = client.reply();
        EXPECT_EQ(reply.code, 200);
        EXPECT_EQ(reply.header("Content-Length"), "0");
        client.send(get("/Games/One.po"));
        reply = client.reply();
        EXPECT_EQ(reply.code, 200);
        EXPECT_EQ(reply.body, "1");
    }
}

// A file cut short while it is sent: the peer gets the bytes that could still be read, all of
// them as they were, and then the end of the connection; the reply still counts whole, as it
// was counted when its head went out.
TEST_F(ShareServerStreaming, AFileThatShrinksWhileSentEndsTheConnection) {
    const std::size_t size = 24 * MiB;
    const auto bytes = patternBytes(size);
    for (const std::size_t shrunk : {std::size_t{1 * MiB}, std::size_t{12 * MiB}}) {
        const auto file = library.write("Games/Shrinking.po", bytes);
        RunningShare share(library.path());
        SlowPeer peer(share.port, get("/Games/Shrinking.po"));
        const auto head = peer.head();
        EXPECT_NE(head.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(shrunk)), 0);
        const auto body = peer.read(size);
        EXPECT_LT(body.size(), size) << shrunk;
        // The share had sent no more than the socket's buffers hold before the cut.
        if (shrunk == 12 * MiB) {
            EXPECT_EQ(body.size(), shrunk);
        }
        // Bytes past the cut that were already on their way left from the file's pages, which
        // the cut may have cleared: only those before it are sure.
        const auto sure = std::min(body.size(), shrunk);
        EXPECT_TRUE(body.substr(0, sure) == bytes.substr(0, sure)) << shrunk;
        EXPECT_EQ(share.afterRequests(1).bytesServed, size);
        Client card(share.port);
        card.send(get("/Games/Big.po", "Range: bytes=512-1023\r\n"));
        EXPECT_EQ(card.reply().code, 206);
    }
}

// A peer that stops reading is let go once its reply has made no progress for the idle time;
// one that reads slowly, but reads, gets its whole file however long it takes.
TEST_F(ShareServerStreaming, OnlyRepliesWithoutProgressAreClosed) {
    const std::size_t size = 24 * MiB;
    library.write("Games/Huge.po", patternBytes(size));
    ShareServer::Limits limits;
    limits.idle = 1000ms;
    RunningShare share(library.path(), limits);

    SlowPeer stalled(share.port, get("/Games/Huge.po"));
    (void)stalled.head();
    std::this_thread::sleep_for(4000ms);
    const auto body = stalled.read(size);
    EXPECT_LT(body.size(), size);

    const auto bytes = patternBytes(BigSize);
    SlowPeer slow(share.port, get("/Games/Big.po"));
    (void)slow.head();
    std::string received;
    while (received.size() < BigSize) {
        const auto piece = slow.read(std::min<std::size_t>(256 * 1024, BigSize - received.size()));
        if (piece.empty())
            break;
        received += piece;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(received.size(), BigSize);
    EXPECT_TRUE(received == bytes);
}

// ---- The "files" listings ----

class ShareServerFilesListing : public ::testing::Test {
protected:
    std::filesystem::path files() const { return library.path() / "files"; }
    TempFolder library;
};

// A document rewritten in place, and one added while the folder's times are put back as they
// were, show in the very next listing.
TEST_F(ShareServerFilesListing, EveryListingShowsTheFolderAsItIsNow) {
    library.write("files/notes.txt", "abc");
    RunningShare share(library.path());
    Client client(share.port);
    const auto listings = [&] {
        client.send(get("/files?fmt=txt"));
        const auto txt = client.reply().body;
        client.send(get("/files"));
        const auto json = client.reply().body;
        EXPECT_EQ(json, FilesFolder::listingJSON(library.path(), "http://share.test:8271/", true));
        return txt;
    };
    EXPECT_EQ(listings(), "NOTES.TXT\tnotes.txt\t3\n");

    struct stat folder {};
    ASSERT_EQ(::stat(files().c_str(), &folder), 0);
    std::ofstream(files() / "notes.txt", std::ios::binary | std::ios::trunc) << "abcdefg";
    EXPECT_EQ(listings(), "NOTES.TXT\tnotes.txt\t7\n");

    library.write("files/more.txt", "12");
    const timespec times[2] = {folder.st_atim, folder.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, files().c_str(), times, 0), 0);
    EXPECT_EQ(listings(), "MORE.TXT\tmore.txt\t2\nNOTES.TXT\tnotes.txt\t7\n");
    client.send(get("/files/MORE.TXT"));
    EXPECT_EQ(client.reply().body, "12");
}

// Listings repeat the peer's Host header once per document. Peers that never read them hold
// no more than the replies' budget, and a listing that would pass it is answered 503 without
// being built: the memory of the share stays near where it was, where keeping a listing per
// Host took it up by eight times one.
TEST_F(ShareServerFilesListing, ListingsPastTheReplyBudgetAreNeverBuilt) {
    for (int i = 0; i < 3000; ++i)
        library.write("files/document " + std::to_string(i) + ".txt", "x");
    // Hosts as long as a host may be; each listing of these is over a megabyte, and two do not
    // fit in the budget.
    const auto host = [](int i) {
        return std::string(255, static_cast<char>('a' + i)) + ":8271";
    };
    const auto oneListing =
        FilesFolder::listingJSON(library.path(), "http://" + host(0) + "/", true);
    ShareServer::Limits limits;
    limits.replyBudget = oneListing.size() + oneListing.size() / 2;
    RunningShare share(library.path(), limits);
    {
        Client client(share.port);
        client.send(get("/files"));
        const auto reply = client.reply();
        EXPECT_EQ(reply.code, 200);
        EXPECT_EQ(reply.body,
                  FilesFolder::listingJSON(library.path(), "http://share.test:8271/", true));
    }

    const auto before = settledResidentBytes([&] { FilesFolder::list(library.path()); });
    std::vector<std::unique_ptr<SlowPeer>> holders;
    std::vector<int> codes;
    for (int i = 0; i < 8; ++i) {
        holders.push_back(std::make_unique<SlowPeer>(share.port, getWithHost("/files", host(i))));
        codes.push_back(holders.back()->code());
    }
    const auto after = residentBytes();
    std::cout << "resident " << before / MiB << " MB before eight listings for long hosts, "
              << after / MiB << " MB after\n";
    EXPECT_EQ(codes, (std::vector<int>{200, 503, 503, 503, 503, 503, 503, 503}));
    EXPECT_LE(share.server.replyBytesHeld(), limits.replyBudget);
    EXPECT_LT(after, before + 64 * MiB);

    // The text listing holds no Host: it is small, and goes out.
    Client client(share.port);
    client.send(getWithHost("/files?fmt=txt", host(1)));
    const auto txt = client.reply();
    EXPECT_EQ(txt.code, 200);
    EXPECT_EQ(txt.body, FilesFolder::listingTXT(library.path()));

    // Once the holder goes, a long host's listing goes out whole.
    holders.clear();
    Reply reply;
    for (int i = 0; i < 200 && reply.code != 200; ++i) {
        std::this_thread::sleep_for(20ms);
        Client other(share.port);
        other.send(getWithHost("/files", host(2)));
        reply = other.reply();
    }
    EXPECT_EQ(reply.code, 200);
    EXPECT_TRUE(reply.body ==
                FilesFolder::listingJSON(library.path(), "http://" + host(2) + "/", true));
}

// The status page counts in the replies' budget while it is being sent, and not once it has
// gone out: the share keeps no page, and a reply that needs the room then goes out whole.
TEST_F(ShareServerFilesListing, AStatusPageCountsOnlyWhileItIsSent) {
    const std::string title(236, '&');
    for (int i = 0; i < 400; ++i)
        library.write("Many/" + title + "-" + std::to_string(i) + ".po", std::string(512, '\0'));
    for (int i = 0; i < 2000; ++i)
        library.write("files/document " + std::to_string(i) + ".txt", "x");
    ShareServer::Limits limits;
    limits.replyBudget = MiB;
    RunningShare share(library.path(), limits);
    const auto nothingHeld = [&share] {
        for (int i = 0; i < 500 && share.server.replyBytesHeld() != 0; ++i)
            std::this_thread::sleep_for(10ms);
        return share.server.replyBytesHeld() == 0;
    };

    Client client(share.port);
    client.send(get("/"));
    const auto page = client.reply();
    ASSERT_EQ(page.code, 200);
    ASSERT_GT(page.body.size(), 600000u);
    EXPECT_TRUE(nothingHeld());

    const std::string host = std::string(255, 'h') + ":8271";
    const auto expected = FilesFolder::listingJSON(library.path(), "http://" + host + "/", true);
    ASSERT_GT(expected.size() + page.body.size(), MiB);
    client.send(getWithHost("/files", host));
    const auto listing = client.reply();
    EXPECT_EQ(listing.code, 200);
    EXPECT_EQ(listing.body, expected);
    EXPECT_TRUE(nothingHeld());

    client.send(get("/"));
    EXPECT_EQ(client.reply().body, page.body);
}

// A reply held in memory goes out whole to a peer that reads it slowly, however long that takes
// in all, as a file reply does: only a reply that makes no progress for the idle time is cut.
TEST_F(ShareServerFilesListing, RepliesHeldInMemoryGoOutWholeToSlowReaders) {
    // Long names of ampersands: the page writes each name out twice, escaped, and the listing
    // once, after the peer's Host.
    const std::string title(200, '&');
    for (int i = 0; i < 3000; ++i)
        library.write("files/" + title + std::to_string(i) + ".txt", "x");
    ShareServer::Limits limits;
    limits.idle = 1000ms;
    RunningShare share(library.path(), limits);
    // The longest Host a head may name.
    const std::string host = std::string(255, 'h') + ":8271";
    for (const std::string path : {"/", "/files"}) {
        SCOPED_TRACE(path);
        // What a peer that keeps up receives.
        Client quick(share.port);
        const auto whole = ask(quick, getWithHost(path, host));
        ASSERT_EQ(whole.code, 200);
        ASSERT_GT(whole.body.size(), 2 * MiB);

        SlowPeer slow(share.port, getWithHost(path, host));
        EXPECT_EQ(slow.head(), whole.head);
        const auto started = std::chrono::steady_clock::now();
        std::string received;
        while (received.size() < whole.body.size()) {
            const auto piece =
                slow.read(std::min<std::size_t>(32 * 1024, whole.body.size() - received.size()));
            if (piece.empty())
                break;
            received += piece;
            std::this_thread::sleep_for(50ms);
        }
        // Read at this pace, the reply took several times the idle time to go out.
        EXPECT_GT(std::chrono::steady_clock::now() - started, 2 * limits.idle);
        EXPECT_EQ(received.size(), whole.body.size());
        EXPECT_TRUE(received == whole.body);
    }
}

// A reply's time without progress counts from its last progress, however long before the
// time is up that progress came: a peer that takes a few bytes once, just after the reply began
// to wait for it, and nothing after, has its reply cut the idle time later, not twice that.
TEST_F(ShareServerFilesListing, AReplyIsCutTheIdleTimeAfterItsLastProgress) {
    const std::string title(200, '&');
    for (int i = 0; i < 2000; ++i)
        library.write("files/" + title + std::to_string(i) + ".txt", "x");
    ShareServer::Limits limits;
    limits.idle = 4000ms;
    RunningShare share(library.path(), limits);
    const auto held = [&share] {
        return share.server.replyBytesHeld();
    };

    SlowPeer peer(share.port, get("/files"));
    (void)peer.head();
    for (int i = 0; i < 1000 && held() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(held(), 0u);
    // The share fills the socket's buffers and waits. The peer then takes a few bytes, too few
    // for the share's socket to take more, and never reads again: the system acknowledges them
    // while the share waits.
    std::this_thread::sleep_for(300ms);
    const auto lastRead = std::chrono::steady_clock::now();
    ASSERT_EQ(peer.read(48 * 1024).size(), 48 * 1024u);
    while (held() != 0 && std::chrono::steady_clock::now() - lastRead < 4 * limits.idle)
        std::this_thread::sleep_for(10ms);
    const auto cutAfter = std::chrono::steady_clock::now() - lastRead;
    EXPECT_EQ(held(), 0u);
    EXPECT_GE(cutAfter, limits.idle);
    EXPECT_LT(cutAfter, limits.idle * 3 / 2);
    std::cout << "cut " << std::chrono::duration_cast<std::chrono::milliseconds>(cutAfter).count()
              << " ms after the peer's last read, with an idle time of " << limits.idle.count()
              << " ms\n";
}

} // namespace

// Peers that do not behave like the card: huge or endless bodies, named pipes in the library,
// chunked uploads, idle and slow connections in numbers. The share must answer everybody else.

#include "server/ShareServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ShareClient.h"
#include "TempFolder.h"

using namespace vusk;
using namespace vusk::testing;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

static constexpr std::size_t ImageSize = 143360;

class ShareServerHostile : public ::testing::Test {
protected:
    ShareServerHostile() { image = library.write("Games/Lode Runner.po", patternBytes(ImageSize)); }

    // The share still answers a well-behaved client.
    static void servesTheCard(std::uint16_t port) {
        Client card(port);
        card.send(get("/Games/Lode%20Runner.po", "Range: bytes=512-1023\r\n"));
        const auto reply = card.reply();
        EXPECT_EQ(reply.code, 206);
        EXPECT_TRUE(reply.body == patternBytes(ImageSize).substr(512, 512));
    }

    TempFolder library;
    std::filesystem::path image;
};

// A connection of the test's own that may be closed by the share at any time.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port) : fd_(connectedSocket(port)) {}
    ~RawPeer() { ::close(fd_); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Whatever the share has done with the connection.
    void send(std::string_view bytes) {
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

private:
    int fd_ = -1;
};

// A share in a child process with a low descriptor limit, so that the limit binds the share
// alone: the test's own connections live in the test process. (The child never runs out of
// descriptors altogether: the sanitizers' own checks need a few.)
class ChildShare {
public:
    ChildShare(const std::filesystem::path& library, rlim_t descriptors) {
        int toChild[2];
        int toParent[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(toParent, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipes");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("cannot fork");
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            ::_exit(runChild(library, descriptors, toChild[0], toParent[1]));
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        stop_ = toChild[1];
        ready_ = toParent[0];
        if (::read(ready_, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
            throw std::runtime_error("the child share did not start");
    }
    ~ChildShare() {
        if (pid_ > 0)
            (void)finish();
    }

    // Stops the child's share; its exit code, 0 when all went well.
    int finish() {
        ::close(stop_);
        ::close(ready_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The child's resident memory, from the system's account of it.
    std::uint64_t residentBytes() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmRSS:"))
                return std::stoull(line.substr(6)) * 1024;
        throw std::runtime_error("no resident size for the child share");
    }

    std::uint16_t port = 0;

private:
    static int runChild(const std::filesystem::path& library, rlim_t descriptors, int stop,
                        int ready) {
        // As a program starts, whatever the test's runner chose: a SIGPIPE the share let
        // through would end the child.
        ::signal(SIGPIPE, SIG_DFL);
        const rlimit limit{descriptors, descriptors};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
        try {
            std::promise<std::uint16_t> running;
            std::atomic<bool> told = false;
            ShareServer server(library, true, false, "child", std::nullopt);
            server.onStatus = [&](const ShareServer::Status& status) {
                if (status.running && !told.exchange(true))
                    running.set_value(status.port);
            };
            server.start(0);
            auto started = running.get_future();
            if (started.wait_for(WaitLimit) != std::future_status::ready)
                return 3;
            const std::uint16_t port = started.get();
            if (::write(ready, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
                return 4;
            // Serves until the test closes its end.
            char ignored;
            while (::read(stop, &ignored, 1) == 1) {
            }
            server.stop();
        } catch (...) {
            return 5;
        }
        return 0;
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    int ready_ = -1;
};

// Peers that reset their connection in the middle of a reply, at any point of any kind of
// reply, some after replies on the same kept-alive connection: the share goes on, in a process
// where SIGPIPE has its default effect.
TEST_F(ShareServerHostile, PeersThatResetMidReplyLeaveTheShareRunning) {
    static constexpr std::size_t BigSize = 8 << 20; // far more than the sockets hold
    const auto big = patternBytes(BigSize);
    library.write("Games/Big.po", big);
    for (int i = 0; i < 40; ++i)
        library.write("Disks/Disk " + std::to_string(i) + ".po", std::string(ImageSize, 'd'));
    ChildShare share(library.path(), 1024);

    const auto image = get("/Games/Big.po", "Connection: close\r\n");
    const auto range = get("/Games/Big.po", "Range: bytes=1024-6291455\r\n");
    const auto page = get("/");
    const auto catalog = get("/vusk-volumes.json");
    const struct {
        const char* what;
        std::string request;
        std::size_t read;   // bytes of the last reply read before the reset
        int answeredBefore; // replies to the same request read whole before it
    } cases[] = {
        {"whole image, nothing read", image, 0, 0},
        {"whole image, its head read", image, 100, 0},
        {"whole image, 4 KiB read", image, 4096, 0},
        {"whole image, 1 MiB read", image, 1 << 20, 0},
        {"range, nothing read", range, 0, 0},
        {"range, 4 KiB read", range, 4096, 0},
        {"range, 2 MiB read", range, 2 << 20, 0},
        {"range after ranges", range, 4096, 3},
        {"status page, nothing read", page, 0, 0},
        {"status page after one", page, 100, 1},
        {"catalog page, nothing read", catalog, 0, 0},
        {"catalog page after two", catalog, 100, 2},
        {"a request cut short", "GET /Games/Big.po HTTP/1.1\r\nHo", 0, 0},
    };
    for (int round = 1; round <= 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            Client peer(share.port);
            for (int i = 0; i < c.answeredBefore; ++i)
                EXPECT_LT(ask(peer, c.request).code, 300);
            peer.send(c.request);
            peer.resetAfterReading(c.read);
        }
        servesTheCard(share.port);
        Client card(share.port);
        EXPECT_TRUE(ask(card, get("/Games/Big.po")).body == big);
    }
    EXPECT_EQ(share.finish(), 0) << "141 is the child ended by SIGPIPE";
}

// A write into a file far larger than any disk image must not make the share reserve what the
// peer announces.
TEST_F(ShareServerHostile, HugeWritesAreRefusedBeforeTheirBody) {
    constexpr std::uint64_t hugeFile = 64ull << 30;
    const auto huge = library.write("Big/huge.bin", "");
    std::filesystem::resize_file(huge, hugeFile);
    RunningShare share(library.path());
    const std::vector<std::uint64_t> lengths = {60ull << 30, ShareServer::maxImageBody + 1};
    for (const auto length : lengths) {
        SCOPED_TRACE(length);
        Client client(share.port);
        client.send("PUT /Big/huge.bin HTTP/1.1\r\nContent-Length: " + std::to_string(length) +
                    "\r\n\r\n");
        const auto reply = client.reply();
        EXPECT_EQ(reply.code, 413);
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(client.closedByShare());
        servesTheCard(share.port);
    }
    // A block far into the file still lands where it should.
    Client client(share.port);
    const std::string block(512, 'B');
    const auto at = hugeFile - 512;
    client.send(put("/Big/huge.bin", block,
                    "bytes " + std::to_string(at) + "-" + std::to_string(hugeFile - 1) + "/" +
                        std::to_string(hugeFile)));
    EXPECT_EQ(client.reply().code, 200);
    std::ifstream in(huge, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    std::string written(512, '\0');
    in.read(written.data(), 512);
    EXPECT_EQ(written, block);
}

// Opening a named pipe for reading waits for a writer: the share must not wait with it.
TEST_F(ShareServerHostile, NamedPipesInTheLibraryAreNotServed) {
    const auto pipe = library.path() / "Games/Pipe.po";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    RunningShare share(library.path());
    // Should the share hang in opening the pipe anyway, a writer releases it before the share
    // is stopped, so that the test fails instead of hanging.
    struct Release {
        std::filesystem::path pipe;
        ~Release() {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    } release{pipe};
    for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        Client reader(share.port);
        reader.send(std::string(method) + " /Games/Pipe.po HTTP/1.1\r\nHost: share.test\r\n\r\n");
        servesTheCard(share.port);
        const auto reply = reader.reply(std::string_view(method) == "HEAD");
        EXPECT_EQ(reply.code, 404);
    }
    EXPECT_FALSE(share.last().lastRead.contains("Games/Pipe.po"));
}

// A body in chunks has no Content-Length; taken as empty, it would replace a document with
// nothing.
TEST_F(ShareServerHostile, ChunkedBodiesAreRefusedAndChangeNothing) {
    const auto letter = library.write("files/letter.txt", "Dear Sir,\n");
    RunningShare share(library.path());
    const std::string chunks = "5\r\nHello\r\n0\r\n\r\n";
    const std::vector<std::string> requests = {
        "PUT /files/letter.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks,
        "PUT /files/letter.txt HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: "
        "chunked\r\n\r\n" +
            chunks,
        "PUT /files/new.txt HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunks,
        "PUT /Games/Lode%20Runner.po HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks,
        "GET /vusk-volumes.json HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    };
    std::uint64_t answered = 0;
    for (const auto& request : requests) {
        SCOPED_TRACE(request);
        Client client(share.port);
        client.send(request);
        const auto reply = client.reply();
        EXPECT_EQ(reply.code, 501);
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(client.closedByShare());
        share.afterRequests(++answered);
    }
    EXPECT_EQ(readFile(letter), "Dear Sir,\n");
    EXPECT_FALSE(std::filesystem::exists(library.path() / "files/new.txt"));
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
    const auto messages = share.messages();
    EXPECT_TRUE(containsLine(messages, "files: PUT letter.txt -> 501"));
    EXPECT_FALSE(containsLine(messages, "files: letter.txt replaced"));
    EXPECT_TRUE(share.last().lastWrite.empty());
}

// A refusal goes out while the peer is still sending its body. Closed at once, the connection
// would be reset under the peer, which may then never see the reply.
// Only time bounds the lingering, never the bytes dropped: a body of several megabytes still
// arriving is read to its end.
TEST_F(ShareServerHostile, APeerStillSendingAfterARefusalReadsTheReply) {
    const auto huge = library.write("Big/huge.bin", "");
    std::filesystem::resize_file(huge, 64ull << 30);
    ShareServer::Limits limits;
    limits.lingerQuiet = 500ms; // the peer here goes quiet once its body is sent
    RunningShare share(library.path(), limits);
    constexpr std::size_t sent = 5 * 1024 * 1024;
    struct Row {
        std::string head;
        int code;
    };
    const std::vector<Row> rows = {
        {"PUT /files/big.bin HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n", 413},
        {"PUT /Big/huge.bin HTTP/1.1\r\nContent-Length: 40000000000\r\n\r\n", 413},
        // Past the image's end, and larger than any write: refused before the body.
        {"PUT /Games/Lode%20Runner.po HTTP/1.1\r\nContent-Length: 40000000\r\n\r\n", 416},
        {"PUT /files/doc.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.head);
        Client client(share.port);
        client.send(row.head);
        client.send(std::string(sent, 'z'));
        const auto reply = client.reply();
        EXPECT_EQ(reply.code, row.code);
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(client.closedByShare());
    }
    servesTheCard(share.port);
}

// A peer that keeps sending after its refusal is read from past the quiet time, each arrival
// renewing it, and closed once the lingering's whole time is up.
TEST_F(ShareServerHostile, LingeringEndsWhenItsTimeIsUp) {
    auto limits = ShareServer::Limits{};
    limits.lingerQuiet = 300ms;
    limits.linger = 1s;
    RunningShare share(library.path(), limits);
    Client client(share.port);
    client.send("PUT /files/big.bin HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n");
    EXPECT_EQ(client.reply().code, 413);
    // Once the share has closed, a send is answered with a reset, which the next send reports.
    const auto began = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> closedAfter;
    while (!closedAfter && std::chrono::steady_clock::now() - began < WaitLimit) {
        try {
            client.send("z");
            std::this_thread::sleep_for(50ms);
        } catch (const std::runtime_error&) {
            closedAfter = std::chrono::steady_clock::now() - began;
        }
    }
    ASSERT_TRUE(closedAfter);
    EXPECT_GT(*closedAfter, 2 * limits.lingerQuiet);
    servesTheCard(share.port);
}

ShareServer::Limits quickLimits() {
    ShareServer::Limits limits;
    limits.idle = 300ms;
    limits.lingerQuiet = 300ms;
    limits.linger = 300ms;
    return limits;
}

TEST_F(ShareServerHostile, IdleConnectionsAreClosed) {
    RunningShare share(library.path(), quickLimits());
    const std::vector<std::string> stalls = {
        "",                                                                        // nothing at all
        "GET /vusk-volumes.json HTTP/1.1\r\nHost: share.te",                       // half a head
        "PUT /Games/Lode%20Runner.po HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345", // half a body
    };
    std::vector<std::unique_ptr<Client>> peers;
    for (const auto& stall : stalls) {
        peers.push_back(std::make_unique<Client>(share.port));
        peers.back()->send(stall);
    }
    for (std::size_t i = 0; i < peers.size(); ++i)
        EXPECT_TRUE(peers[i]->closedByShare(WaitLimit)) << stalls[i];
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
    EXPECT_EQ(share.last().requests, 0u);
    servesTheCard(share.port);
}

// The card keeps one connection while a disk is mounted and may sit idle for minutes: a
// kept-alive connection waiting quietly for its next request stays open until the card closes
// it. Once the next head has begun, or after a reply on a connection in the middle of a body,
// the idle time holds again.
TEST_F(ShareServerHostile, AQuietKeptAliveConnectionWaitsAsLongAsThePeerLikes) {
    RunningShare share(library.path(), quickLimits());
    Client card(share.port);
    card.send(get("/vusk-volumes.json"));
    EXPECT_EQ(card.reply().code, 200);
    Client halfHead(share.port);
    halfHead.send(get("/vusk-volumes.json"));
    EXPECT_EQ(halfHead.reply().code, 200);
    halfHead.send("GET /vusk-volumes.json HTTP/1.1\r\nHost: share.te");
    Client halfBody(share.port);
    halfBody.send(get("/vusk-volumes.json"));
    EXPECT_EQ(halfBody.reply().code, 200);
    halfBody.send("PUT /Games/Lode%20Runner.po HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
    Client trickler(share.port);
    trickler.send(get("/vusk-volumes.json"));
    EXPECT_EQ(trickler.reply().code, 200);

    EXPECT_TRUE(halfHead.closedByShare(WaitLimit));
    EXPECT_TRUE(halfBody.closedByShare(WaitLimit));
    // A byte now and then of the next head does not keep a served connection either.
    bool trickledOut = false;
    for (int i = 0; i < 200 && !trickledOut; ++i) {
        try {
            trickler.send(i == 0 ? "GET /vusk-volumes.json HTTP/1.1\r\nX-Slow: " : "a");
        } catch (const std::runtime_error&) {
            trickledOut = true;
            break;
        }
        trickledOut = trickler.closedByShare(50ms);
    }
    EXPECT_TRUE(trickledOut);
    // Many times the idle time later the quiet connection is still there and is answered.
    EXPECT_TRUE(card.quietFor(10 * quickLimits().idle));
    card.send(get("/Games/Lode%20Runner.po", "Range: bytes=512-1023\r\n"));
    const auto reply = card.reply();
    EXPECT_EQ(reply.code, 206);
    EXPECT_TRUE(reply.body == patternBytes(ImageSize).substr(512, 512));
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
}

// The deadline is for the whole head: a byte now and then does not keep a connection.
TEST_F(ShareServerHostile, ATrickledHeadDoesNotKeepItsConnection) {
    RunningShare share(library.path(), quickLimits());
    Client slow(share.port);
    slow.send("GET /vusk-volumes.json HTTP/1.1\r\nX-Slow: ");
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
        try {
            slow.send("a");
        } catch (const std::runtime_error&) {
            closed = true;
            break;
        }
        closed = slow.closedByShare(50ms);
    }
    EXPECT_TRUE(closed);
    servesTheCard(share.port);
}

// Bodies still arriving may hold only so much memory together; what does not fit is refused,
// and what is held is given back when its body is done or its connection ends.
TEST_F(ShareServerHostile, UnfinishedBodiesShareOneBudget) {
    auto limits = quickLimits();
    limits.idle = 60s;
    limits.bodyBudget = 1000;
    RunningShare share(library.path(), limits);
    const std::string block(600, 'W');
    const auto writeAt = [&](std::size_t offset) {
        return put("/Games/Lode%20Runner.po", block,
                   "bytes " + std::to_string(offset) + "-" + std::to_string(offset + 599) + "/" +
                       std::to_string(ImageSize));
    };

    Client holder(share.port);
    holder.send(get("/vusk-volumes.json"));
    holder.reply(); // accepted and served: its next head is read before any later peer's
    const auto first = writeAt(0);
    const auto cut = first.size() - 100;
    holder.send(first.substr(0, cut));
    servesTheCard(share.port);

    {
        Client refused(share.port);
        refused.send(writeAt(1024));
        const auto reply = refused.reply();
        EXPECT_EQ(reply.code, 503);
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(refused.closedByShare());
    }
    holder.send(first.substr(cut));
    EXPECT_EQ(holder.reply().code, 200);
    Client next(share.port);
    next.send(writeAt(2048));
    EXPECT_EQ(next.reply().code, 200);

    std::string expected = patternBytes(ImageSize);
    expected.replace(0, 600, block);
    expected.replace(2048, 600, block);
    EXPECT_TRUE(readFile(image) == expected);
}

// Idle, slow and stalled peers in numbers, more than the share's descriptors allow: the card
// is still served.
TEST_F(ShareServerHostile, CrowdsOfIdlePeersDoNotShutOutTheCard) {
    ChildShare share(library.path(), 64);
    std::vector<std::unique_ptr<RawPeer>> crowd;
    for (int i = 0; i < 100; ++i)
        crowd.push_back(std::make_unique<RawPeer>(share.port));
    for (int i = 0; i < 20; ++i) {
        crowd.push_back(std::make_unique<RawPeer>(share.port));
        crowd.back()->send("GET /vusk-volumes.json HTTP/1.1\r\nX-Slow: ");
    }
    for (int i = 0; i < 20; ++i) {
        crowd.push_back(std::make_unique<RawPeer>(share.port));
        crowd.back()->send("PUT /Games/Lode%20Runner.po HTTP/1.1\r\nContent-Length: 512\r\n\r\n" +
                           std::string(511, 's'));
    }
    servesTheCard(share.port);
    servesTheCard(share.port);
    crowd.clear();
    EXPECT_EQ(share.finish(), 0);
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
}

// Uploads that announce large bodies and trickle them hold next to nothing: the card's block
// write and other uploads go on beside them.
TEST_F(ShareServerHostile, TricklingUploadsDoNotShutOutTheCardsWrites) {
    RunningShare share(library.path());
    constexpr std::size_t announced = 4 * 1024 * 1024;
    std::vector<std::unique_ptr<Client>> tricklers;
    for (int i = 0; i < 16; ++i) {
        tricklers.push_back(std::make_unique<Client>(share.port));
        tricklers.back()->send("PUT /files/big-" + std::to_string(i) +
                               ".bin HTTP/1.1\r\nContent-Length: " + std::to_string(announced) +
                               "\r\n\r\nx");
    }
    const std::string block(512, 'B');
    std::string expected = patternBytes(ImageSize);
    for (int round = 0; round < 3; ++round) {
        for (auto& trickler : tricklers)
            trickler->send("x");
        std::this_thread::sleep_for(20ms);
        Client card(share.port);
        const auto offset = 1024 * (round + 1);
        card.send(put("/Games/Lode%20Runner.po", block,
                      "bytes " + std::to_string(offset) + "-" + std::to_string(offset + 511) + "/" +
                          std::to_string(ImageSize)));
        EXPECT_EQ(card.reply().code, 200);
        expected.replace(offset, 512, block);
    }
    Client uploader(share.port);
    const auto document = patternBytes(3 * 1024 * 1024);
    uploader.send(put("/files/whole.bin", document));
    EXPECT_EQ(uploader.reply().code, 201);
    EXPECT_LT(share.server.bodyBytesHeld(), 1024u);
    EXPECT_TRUE(readFile(image) == expected);
    EXPECT_TRUE(readFile(library.path() / "files/whole.bin") == document);
    servesTheCard(share.port);
}

// Bodies that do hold the budget: a large one that runs out of room is refused, the one that
// holds the room goes on, and the card's block write still fits in the part kept for small
// bodies.
TEST_F(ShareServerHostile, ALargeBodyThatRunsOutOfRoomIsRefused) {
    auto limits = quickLimits();
    limits.idle = 60s;
    limits.bodyBudget = 1024 * 1024;
    RunningShare share(library.path(), limits);
    const auto first = patternBytes(900000);
    Client holder(share.port);
    const auto request = put("/files/first.bin", first);
    const auto cut = request.size() - 100000;
    holder.send(request.substr(0, cut));
    for (int i = 0; i < 200 && share.server.bodyBytesHeld() < 800000; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(share.server.bodyBytesHeld(), 800000u);

    {
        Client second(share.port);
        second.limitSendBuffer(16384);
        second.send(put("/files/second.bin", patternBytes(900000)));
        const auto reply = second.reply();
        EXPECT_EQ(reply.code, 503);
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(second.closedByShare());
    }
    Client card(share.port);
    const std::string block(512, 'B');
    card.send(put("/Games/Lode%20Runner.po", block, "bytes 512-1023/143360"));
    EXPECT_EQ(card.reply().code, 200);

    holder.send(request.substr(cut));
    EXPECT_EQ(holder.reply().code, 201);
    EXPECT_EQ(share.server.bodyBytesHeld(), 0u);
    EXPECT_TRUE(readFile(library.path() / "files/first.bin") == first);
    EXPECT_FALSE(std::filesystem::exists(library.path() / "files/second.bin"));
    std::string expected = patternBytes(ImageSize);
    expected.replace(512, 512, block);
    EXPECT_TRUE(readFile(image) == expected);
}

// A header whose name holds white space or a control, a line folded onto the one before, a bare
// CR, LF or NUL inside a line, or a second range or length is read one way by one program and
// another way by the next: such a head is refused before anything is routed or written, and so
// is any Transfer-Encoding. A write lands only where a well-formed range names it; a range line
// that was sent but cannot be read writes nothing.
TEST_F(ShareServerHostile, MalformedHeadsWriteNothing) {
    const auto readme = library.write("files/readme.txt", "Read me first.\n");
    RunningShare share(library.path());
    const std::string block(512, 'M');
    const auto blockWrite = [&](std::string_view lines) {
        return "PUT /Games/Lode%20Runner.po HTTP/1.1\r\nHost: share.test\r\n" + std::string(lines) +
               "Content-Length: 512\r\n\r\n" + block;
    };
    const auto upload = [](std::string_view lines) {
        return "PUT /files/readme.txt HTTP/1.1\r\nHost: share.test\r\n" + std::string(lines) +
               "Content-Length: 5\r\n\r\nHello";
    };
    // A malformed head is refused before its body and its connection ends; a range line that
    // is well placed but cannot be read is refused once its small body is in, and the
    // connection goes on.
    struct Row {
        std::string request;
        std::string status;
        bool closes;
    };
    const std::vector<Row> rows = {
        {blockWrite("Content-Range : bytes 512-1023/143360\r\n"), "400 Bad Request", true},
        {blockWrite("Content-Range\t: bytes 512-1023/143360\r\n"), "400 Bad Request", true},
        {blockWrite("Content-Range: bytes 512-1023/\r\n 143360\r\n"), "400 Bad Request", true},
        {blockWrite("X-Note: a\r\n\tContent-Range: bytes 512-1023/143360\r\n"), "400 Bad Request",
         true},
        {blockWrite("Transfer-Encoding: identity\r\n"), "501 Not Implemented", true},
        {blockWrite("Content-Range:\r\n"), "400 Bad Request", false},
        {blockWrite("Content-Range:   \r\n"), "400 Bad Request", false},
        {blockWrite("Content-Range: bytes\r\n"), "400 Bad Request", false},
        {blockWrite("Content-Range: 512-1023/143360\r\n"), "400 Bad Request", false},
        {blockWrite("Content-Range: bytes=512-1023\r\n"), "400 Bad Request", false},
        {upload("Transfer-Encoding : chunked\r\n"), "400 Bad Request", true},
        {upload("Transfer-Encoding:\r\n"), "501 Not Implemented", true},
        {upload("Transfer-Encoding: chunked\r\n"), "501 Not Implemented", true},
        {upload(" X-Folded: yes\r\n"), "400 Bad Request", true},
        {upload("Content-Length : 0\r\n"), "400 Bad Request", true},
        // Lines that hide the next from readers that end lines elsewhere than at CR LF.
        {"PUT /Games/Lode%20Runner.po HTTP/1.1\r\nHost: x\nContent-Range: bytes 512-1023/143360\r\n"
         "Content-Length: 512\r\n\r\n" +
             block,
         "400 Bad Request", true},
        {blockWrite("X-Note: a\rContent-Range: bytes 512-1023/143360\r\n"), "400 Bad Request",
         true},
        {blockWrite("Content-Range\0: bytes 512-1023/143360\r\n"s), "400 Bad Request", true},
        {blockWrite("Content-Range\v: bytes 512-1023/143360\r\n"), "400 Bad Request", true},
        {blockWrite(
             "Content-Range: bytes 512-1023/143360\r\nContent-Range: bytes 0-511/143360\r\n"),
         "400 Bad Request", true},
        {blockWrite("Content-Length: 512\r\n"), "400 Bad Request", true},
        {upload("Content-Length: 5\r\n"), "400 Bad Request", true},
        {upload("Host: share.test\r\n"), "400 Bad Request", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request.substr(0, 120));
        Client client(share.port);
        client.send(row.request);
        const auto reply = client.reply();
        EXPECT_EQ(reply.head.substr(0, reply.head.find("\r\n")), "HTTP/1.1 " + row.status);
        EXPECT_EQ(reply.header("Connection"), row.closes ? "close" : "keep-alive");
        if (row.closes) {
            EXPECT_TRUE(client.closedByShare());
        }
    }
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
    EXPECT_EQ(readFile(readme), "Read me first.\n");
    EXPECT_TRUE(share.last().lastWrite.empty());

    // The same block with a well-formed range lands where it names, and a PUT without any
    // range line still writes at the start.
    Client card(share.port);
    card.send(blockWrite("Content-Range: bytes 512-1023/143360\r\n"));
    EXPECT_EQ(card.reply().code, 200);
    card.send(put("/Games/Lode%20Runner.po", "AB"));
    EXPECT_EQ(card.reply().code, 200);
    std::string expected = patternBytes(ImageSize);
    expected.replace(512, 512, block);
    expected.replace(0, 2, "AB");
    EXPECT_TRUE(readFile(image) == expected);
}

// A block write whose length one reader takes for 512 and the share took for none had its body
// read as the next request: a PUT hidden in it wrote the boot block, which no request of the
// peer named. Such a head is refused before anything is written, and its connection ends, so
// that its body is never read as a request, whether it comes with the head or after the reply.
TEST_F(ShareServerHostile, ABodyIsNeverReadAsARequest) {
    RunningShare share(library.path());
    const std::string hiddenBlock(64, 'S');
    auto hidden = put("/Games/Lode%20Runner.po", hiddenBlock, "bytes 0-63/143360");
    hidden += std::string(512 - hidden.size(), 'x');
    ASSERT_EQ(hidden.size(), 512u);
    const auto blockWrite = [&](std::string_view lengthLine) {
        return "PUT /Games/Lode%20Runner.po HTTP/1.1\r\nHost: share.test\r\n"
               "Content-Range: bytes 1024-1535/143360\r\n" +
               std::string(lengthLine) + "\r\n\r\n";
    };
    const std::vector<std::string> lengthLines = {
        "Content-Length: 512, 512",
        "Content-Length: 512,512",
        "Content-Length: 0x200",
        "Content-Length: 512.0",
        "Content-Length: -512",
        "Content-Length: 512\u00a0",
        "Content-Length: 512\xa0",
        "Content-Length\x85: 512",
        "Content-Length\xa0: 512",
        "Content-Length\xc2\x85: 512",
        "Content-Length: 512\r\nContent-Length: 512",
        "Content-Length:",
    };
    std::uint64_t refused = 0;
    for (const bool bodyLater : {false, true}) {
        for (const auto& line : lengthLines) {
            SCOPED_TRACE(line + (bodyLater ? ", the body after the reply" : ", in one write"));
            Client client(share.port);
            if (bodyLater) {
                client.send(blockWrite(line));
            } else {
                client.send(blockWrite(line) + hidden);
            }
            const auto reply = client.reply();
            EXPECT_EQ(reply.code, 400);
            EXPECT_EQ(reply.header("Connection"), "close");
            if (bodyLater) {
                try {
                    client.send(hidden);
                } catch (const std::runtime_error&) {
                    // The share may have closed the connection already.
                }
            }
            EXPECT_TRUE(client.closedByShare());
            ++refused;
            EXPECT_EQ(share.afterRequests(refused).requests, refused);
        }
    }
    // The same write with a length that reads one way is the card's, and lands.
    Client card(share.port);
    card.send(blockWrite("Content-Length: 512") + std::string(512, 'C'));
    EXPECT_EQ(card.reply().code, 200);
    share.server.flushStatus();
    EXPECT_EQ(share.last().requests, refused + 1);
    auto expected = patternBytes(ImageSize);
    expected.replace(1024, 512, std::string(512, 'C'));
    EXPECT_TRUE(readFile(image) == expected);
    for (const auto& message : share.messages())
        EXPECT_FALSE(message.starts_with("PUT Lode Runner.po @0")) << message;
}

// Long heads: a suite of their own, as their peers send and the share parses megabytes.
class ShareServerHeads : public ShareServerHostile {};

// A GET of the catalog whose head is n bytes long without its end, made up with header lines.
std::string catalogHeadOf(std::size_t n) {
    std::string head = "GET /vusk-volumes.json HTTP/1.1\r\nHost: share.test:8271";
    while (n - head.size() > 1006)
        head += "\r\nX-Fill: " + std::string(1000 - 8, 'f');
    head += "\r\nX-End: " + std::string(n - head.size() - 9, 'e');
    return head;
}

// Heads are read up to 262,144 bytes whatever their lines' lengths: a buffer of exactly that
// many bytes without the head's end is read further, and the end counts when it begins within
// the limit, however its bytes arrive. A peer that sends more without it is closed with no
// reply and leaves no trace.
TEST_F(ShareServerHeads, HeadsAreReadUpToTheirLimitAndClosedPastIt) {
    // The whole head has the time a share gives it, and the pieces come well within it.
    auto limits = quickLimits();
    limits.idle = 60s;
    RunningShare share(library.path(), limits);
    constexpr auto Limit = HttpRequest::headLimit;
    ASSERT_EQ(catalogHeadOf(Limit - 3).size(), Limit - 3);
    struct Row {
        std::string what;
        std::vector<std::string> pieces; // sent one after the other
        int code;                        // 0: closed with no reply
    };
    const std::vector<Row> rows = {
        {"a request line of 200,000 bytes",
         {"GET /" + std::string(200000, 'a') + " HTTP/1.1\r\nHost: share.test\r\n\r\n"},
         404},
        {"a header line of 200,000 bytes",
         {get("/vusk-volumes.json", "X-Long: " + std::string(200000, 'b') + "\r\n")},
         200},
        {"the limit's next byte ends the head", {catalogHeadOf(Limit - 3) + "\r\n\r", "\n"}, 200},
        {"a head of short lines at the limit", {catalogHeadOf(Limit - 3) + "\r\n\r\n"}, 200},
        {"a head of exactly the limit, its end later", {catalogHeadOf(Limit), "\r\n\r\n"}, 200},
        {"a head of exactly the limit, its end a byte at a time",
         {catalogHeadOf(Limit), "\r", "\n", "\r", "\n"},
         200},
        {"the end begun within the limit, its rest later",
         {catalogHeadOf(Limit - 2) + "\r\n", "\r\n"},
         200},
        {"the limit without the end, then a byte", {std::string(Limit, 'a'), "a"}, 0},
        {"a head of the limit, then a byte that begins no end",
         {catalogHeadOf(Limit), "x\r\n\r\n"},
         0},
        {"a head a byte past the limit", {catalogHeadOf(Limit + 1) + "\r\n\r\n"}, 0},
        {"a head past the limit at once", {catalogHeadOf(Limit + 5000) + "\r\n\r\n"}, 0},
        {"a body of any length after a short head",
         {put("/Games/Lode%20Runner.po", std::string(40000, '\r'), "bytes 100000-139999/143360")},
         200},
    };
    std::uint64_t answered = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto logged = share.messages();
        Client client(share.port);
        for (std::size_t i = 0; i < row.pieces.size(); ++i) {
            try {
                client.send(row.pieces[i]);
            } catch (const std::runtime_error&) {
                // The share may close the connection while the bytes past the limit arrive.
                EXPECT_EQ(row.code, 0);
            }
            // Read further: nothing comes back before the rest, which follows half a second
            // later.
            if (i + 1 < row.pieces.size()) {
                EXPECT_TRUE(client.quietFor(500ms));
            }
        }
        if (row.code == 0) {
            EXPECT_TRUE(client.closedByShare());
            // Neither a request counted nor a line logged.
            Client card(share.port);
            card.send(get("/Games/Lode%20Runner.po", "Range: bytes=0-511\r\n"));
            EXPECT_EQ(card.reply().code, 206);
            EXPECT_EQ(share.afterRequests(++answered).requests, answered);
            EXPECT_EQ(share.messages(), logged);
            continue;
        }
        const auto reply = client.reply();
        EXPECT_EQ(reply.code, row.code);
        EXPECT_EQ(reply.header("Connection"), "keep-alive");
        EXPECT_EQ(share.afterRequests(++answered).requests, answered);
        servesTheCard(share.port);
        ++answered;
    }
    std::string expected = patternBytes(ImageSize);
    expected.replace(100000, 40000, std::string(40000, '\r'));
    EXPECT_TRUE(readFile(image) == expected);
}

// Heads that hold much, as their bytes arrive or once parsed, hold part of the body budget
// within their address's part: one address's crowd of long heads is refused with 503 past it,
// and the card still reads and writes.
TEST_F(ShareServerHeads, LongHeadsHoldPartOfTheBodyBudget) {
    constexpr std::size_t Crowd = 32;
    std::string manyLines = "PUT /files/many.txt HTTP/1.1\r\nHost: share.test\r\nContent-Length: 1";
    for (int i = 0; manyLines.size() < HttpRequest::headLimit - 20; ++i)
        manyLines += "\r\nh" + std::to_string(i) + ":v";
    struct Row {
        std::string what;
        std::string head;              // sent by every member of the crowd
        std::uint64_t leastHeldByEach; // what a head that is not refused holds at least
    };
    const std::vector<Row> rows = {
        {"heads that never end", std::string(HttpRequest::headLimit, 'x'),
         HttpRequest::headLimit - ShareServer::freeHead},
        {"heads of many short lines whose bodies never come", manyLines + "\r\n\r\n",
         HttpRequest::fromHead(manyLines).footprint() - ShareServer::freeHead - 1024},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ShareServer::Limits limits;
        limits.bodyBudget = 4 * 1048576;
        RunningShare share(library.path(), limits);
        std::vector<std::unique_ptr<Client>> crowd;
        std::size_t refused = 0;
        for (std::size_t i = 0; i < Crowd; ++i) {
            const auto before = share.server.bodyBytesHeld();
            crowd.push_back(std::make_unique<Client>(share.port, "127.0.0.1", "127.0.2.1"));
            auto& peer = *crowd.back();
            peer.send(row.head);
            // Each head is either held, and counted, or refused.
            bool settled = false;
            for (int k = 0; k < 1000 && !settled; ++k) {
                if (share.server.bodyBytesHeld() >= before + row.leastHeldByEach)
                    settled = true;
                else if (!peer.quietFor(10ms)) {
                    EXPECT_EQ(peer.reply().code, 503);
                    ++refused;
                    settled = true;
                }
            }
            ASSERT_TRUE(settled);
            EXPECT_LE(share.server.bodyBytesHeld(), limits.bodyBudget);
        }
        std::cout << row.what << ": " << Crowd - refused << " held, " << refused << " refused, "
                  << share.server.bodyBytesHeld() << " bytes of the budget held\n";
        EXPECT_GT(refused, 0u);
        EXPECT_LT(refused, Crowd);
        // The card's address holds nothing: its reads and its block write go in.
        servesTheCard(share.port);
        Client card(share.port);
        const std::string block(512, 'C');
        card.send(put("/Games/Lode%20Runner.po", block, "bytes 1024-1535/143360"));
        EXPECT_EQ(card.reply().code, 200);
        EXPECT_EQ(readFile(image).substr(1024, 512), block);
        crowd.clear();
        for (int i = 0; i < 500 && share.server.bodyBytesHeld() > 0; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(share.server.bodyBytesHeld(), 0u);
    }
}

// Other addresses fill the budget of bodies with uploads and small writes, one byte short of
// their ends: the card's block write from its own address goes in every time.
TEST_F(ShareServerHostile, AddressesHoldingTheBodyBudgetDoNotShutOutTheCardsWrite) {
    auto limits = quickLimits();
    limits.idle = 120s;
    limits.maxConnectionsPerAddress = 256; // the holders all stay
    RunningShare share(library.path(), limits);
    constexpr std::size_t upload = 4 * 1024 * 1024;
    constexpr std::size_t write = 64 * 1024;
    std::vector<std::unique_ptr<Client>> holders;
    std::uint64_t held = 0;
    const auto hold = [&](const std::string& request) {
        holders.push_back(std::make_unique<Client>(share.port, "127.0.0.1", "127.0.0.2"));
        holders.back()->send(std::string_view(request).substr(0, request.size() - 1));
        held += request.size() - 1 - request.find("\r\n\r\n") - 4;
    };
    // Each kind is taken whole before the next comes, as when the uploads began first.
    const auto waitUntilHeld = [&] {
        for (int i = 0; i < 1000 && share.server.bodyBytesHeld() < held; ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(share.server.bodyBytesHeld(), held);
    };
    for (int i = 0; i < 15; ++i)
        hold(put("/files/big-" + std::to_string(i) + ".bin", std::string(upload, 'u')));
    waitUntilHeld();
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 64; ++i)
        hold(put("/Games/Lode%20Runner.po", std::string(write, 'w'),
                 "bytes 0-" + std::to_string(write - 1) + "/" + std::to_string(ImageSize)));
    waitUntilHeld();
    if (HasFatalFailure())
        return;
    // Less than a block is left of the budget.
    EXPECT_LT(limits.bodyBudget - held, 512u);

    const std::string block(512, 'C');
    std::string expected = patternBytes(ImageSize);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Client card(share.port);
        const auto offset = 1024 * (round + 1);
        card.send(put("/Games/Lode%20Runner.po", block,
                      "bytes " + std::to_string(offset) + "-" + std::to_string(offset + 511) + "/" +
                          std::to_string(ImageSize)));
        EXPECT_EQ(card.reply().code, 200);
        expected.replace(offset, 512, block);
    }
    EXPECT_TRUE(readFile(image) == expected);
    servesTheCard(share.port);
    // The address that fills the budget is still answered without a body, but it gets no
    // room past the budget for one more.
    {
        Client more(share.port, "127.0.0.1", "127.0.0.2");
        more.send(get("/vusk-volumes.json"));
        EXPECT_EQ(more.reply().code, 200);
        more.send(put("/Games/Lode%20Runner.po", block, "bytes 0-511/143360"));
        EXPECT_EQ(more.reply().code, 503);
    }
    holders.clear();
    for (int i = 0; i < 500 && share.server.bodyBytesHeld() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(share.server.bodyBytesHeld(), 0u);
}

// Once another address sends a body too, an address holding more than its part of the budget
// may take no more: its large upload is refused on its way, the other's goes through.
TEST_F(ShareServerHostile, AnAddressPastItsPartOfTheBodyBudgetYieldsToAnother) {
    auto limits = quickLimits();
    limits.idle = 60s;
    limits.bodyBudget = 1024 * 1024;
    RunningShare share(library.path(), limits);
    const auto first = patternBytes(900000);
    Client greedy(share.port, "127.0.0.1", "127.0.0.2");
    greedy.limitSendBuffer(16384);
    const auto request = put("/files/first.bin", first);
    const auto cut = request.size() - 200000;
    greedy.send(request.substr(0, cut));
    for (int i = 0; i < 500 && share.server.bodyBytesHeld() < 700000; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(share.server.bodyBytesHeld(), 700000u);

    // Another address's upload fits beside it while the greedy one waits.
    const auto second = patternBytes(200000);
    Client other(share.port, "127.0.0.1", "127.0.0.3");
    const auto otherRequest = put("/files/second.bin", second);
    other.send(otherRequest.substr(0, otherRequest.size() - 1000));
    for (int i = 0; i < 500 && share.server.bodyBytesHeld() < 899000; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(share.server.bodyBytesHeld(), 899000u);

    // The greedy address holds more than half the budget now that two send: no more for it.
    try {
        greedy.send(request.substr(cut));
    } catch (const std::runtime_error&) {
        // the share may have closed the connection before the last bytes went
    }
    const auto refused = greedy.reply();
    EXPECT_EQ(refused.code, 503);
    EXPECT_EQ(refused.header("Connection"), "close");
    other.send(std::string_view(otherRequest).substr(otherRequest.size() - 1000));
    EXPECT_EQ(other.reply().code, 201);
    EXPECT_TRUE(readFile(library.path() / "files/second.bin") == second);
    EXPECT_FALSE(std::filesystem::exists(library.path() / "files/first.bin"));
    // Alone again, an address may hold the whole budget.
    Client again(share.port, "127.0.0.1", "127.0.0.2");
    again.send(request);
    EXPECT_EQ(again.reply().code, 201);
    EXPECT_TRUE(readFile(library.path() / "files/first.bin") == first);
    EXPECT_EQ(share.server.bodyBytesHeld(), 0u);
}

// One address may hold only so many connections; at the share's cap the address that holds
// the most gives up a connection that never completed a request, and a connection that has
// been served keeps its place against a flood from its own address.
TEST_F(ShareServerHostile, ConnectionCapsCloseTheHeaviestAddressesUnservedConnections) {
    auto limits = quickLimits();
    limits.idle = 60s;
    limits.maxConnections = 8;
    limits.maxConnectionsPerAddress = 4;
    RunningShare share(library.path(), limits);
    const auto served = [&](const char* from) {
        auto client = std::make_unique<Client>(share.port, "127.0.0.1", from);
        client->send(get("/vusk-volumes.json"));
        EXPECT_EQ(client->reply().code, 200);
        return client;
    };
    // A connection that has sent nothing; the share accepts its peers in the order they came.
    const auto idle = [&](const char* from) {
        return std::make_unique<Client>(share.port, "127.0.0.1", from);
    };
    auto card = served("127.0.0.1");
    auto flooderServed = served("127.0.0.2");
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < 3; ++i)
        flood.push_back(idle("127.0.0.2"));
    std::this_thread::sleep_for(100ms);
    // Past its own cap, the address's oldest unserved connection goes.
    flood.push_back(idle("127.0.0.2"));
    EXPECT_TRUE(flood[0]->closedByShare(WaitLimit));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(flood[i]->quietFor(100ms)) << i;
    // Three more addresses fill the share; a fourth makes the heaviest (127.0.0.2) give way.
    std::vector<std::unique_ptr<Client>> others;
    others.push_back(idle("127.0.0.3"));
    others.push_back(idle("127.0.0.3"));
    others.push_back(served("127.0.0.4"));
    std::this_thread::sleep_for(100ms);
    others.push_back(idle("127.0.0.5"));
    EXPECT_TRUE(flood[1]->closedByShare(WaitLimit));
    for (int i = 2; i < 4; ++i)
        EXPECT_TRUE(flood[i]->quietFor(100ms)) << i;
    for (const auto& other : others)
        EXPECT_TRUE(other->quietFor(100ms));

    // The served connections all still answer.
    for (auto* client : {card.get(), flooderServed.get(), others[2].get()}) {
        client->send(get("/Games/Lode%20Runner.po", "Range: bytes=0-511\r\n"));
        EXPECT_EQ(client->reply().code, 206);
    }
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
}

// Thousands of new connections a second from one address beside the card's reads, kept-alive
// and not: every read of the card is answered.
TEST_F(ShareServerHostile, AConnectionFloodDoesNotCloseTheCardsReads) {
    RunningShare share(library.path());
    std::atomic<bool> flooding = true;
    std::atomic<std::uint64_t> opened = 0;
    std::thread flooder([&] {
        std::vector<int> open;
        while (flooding) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The port is chosen at the connect, so that the flood's closed connections do not
            // use up the ports.
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(share.port);
            inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(1ms);
                continue;
            }
            opened += 1;
            open.push_back(fd);
            // About five thousand a second, as the flood that was seen; no faster, so that the
            // test's own time stays bounded on a loaded machine.
            if (opened % 50 == 0)
                std::this_thread::sleep_for(10ms);
            // The flood holds many more connections than the share's cap.
            if (open.size() > 600) {
                for (std::size_t i = 0; i < 100; ++i)
                    ::close(open[i]);
                open.erase(open.begin(), open.begin() + 100);
            }
        }
        for (const int fd : open)
            ::close(fd);
    });
    const auto expected = patternBytes(ImageSize).substr(512, 512);
    int answered = 0;
    int asked = 0;
    // At least a hundred reads of each kind, and as many more as it takes for the flood to be
    // in full swing, within bounds. A read that fails is counted and the card reconnects.
    {
        std::unique_ptr<Client> kept;
        const auto read = [&](bool keepAlive) {
            std::unique_ptr<Client> once;
            auto& client = keepAlive ? kept : once;
            try {
                if (!client)
                    client = std::make_unique<Client>(share.port);
                client->send(get("/Games/Lode%20Runner.po",
                                 keepAlive ? "Range: bytes=512-1023\r\n"
                                           : "Range: bytes=512-1023\r\nConnection: close\r\n"));
                const auto reply = client->reply();
                return reply.code == 206 && reply.body == expected;
            } catch (const std::runtime_error&) {
                client.reset();
                return false;
            }
        };
        const auto began = std::chrono::steady_clock::now();
        while (asked < 200 || (opened < 3000 && std::chrono::steady_clock::now() - began < 30s)) {
            const bool keepAlive = asked % 2 == 0;
            ++asked;
            if (read(keepAlive))
                ++answered;
        }
    }
    flooding = false;
    flooder.join();
    std::cout << "the flood opened " << opened << " connections beside " << asked
              << " reads of the card, " << answered << " answered\n";
    EXPECT_EQ(answered, asked);
    EXPECT_GE(opened.load(), 1000u);
}

// A library whose status page is larger than what the system buffers for a peer that does not
// read (4.6 MB, or about 1,900 bytes an image), so that its replies stay in the share's memory.
// Names of "&" grow fivefold as the page's text and threefold in its links.
void writeLargeLibrary(TempFolder& library, int images = 2700) {
    const std::string title(236, '&');
    for (int i = 0; i < images; ++i)
        library.write("Many/" + title + "-" + std::to_string(i) + ".po", std::string(512, '\0'));
}

// A peer that asks for the page and never reads it.
std::unique_ptr<Client> neverReading(std::uint16_t port, std::string_view host,
                                     const char* from = nullptr) {
    auto peer = std::make_unique<Client>(port, "127.0.0.1", from);
    peer->send("GET / HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
    return peer;
}

// Peers in numbers ask for the large status page and never read it: those who come while a page
// is written share it, and all of them together hold no more than the replies' budget (the
// others are refused); the card's block read is answered meanwhile.
TEST_F(ShareServerHostile, ACrowdThatNeverReadsALargePageHoldsNoMoreThanTheBudget) {
    writeLargeLibrary(library);
    ChildShare share(library.path(), 4096);
    {
        Client first(share.port);
        first.send(get("/"));
        ASSERT_GT(first.reply().body.size(), 4500000u);
    }
    const auto before = share.residentBytes();
    // The crowd comes from addresses of its own, each within what one address may hold.
    std::vector<std::unique_ptr<Client>> crowd;
    std::vector<std::string> addresses;
    for (int i = 0; i < 10; ++i)
        addresses.push_back("127.0.1." + std::to_string(i + 1));
    for (int i = 0; i < 250; ++i)
        crowd.push_back(
            neverReading(share.port, "share.test:8271",
                         addresses[static_cast<std::size_t>(i) % addresses.size()].c_str()));
    const auto asked = std::chrono::steady_clock::now();
    servesTheCard(share.port);
    std::cout << "block read answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - asked)
                     .count()
              << " ms beside 250 peers that do not read\n";
    std::this_thread::sleep_for(500ms); // whatever the crowd still makes the share hold
    const auto after = share.residentBytes();
    std::cout << "resident " << before / 1048576 << " MB before, " << after / 1048576
              << " MB after\n";
    EXPECT_LT(after, before + 64 * 1048576);
    servesTheCard(share.port);
    crowd.clear();
    EXPECT_EQ(share.finish(), 0);
}

// Large replies that wait for peers may hold only so much together: past it a new page is
// refused, for the same address too (the page is written anew for each request, and the one
// held went out before they asked), and the card's small replies and block reads go on.
// The budget binds at a page of 1.7 MB here: each request writes a page anew, which on a busy
// machine under the sanitizers takes seconds for a page of megabytes.
TEST_F(ShareServerHostile, LargeRepliesPastTheirBudgetAreRefused) {
    writeLargeLibrary(library, 900);
    auto limits = quickLimits();
    limits.idle = 60s;
    limits.replyBudget = 2 * 1048576;
    RunningShare share(library.path(), limits);
    auto holder = neverReading(share.port, "a.test");
    share.afterRequests(1);
    // One page is held, and two do not fit.
    ASSERT_GT(share.server.replyBytesHeld(), limits.replyBudget / 2);
    {
        Client other(share.port);
        other.send("GET / HTTP/1.1\r\nHost: b.test\r\n\r\n");
        EXPECT_EQ(other.reply().code, 503);
        Client same(share.port);
        same.send("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n");
        EXPECT_EQ(same.reply().code, 503);
    }
    Client card(share.port);
    card.send(get("/vusk-volumes.json"));
    EXPECT_EQ(card.reply().code, 200);
    servesTheCard(share.port);

    // Once the page that held the budget is let go of, the next is answered.
    holder.reset();
    ASSERT_TRUE(waitUntil([&] { return share.server.replyBytesHeld() == 0; }));
    Client other(share.port);
    other.send("GET / HTTP/1.1\r\nHost: b.test\r\n\r\n");
    EXPECT_EQ(other.reply().code, 200);
}

} // namespace

/*
 * Runs real shares on a temporary library and talks to them over loopback sockets, checking the
 * bytes of the replies, the files on disk and the status reports. A typical test starts a share,
 * sends raw request text through a client, reads the replies in order, then waits for a status
 * that has counted those requests. Reply and report reach the test by separate ways, so the status
 * is waited for and not read straight after a reply. Where a test needs a new report, it takes the
 * report count before the action that causes it. Log lines are compared from their eleventh
 * character on, past the time stamp.
 */
#include "server/ShareServer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ShareClient.h"
#include "TempFolder.h"
#include "common/Text.h"
#include "library/YourHub.h"
#include "server/LanIP.h"

using namespace vusk;
using namespace vusk::testing;
using namespace std::chrono_literals;

namespace {

// The request and reply texts below spell this size out as 143360 and the last byte as 143359, so
// a change here must be carried into those strings too.
static constexpr std::size_t ImageSize = 143360;

// The fixture is built anew for each test, so what one test writes to an image is not seen by the
// next. A share is a local of the test body and is gone before the folder it serves.
class ShareServerTest : public ::testing::Test {
protected:
    ShareServerTest() {
        image = library.write("Games/Lode Runner.po", patternBytes(ImageSize));
        library.write("Games/Arcade/Choplifter.po", patternBytes(1024));
        // An empty image is served by its path, with length 0, but is not counted as a disk image:
        // the rescan test adds one image and expects 3, which are the two under Games and the new
        // one.
        library.write("Empty/nothing.po", "");
    }
    TempFolder library;
    std::filesystem::path image;
};

TEST_F(ShareServerTest, StartsStopsAndFreesItsPortAtOnce) {
    std::uint16_t port;
    {
        RunningShare share(library.path());
        port = share.port;
        EXPECT_NE(port, 0);
        EXPECT_TRUE(containsLine(share.messages(), "share up on port " + std::to_string(port)));
        EXPECT_TRUE(share.server.status().running);
        share.server.stop();
        // Looks past the first report. The handler runs apart from stop(), so the final state has
        // to be waited for.
        const auto stopped = share.waitFor([](const auto& s) { return !s.running; }, 1);
        EXPECT_FALSE(stopped.running);
        // The last status keeps the port number although nothing listens on it any more.
        EXPECT_EQ(stopped.port, port);
    }
    // A new share binds the same port right after stop() returned.
    RunningShare again(library.path(), true, std::nullopt, port);
    EXPECT_EQ(again.port, port);
}

TEST_F(ShareServerTest, ASecondShareOnATakenPortFailsAndSaysWhy) {
    RunningShare first(library.path());
    // Asks for the very port the first share holds, where the other shares here mostly let the
    // system choose.
    RunningShare second(library.path(), true, std::nullopt, first.port, false);
    const auto failed = second.last();
    EXPECT_FALSE(failed.running);
    EXPECT_EQ(failed.lastError, "Address already in use");
    // One line only: a share that could not bind must not have logged "share up" before the
    // failure.
    ASSERT_EQ(failed.recentLines.size(), 1u);
    EXPECT_EQ(failed.recentLines[0].substr(10), "listener failed: Address already in use");
    // Stopping a share whose listener failed has to work as it does for a running one.
    second.server.stop();
    // The first share is untouched.
    Client client(first.port);
    client.send(get("/vusk-volumes.json"));
    EXPECT_EQ(client.reply().code, 200);
}

TEST_F(ShareServerTest, StopBeforeStartStillReportsNotRunning) {
    ShareServer server(library.path(), true, false, "never", std::nullopt);
    std::promise<ShareServer::Status> reported;
    server.onStatus = [&](const ShareServer::Status& s) {
        // A promise takes one value and throws on a second, so this handler also holds the share
        // to a single report here.
        reported.set_value(s);
    };
    server.stop();
    auto future = reported.get_future();
    // The timed wait comes before get(), so a report that never comes fails the test after
    // WaitLimit instead of hanging it.
    ASSERT_EQ(future.wait_for(WaitLimit), std::future_status::ready);
    EXPECT_FALSE(future.get().running);
}

// No Bonjour daemon answers (the system bus it is reached through leads nowhere): the share
// keeps serving, and its log says so once, in a line that tells the person what to do.
TEST_F(ShareServerTest, AnnouncingWithoutADaemonIsSaidInTheLog) {
    TempFolder nowhere;
    // The pointer from getenv may stop being valid once setenv runs, so the value is copied into a
    // string first. An empty optional records that the variable was not set at all.
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> before =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS",
             ("unix:path=" + (nowhere.path() / "no-bus").string()).c_str(), 1);
    // Declared before the server, which reports until it is gone.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ShareServer::Status> reports;
    ShareServer server(library.path(), true, true, "Vusk Images on test", std::nullopt);
    server.onStatus = [&](const ShareServer::Status& status) {
        std::lock_guard lock(mutex);
        reports.push_back(status);
        changed.notify_all();
    };
    // Port 0 lets the system pick a free port; the real number is read from the reported status
    // further down.
    server.start(0);
    // Counts the lines instead of looking for one, so that a message logged twice is told apart
    // from one logged once.
    const auto said = [](const ShareServer::Status& status) {
        return std::count_if(status.recentLines.begin(), status.recentLines.end(),
                             [](const std::string& line) {
                                 return line.find("Announce on LAN failed") != std::string::npos;
                             });
    };
    {
        std::unique_lock lock(mutex);
        // The running state and the failure line may come in different reports, so the newest
        // report must show both. The predicate runs with the lock held, as the handler changes the
        // vector under it.
        ASSERT_TRUE(changed.wait_for(lock, WaitLimit, [&] {
            return !reports.empty() && reports.back().running && said(reports.back()) == 1;
        }));
    }
    // The variable is put back as soon as the failure has been seen. One that was not set is
    // removed and not set to an empty text, which would be a different state.
    if (before)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", before->c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    ShareServer::Status last;
    {
        // The handler may still add reports, and a growing vector moves its elements, so the last
        // one is copied out under the lock and used without it.
        std::lock_guard lock(mutex);
        last = reports.back();
    }
    const auto line =
        std::find_if(last.recentLines.begin(), last.recentLines.end(), [](const std::string& l) {
            return l.find("Announce on LAN failed") != std::string::npos;
        });
    ASSERT_NE(line, last.recentLines.end());
    // Only the text around the brackets is fixed; the reason inside them is left open because it
    // comes from the system.
    EXPECT_TRUE(line->substr(10).starts_with("Announce on LAN failed ("));
    EXPECT_TRUE(line->ends_with("): start avahi-daemon, or enter the Image Source URL on the card"))
        << *line;
    // The listener's line stands first, so the share was up before the announcement failed.
    EXPECT_TRUE(
        last.recentLines.front().ends_with("share up on port " + std::to_string(last.port)));
    Client client(last.port);
    client.send(get("/vusk-volumes.json"));
    EXPECT_EQ(client.reply().code, 200);
    server.stop();
}

TEST_F(ShareServerTest, WholeImageGoesOutWithItsHeadersInOrder) {
    RunningShare share(library.path());
    Client client(share.port);
    client.send(get("/Games/Lode%20Runner.po"));
    const auto reply = client.reply();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two images of 143360 bytes.
    EXPECT_TRUE(reply.body == readFile(image));
    // The date changes from run to run, so the head is checked in two pieces, up to
    // "Last-Modified: " and from " GMT" on. Both are exact, which pins the order of the headers as
    // well as their values.
    const std::string expectedStart =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Accept-Ranges: bytes\r\nX-Vusk-Writable: 1\r\n"
        "X-Vusk-Poll: 5\r\nLast-Modified: ";
    EXPECT_EQ(reply.head.substr(0, expectedStart.size()), expectedStart);
    EXPECT_TRUE(reply.head.ends_with(" GMT\r\nContent-Length: 143360\r\n"
                                     "Connection: keep-alive\r\n\r\n"))
        << reply.head;
    const auto status = share.waitFor([](const auto& s) { return s.requests == 1; });
    EXPECT_EQ(status.bytesServed, ImageSize);
    EXPECT_TRUE(status.lastRead.contains("Games/Lode Runner.po"));
    // The log names the file without its folder and gives both ends of the range inclusively:
    // 143360 bytes are 0 to 143359. The key in lastRead is the decoded path within the library.
    EXPECT_EQ(status.recentLines.back().substr(10), "GET Lode Runner.po [0-143359]");
}

TEST_F(ShareServerTest, BlockReadsAreRangesThatLogNothing) {
    // The false makes this share read-only, which shows in the X-Vusk-Writable header as 0.
    RunningShare share(library.path(), false);
    Client client(share.port);
    // Both ends of a range count, so 512-1023 is 1023 - 512 + 1 = 512 bytes, the same piece that
    // substr(512, 512) takes from the file.
    client.send(get("/Games/Lode%20Runner.po", "Range: bytes=512-1023\r\n"));
    const auto reply = client.reply();
    EXPECT_EQ(reply.code, 206);
    EXPECT_EQ(reply.header("Content-Range"), "bytes 512-1023/143360");
    EXPECT_EQ(reply.header("X-Vusk-Writable"), "0");
    EXPECT_TRUE(reply.body == readFile(image).substr(512, 512));
    const auto status = share.waitFor([](const auto& s) { return s.requests == 1; });
    EXPECT_EQ(status.bytesServed, 512u);
    // A block read writes no log line but still stamps the image as read, so the time is the only
    // trace of which image it was.
    EXPECT_TRUE(status.lastRead.contains("Games/Lode Runner.po"));
    EXPECT_EQ(status.recentLines.size(), 1u); // only "share up"

    // An unsatisfiable range gets the bare 416 and the connection goes on.
    client.send(get("/Games/Lode%20Runner.po", "Range: bytes=143360-\r\n"));
    // The last byte is 143359, so a range that starts at 143360 holds nothing. The whole head is
    // compared: this reply carries no Content-Type and no Connection header.
    const auto refused = client.reply();
    EXPECT_EQ(refused.head, "HTTP/1.1 416 Range Not Satisfiable\r\n"
                            "Content-Range: bytes */143360\r\nContent-Length: 0\r\n\r\n");
    client.send(get("/Empty/nothing.po"));
    const auto empty = client.reply();
    EXPECT_EQ(empty.code, 200);
    EXPECT_EQ(empty.header("Content-Length"), "0");
    // An empty file has no byte 0, so even the smallest range is refused, with a total of 0.
    client.send(get("/Empty/nothing.po", "Range: bytes=0-0\r\n"));
    EXPECT_EQ(client.reply().header("Content-Range"), "bytes */0");
}

TEST_F(ShareServerTest, HeadAnswersTheHeadersAloneAndCountsNothing) {
    RunningShare share(library.path());
    Client client(share.port);
    client.send(get("/Games/Lode%20Runner.po"));
    const auto whole = client.reply();
    client.send("HEAD /Games/Lode%20Runner.po HTTP/1.1\r\nHost: share.test:8271\r\n\r\n");
    // The true tells the client that no body follows; the head still announces 143360 bytes, and
    // waiting for them would never end.
    const auto head = client.reply(true);
    EXPECT_EQ(head.head, whole.head);
    EXPECT_TRUE(client.quietFor(200ms)); // no body follows
    // HEAD does count as a request, giving 2, but adds nothing to bytesServed, which stays at the
    // one GET's 143360.
    const auto status = share.waitFor([](const auto& s) { return s.requests == 2; });
    EXPECT_EQ(status.bytesServed, ImageSize);
    // HEAD of the catalog's path falls to the file routes.
    client.send("HEAD /vusk-volumes.json HTTP/1.1\r\n\r\n");
    const auto missing = client.reply(true);
    EXPECT_EQ(missing.code, 404);
    // The length of the 404 body, "no such file" and its line end, 12 + 1 bytes, which HEAD
    // announces without sending.
    EXPECT_EQ(missing.header("Content-Length"), "13");
    EXPECT_TRUE(client.quietFor(200ms));
}

TEST_F(ShareServerTest, KeepAliveClosesOnlyWhenAsked) {
    RunningShare share(library.path());
    Client client(share.port);
    for (int i = 0; i < 3; ++i) {
        client.send(get("/vusk-volumes.json"));
        EXPECT_EQ(client.reply().header("Connection"), "keep-alive");
    }
    // The capital C checks that the option is matched without regard to case.
    client.send(get("/vusk-volumes.json", "Connection: Close\r\n"));
    EXPECT_EQ(client.reply().header("Connection"), "close");
    EXPECT_TRUE(client.closedByShare());
}

// A request made exactly total bytes long by a padding line after its request line.
std::string padded(const std::string& request, std::size_t total) {
    // Just past the request line's end, so the padding becomes the first header and the body, if
    // there is one, stays untouched at the end.
    const auto lineEnd = request.find("\r\n") + 2;
    const std::string pad = "X-Pad: ";
    // What is left after the request, the 7 bytes of "X-Pad: " and the line's own CR LF: a request
    // of 100 bytes padded to 900 gets 900 - 100 - 7 - 2 = 791 letters. The sizes are unsigned, so
    // total must be at least the request's size plus 9, or the result wraps to a huge number.
    const auto fill = total - request.size() - pad.size() - 2;
    auto out = request.substr(0, lineEnd) + pad + std::string(fill, 'p') + "\r\n" +
               request.substr(lineEnd);
    if (out.size() != total)
        throw std::logic_error("padding missed its length");
    return out;
}

// Requests sent in one write are answered one after the other, in order, whatever their sizes
// and wherever the share's reads of them end: the first read of a request takes 1 KiB, so a
// first request of 1,000 to 1,023 bytes leaves the start of the second in it and its rest in
// the socket. No part of a request is ever answered as a request of its own.
TEST_F(ShareServerTest, PipelinedRequestsAreAnsweredInOrderWhereverAReadEnds) {
    RunningShare share(library.path());
    const auto lode = patternBytes(ImageSize);
    const auto chop = patternBytes(1024);
    const std::string block(512, 'W');
    // Runs on over all rounds, as the share's count covers all of its connections.
    std::uint64_t answered = 0;
    for (const std::size_t firstSize : {900, 1000, 1023, 1024, 1025, 2000}) {
        SCOPED_TRACE(firstSize);
        // A new connection for each size, so that the first request starts at the beginning of a
        // read and not behind leftovers of the round before.
        Client client(share.port);
        // A read, then a block write followed at once by a read of what it wrote.
        client.send(padded(get("/Games/Lode%20Runner.po", "Range: bytes=512-1023\r\n"), firstSize) +
                    get("/Games/Arcade/Choplifter.po", "Range: bytes=100-199\r\n"));
        const auto first = client.reply();
        EXPECT_EQ(first.code, 206);
        EXPECT_TRUE(first.body == lode.substr(512, 512));
        const auto second = client.reply();
        EXPECT_EQ(second.code, 206);
        EXPECT_EQ(second.header("Content-Range"), "bytes 100-199/1024");
        EXPECT_TRUE(second.body == chop.substr(100, 100));

        // Writes start at 2948 for the smallest size, 2048 + 900, so they never reach bytes 512 to
        // 1023, which each round compares with the original pattern.
        const auto at = std::to_string(2048 + firstSize);
        // The padded size includes the 512 bytes of body, so the head alone is firstSize bytes
        // long and the body begins exactly where the read may end. The GET behind it must see the
        // finished write.
        client.send(
            padded(put("/Games/Lode%20Runner.po", block,
                       "bytes " + at + "-" + std::to_string(2048 + firstSize + 511) + "/143360"),
                   firstSize + block.size()) +
            get("/Games/Lode%20Runner.po",
                "Range: bytes=" + at + "-" + std::to_string(2048 + firstSize + 511) + "\r\n"));
        EXPECT_EQ(client.reply().code, 200);
        const auto written = client.reply();
        EXPECT_EQ(written.code, 206);
        EXPECT_EQ(written.body, block);
        // The connection goes on as after any request.
        client.send(get("/Empty/nothing.po"));
        EXPECT_EQ(client.reply().header("Content-Length"), "0");
        // Five requests a round: two reads, the write, the read of what it wrote, and the empty
        // file.
        answered += 5;
        // Nothing more may come: an extra reply would mean that a piece of a request had been
        // taken for a request.
        EXPECT_TRUE(client.quietFor(100ms));
        EXPECT_EQ(share.afterRequests(answered).requests, answered);
    }
    // The line of the round with size 1024: 2048 + 1024 = 3072, followed by the number of bytes
    // written.
    EXPECT_TRUE(containsLine(share.messages(), "PUT Lode Runner.po @3072 +512"));
    EXPECT_EQ(share.last().requests, answered);
}

// Many requests in one write, and the same requests in writes that end anywhere: every one is
// answered, in order, and a request asking to close ends the connection after its reply, the
// requests after it unanswered.
TEST_F(ShareServerTest, ManyPipelinedRequestsAreAllAnsweredInOrder) {
    RunningShare share(library.path());
    const auto lode = patternBytes(ImageSize);
    constexpr std::size_t Count = 400;
    std::string batch;
    for (std::size_t i = 0; i < Count; ++i) {
        // Spreads the starts over the image so that neighbouring replies differ. The remainder is
        // below 142848, so the last byte asked for is at most 142847 + 255 = 143102 and every
        // range is inside the file; request 144, for example, starts at 143568 - 142848 = 720.
        const auto start = (i * 997) % (ImageSize - 512);
        batch += get("/Games/Lode%20Runner.po", "Range: bytes=" + std::to_string(start) + "-" +
                                                    std::to_string(start + 255) + "\r\n");
    }
    // Works out each start by the same formula as the batch, so a reply out of order shows as
    // wrong bytes. An ASSERT in here leaves only the lambda, not the test.
    const auto answersAll = [&](Client& client) {
        for (std::size_t i = 0; i < Count; ++i) {
            const auto start = (i * 997) % (ImageSize - 512);
            const auto reply = client.reply();
            ASSERT_EQ(reply.code, 206) << i;
            ASSERT_TRUE(reply.body == lode.substr(start, 256)) << i;
        }
    };
    {
        Client client(share.port);
        client.send(batch);
        answersAll(client);
        EXPECT_TRUE(client.quietFor(100ms));
    }
    for (const std::size_t piece : {1, 7, 333, 1024, 4099}) {
        SCOPED_TRACE(piece);
        Client client(share.port);
        // The replies are read as they come, so that neither side waits for the other.
        auto sending = std::async(std::launch::async, [&] {
            // The last piece may be shorter, as substr stops at the end of the batch.
            for (std::size_t at = 0; at < batch.size(); at += piece)
                client.send(std::string_view(batch).substr(at, piece));
        });
        answersAll(client);
        // Waits for the sender to finish and passes on an exception it threw, before the
        // connection is checked for silence.
        sending.get();
        EXPECT_TRUE(client.quietFor(100ms));
    }
    // Six passes over the batch, one in a single write and five in pieces: 6 * 400 = 2400
    // requests.
    EXPECT_EQ(share.afterRequests(6 * Count).requests, 6 * Count);

    Client closing(share.port);
    closing.send(get("/Empty/nothing.po") + get("/Empty/nothing.po", "Connection: close\r\n") +
                 get("/Games/Lode%20Runner.po"));
    EXPECT_EQ(closing.reply().header("Connection"), "keep-alive");
    EXPECT_EQ(closing.reply().header("Connection"), "close");
    EXPECT_TRUE(closing.closedByShare());
    // Brings out any report still held back, so that last() is the final count. It must be 2402:
    // the request after the closing one is neither answered nor counted.
    share.server.flushStatus();
    EXPECT_EQ(share.last().requests, 6 * Count + 2);
}

TEST_F(ShareServerTest, HeadsAndBodiesArriveInPieces) {
    RunningShare share(library.path());
    Client client(share.port);
    // The head promises 4 bytes for offsets 4 to 7. They are sent below as "AB" and "CD" with a
    // pause between, so the share has to put the body together before it answers.
    const std::string request = "PUT /Games/Arcade/Choplifter.po HTTP/1.1\r\n"
                                "Content-Range: bytes 4-7/1024\r\nContent-Length: 4\r\n\r\n";
    for (char c : request) {
        client.send(std::string_view(&c, 1));
        std::this_thread::sleep_for(1ms);
    }
    client.send("AB");
    std::this_thread::sleep_for(20ms);
    client.send("CDextra"); // bytes past the body begin a request that never ends
    EXPECT_EQ(client.reply().code, 200);
    EXPECT_EQ(readFile(library.path() / "Games/Arcade/Choplifter.po").substr(4, 4), "ABCD");
    // The five bytes of "extra" stay an unfinished head and must bring no reply.
    EXPECT_TRUE(client.quietFor(200ms));
}

TEST_F(ShareServerTest, AHalfBodyOrAnEndlessHeadEndsTheConnection) {
    RunningShare share(library.path());
    // Taken before the bad connections, so the comparison at the end shows that they added no
    // line.
    auto expected = share.messages();
    {
        Client client(share.port);
        // Eight bytes are promised and four are sent before the sending side is shut. The file is
        // checked below to be unchanged, so half a body must not be written in part.
        client.send("PUT /Games/Arcade/Choplifter.po HTTP/1.1\r\nContent-Length: 8\r\n\r\nABCD");
        client.shutdownSending();
        EXPECT_TRUE(client.closedByShare());
    }
    {
        // A line without an end: read up to the head's limit, closed past it with no reply.
        Client client(share.port);
        // Exactly the limit is still accepted and waited on; the single byte after it is what ends
        // the connection.
        client.send(std::string(HttpRequest::headLimit, 'a'));
        EXPECT_TRUE(client.quietFor(200ms));
        client.send("a");
        EXPECT_TRUE(client.closedByShare());
    }
    EXPECT_TRUE(readFile(library.path() / "Games/Arcade/Choplifter.po") == patternBytes(1024));
    Client client(share.port);
    client.send(get("/vusk-volumes.json"));
    EXPECT_EQ(client.reply().code, 200);
    // Neither connection left a request in the count or a line in the log.
    EXPECT_EQ(share.afterRequests(1).requests, 1u);
    expected.push_back("catalog page 1");
    EXPECT_EQ(share.messages(), expected);
}

TEST_F(ShareServerTest, RoutesAnswerAndLogAsTheCardExpects) {
    RunningShare share(library.path());
    Client client(share.port);
    struct Row {
        std::string request;
        int code;
        std::string contentType;
        // Without a value the log is not checked for the row; it does not claim that nothing was
        // logged.
        std::optional<std::string> logLine;
    };
    // Page numbers that are empty, not digits or too large fall back to page 1, while 0, a leading
    // plus and a negative search page are taken as given. All rows share one connection, so the
    // 404 and 405 replies, even the one to a line that is no request, must leave it open.
    const std::vector<Row> rows = {
        {get("/vusk-volumes.json"), 200, "application/json", "catalog page 1"},
        {get("/vusk-volumes-.json"), 200, "application/json", "catalog page 1"},
        {get("/vusk-volumes-abc.json"), 200, "application/json", "catalog page 1"},
        {get("/vusk-volumes-99999999999999999999.json"), 200, "application/json", "catalog page 1"},
        {get("/vusk-volumes-0.json"), 200, "application/json", "catalog page 0"},
        {get("/vusk-volumes-+3.json"), 200, "application/json", "catalog page 3"},
        {get("/vusk-your-hub.json?i=x"), 200, "application/json", "your hub (disks)"},
        {get("/vusk-your-hub.json?i=a"), 200, "application/json", "your hub (audio)"},
        {get("/search?q=Lode&p=-2"), 200, "application/json", "search \"Lode\" p-2"},
        {get("/search?q=x&cat=Games&i=a"), 200, "application/json",
         "audio search \"x\" cat \"Games\" p1"},
        {get("/search?q=x&i=s&cat=Games"), 200, "application/json",
         "stations search \"x\" (none on a LAN share)"},
        {get("/vusk-audio-2.json"), 200, "application/json", "audio page 2"},
        {get("/vusk-pictures.json"), 200, "application/json", "pictures page 1"},
        {get("/vusk-local/vusk-hub.json"), 404, "text/plain", std::nullopt},
        {get("/vusk-local/search"), 404, "text/plain", std::nullopt},
        {get("/vusk-local/vusk-volumesX"), 404, "text/plain", std::nullopt},
        {get("/vusk-local/"), 404, "text/plain", std::nullopt},
        {get("/audio/x.pcm"), 404, "text/plain", std::nullopt},
        {get("/pictures/../x.shr"), 404, "text/plain", std::nullopt},
        {get("/../etc/passwd"), 404, "text/plain", std::nullopt},
        {get("/"), 200, "text/html; charset=utf-8", std::nullopt},
        {"POST / HTTP/1.1\r\n\r\n", 405, "text/plain", std::nullopt},
        {"DELETE /Games/Lode%20Runner.po HTTP/1.1\r\n\r\n", 405, "text/plain", std::nullopt},
        {"get /vusk-volumes.json HTTP/1.1\r\n\r\n", 405, "text/plain", std::nullopt},
        {"NONSENSE\r\n\r\n", 405, "text/plain", std::nullopt},
    };
    std::uint64_t requests = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        const auto before = share.reportCount();
        client.send(row.request);
        const auto reply = client.reply();
        ++requests;
        EXPECT_EQ(reply.code, row.code);
        EXPECT_EQ(reply.header("Content-Type"), row.contentType);
        // The header is expected on the JSON replies only, not on the HTML page or the errors.
        EXPECT_EQ(reply.header("Accept-Ranges").has_value(),
                  row.code == 200 && row.contentType == "application/json");
        if (row.code == 404) {
            EXPECT_EQ(reply.body, "no such file\n");
        }
        if (row.code == 405) {
            EXPECT_EQ(reply.body, "no\n");
        }
        const auto status =
            share.waitFor([&](const auto& s) { return s.requests == requests; }, before);
        // One report per request, after its route.
        EXPECT_EQ(share.reportCount(), before + 1);
        if (row.logLine) {
            EXPECT_EQ(status.recentLines.back().substr(10), *row.logLine);
        }
    }
}

TEST_F(ShareServerTest, CatalogAndHubDocumentsCarryTheBaseAddress) {
    RunningShare share(library.path());
    Client client(share.port);
    client.send(get("/vusk-volumes.json"));
    const auto page = client.reply();
    EXPECT_NE(page.body.find("\"http://share.test:8271/Games/Lode%20Runner.po\""),
              std::string::npos)
        << page.body;
    // The expected text is made by the share's own catalog with the Host value as base, so this
    // checks the route and its base address; the link itself is checked above.
    EXPECT_EQ(page.body,
              share.server.currentCatalog().pageJSON(1, "http://share.test:8271/", {}, 0));

    client.send("GET /vusk-volumes.json HTTP/1.1\r\n\r\n");
    const auto noHost = client.reply();
    // With no Host header the links fall back to this machine's LAN address and the share's real
    // port.
    const std::string base = "http://" + LanIP::primary() + ":" + std::to_string(share.port) + "/";
    EXPECT_NE(noHost.body.find(base + "Games/Lode%20Runner.po"), std::string::npos);

    client.send("GET /vusk-volumes.json HTTP/1.1\r\nHost:  \r\n\r\n");
    EXPECT_NE(client.reply().body.find("\"http:///Games/Lode%20Runner.po\""), std::string::npos);

    client.send(get("/vusk-your-hub.json"));
    const auto hub = client.reply();
    EXPECT_EQ(hub.body,
              YourHub::json(share.server.currentHub(), YourHub::Kind::disks, 2,
                            [](const std::string& cat) { return cat == "Games" ? 2 : 0; }));
    // Keeps the comparison above from passing on two documents that both lack the category.
    EXPECT_NE(hub.body.find("\"Games\""), std::string::npos);
}

// Any Host up to its bound goes into every link as the peer sent it, through the JSON string
// writer: the documents stay JSON whatever the value holds, and each link begins with the very
// value. The status page shows it as text, its controls written out.
TEST_F(ShareServerTest, AnyHostGoesIntoTheLinksAsSent) {
    library.write("Pictures/Lode Runner.shr", std::string(32712, '\x11')); // the disk's cover
    library.write("files/notes.txt", "hello");
    RunningShare share(library.path());
    const std::vector<std::string> hosts = {
        "share.test:8271",
        "10.0.0.2:",
        "a\"b",
        "<b>x</b>&amp;",
        "esc\x1b[2J",
        "share\u202Etset",
        "h\u00e9te.test:8271",
        "back\\slash\\u0041",
        "del\x7f\x01\u0085",
        "\"}], \"x\": [{\"",
        "\xff\xfe", // not UTF-8: read as the head is, each byte replaced
        std::string(HttpRequest::hostLimit, '"'),
    };
    // Goes through the text once, character by character, so the ampersands it writes are not
    // escaped again; one already in the host is, and "&amp;" becomes "&amp;amp;".
    const auto html = [](std::string_view text) {
        std::string out;
        for (char c : text)
            out += c == '&'   ? "&amp;"
                   : c == '<' ? "&lt;"
                   : c == '>' ? "&gt;"
                   : c == '"' ? "&quot;"
                              : std::string(1, c);
        return out;
    };
    Client client(share.port);
    for (const auto& host : hosts) {
        SCOPED_TRACE(Text::escapeControls(host));
        const auto base = "http://" + Text::fromUtf8Lossy(host) + "/";
        const auto fetch = [&](const std::string& path) {
            client.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
            const auto reply = client.reply();
            EXPECT_EQ(reply.code, 200);
            return reply.body;
        };
        // Every URL of a document, as a JSON reader reads it.
        const auto urls = [&](const std::string& path, const char* items, const char* key) {
            // Items without the key are skipped, since not every disk has a cover. A document
            // without the list itself makes at() throw and so fails the test.
            std::vector<std::string> out;
            const auto document = nlohmann::json::parse(fetch(path));
            for (const auto& item : document.at(items))
                if (item.contains(key))
                    out.push_back(item.at(key).get<std::string>());
            return out;
        };
        const std::vector<std::vector<std::string>> listed = {
            urls("/vusk-volumes.json", "volumes", "url"),
            urls("/vusk-volumes.json", "volumes", "cover"),
            urls("/search?q=Lode", "volumes", "url"),
            urls("/search?q=Lode", "volumes", "cover"),
            urls("/vusk-pictures.json", "tracks", "url"),
            urls("/files", "files", "url"),
        };
        for (const auto& links : listed) {
            // The loop below would pass on an empty list without checking a single link.
            ASSERT_FALSE(links.empty());
            for (const auto& link : links)
                EXPECT_TRUE(link.starts_with(base)) << Text::escapeControls(link);
        }
        EXPECT_NE(std::find(listed[0].begin(), listed[0].end(), base + "Games/Lode%20Runner.po"),
                  listed[0].end());
        // Only one image has a picture of its name, so there is one cover. The slash inside the
        // picture's path is sent as %2F, which keeps the path in one piece behind "pictures/".
        EXPECT_EQ(listed[1], std::vector{base + "pictures/Pictures%2FLode%20Runner.shr"});
        const auto page = fetch("/");
        // Controls are written out first and the result is then escaped for HTML, the same order
        // in which the expected text is built.
        EXPECT_NE(
            page.find("<code style=\"color:#fff\">" + html(Text::escapeControls(base)) + "</code>"),
            std::string::npos);
        for (const std::string raw : {"\x1b", "\x7f", "\u202E", "\u0085", "<b>"})
            EXPECT_EQ(page.find(raw), std::string::npos) << Text::escapeControls(raw);
    }
    // Only a Host longer than a host name and a port is refused, before anything is made.
    client.send("GET /vusk-volumes.json HTTP/1.1\r\nHost: " +
                std::string(HttpRequest::hostLimit + 1, 'h') + "\r\n\r\n");
    // One byte over the limit. The last host in the list is exactly at the limit and was accepted,
    // so the two together fix the boundary.
    const auto refused = client.reply();
    EXPECT_EQ(refused.code, 400);
    EXPECT_EQ(refused.header("Connection"), "close");
    EXPECT_TRUE(client.closedByShare());
}

TEST_F(ShareServerTest, SearchPagesPastTheEndListNothing) {
    RunningShare share(library.path());
    Client client(share.port);
    // The largest signed 64-bit number: multiplying it by a page size to find the first entry
    // would overflow.
    client.send(get("/search?q=lode&p=9223372036854775807"));
    const auto reply = client.reply();
    EXPECT_EQ(reply.code, 200);
    EXPECT_EQ(reply.body, share.server.currentCatalog().searchJSON("lode", 9223372036854775807,
                                                                   "http://share.test:8271/", {},
                                                                   std::nullopt, false));
}

TEST_F(ShareServerTest, HubChangesAndRescansAreLogged) {
    RunningShare share(library.path());
    HubConfig one;
    one.cats.push_back({"Games", std::nullopt});
    const auto before = share.reportCount();
    share.server.setHub(one);
    // Accepts whatever report comes next; the count taken before the change is what keeps an older
    // one from being used.
    auto status = share.waitFor([](const auto&) { return true; }, before);
    EXPECT_EQ(status.recentLines.back().substr(10), "your hub: 1 category");
    EXPECT_EQ(share.server.currentHub(), one);

    library.write("files/notes.txt", "hello");
    library.write("More/Another.po", patternBytes(512));
    const auto again = share.reportCount();
    // The two files just written are listed only after this scan.
    share.server.refresh(std::nullopt, std::nullopt);
    status = share.waitFor([](const auto&) { return true; }, again);
    // Three images: the two under Games and the new one. The empty image is left out.
    EXPECT_EQ(status.recentLines.back().substr(10),
              "rescan: 3 disk image(s), 0 track(s), 0 picture(s), 1 file(s)");
    EXPECT_EQ(status.files, 1);

    const auto last = share.reportCount(); // counted first: the report may come at once
    // Takes back the hub of one category that was set above, and the number in the log line
    // changes with it.
    share.server.setHub(std::nullopt);
    status = share.waitFor([](const auto&) { return true; }, last);
    EXPECT_EQ(status.recentLines.back().substr(10), "your hub: 2 categories");
}

TEST(ShareServerLog, KeepsTheLastTwoHundredLines) {
    TempFolder library;
    RunningShare share(library.path());
    Client client(share.port);
    // Asks for pages 2 to 206. With "share up" that makes 206 lines, so the oldest six go, that
    // line and pages 2 to 6, and page 7 is now the first of the 200 kept.
    for (int i = 0; i < 205; ++i) {
        client.send(get("/vusk-volumes-" + std::to_string(i + 2) + ".json"));
        client.reply();
    }
    const auto status = share.waitFor([](const auto& s) { return s.requests == 205; });
    ASSERT_EQ(status.recentLines.size(), ShareServer::maxLogLines);
    EXPECT_EQ(status.recentLines.front().substr(10), "catalog page 7");
    EXPECT_EQ(status.recentLines.back().substr(10), "catalog page 206");
    const auto& first = status.recentLines.front();
    // Fixes the stamp that the other tests cut off with substr(10): eight characters of time with
    // colons at 2 and 5, then two spaces.
    EXPECT_EQ(first[2], ':');
    EXPECT_EQ(first[5], ':');
    EXPECT_EQ(first.substr(8, 2), "  ");
}

TEST_F(ShareServerTest, IPv4AndIPv6PeersOnLoopbackAreServed) {
    RunningShare share(library.path());
    // Both address families reach the same share on the same port number, one connection after the
    // other.
    for (const char* address : {"127.0.0.1", "::1"}) {
        Client client(share.port, address);
        client.send(get("/vusk-volumes.json"));
        EXPECT_EQ(client.reply().code, 200) << address;
    }
}

} // namespace

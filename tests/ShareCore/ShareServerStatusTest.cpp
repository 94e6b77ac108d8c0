// The share's status as the window receives it: reports gathered into frames with nothing lost,
// read and write times kept only while they can light a row, log lines bounded and escaped,
// and a share that its last holder drops inside a report.

#include "server/ShareServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "ShareClient.h"
#include "TempFolder.h"
#include "common/Text.h"

using namespace vusk;
using namespace vusk::testing;
using namespace std::chrono_literals;

namespace {

static constexpr std::size_t ImageSize = 143360;

std::string rangeOf(int image) {
    return get("/Games/Game%20" + std::to_string(image) + ".po", "Range: bytes=512-1023\r\n");
}

std::string keyOf(int image) {
    return "Games/Game " + std::to_string(image) + ".po";
}

std::set<std::string> keys(const std::map<std::string, Date>& times) {
    std::set<std::string> out;
    for (const auto& [key, when] : times)
        out.insert(key);
    return out;
}

// The threads of this process, from the system's account of them.
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

class ShareServerStatus : public ::testing::Test {
protected:
    ShareServerStatus() {
        for (int i = 1; i <= 8; ++i)
            library.write(keyOf(i), patternBytes(ImageSize));
    }
    TempFolder library;
};

TEST_F(ShareServerStatus, ReportsComeAtMostOnceAFrameWithTheLastStateAlways) {
    RunningShare share(library.path());
    Client client(share.port);
    const auto before = share.reportCount();
    const auto began = std::chrono::steady_clock::now();
    constexpr int requests = 300;
    for (int i = 0; i < requests; ++i) {
        // Every other request logs its line, every other one is a block read.
        ask(client,
            i % 2 == 0 ? get("/vusk-volumes-" + std::to_string(i) + ".json") : rangeOf(1 + i % 8));
    }
    const auto last = share.waitFor([](const auto& s) { return s.requests == requests; }, before);
    const auto elapsed = std::chrono::steady_clock::now() - began;
    const auto reports = share.reportCount() - before;
    // However many requests came, a report a frame at most; never none after the last one.
    EXPECT_LE(reports, static_cast<std::size_t>(elapsed / ShareServer::statusInterval) + 2)
        << reports << " reports in " << (elapsed / 1ms) << " ms";
    EXPECT_GE(reports, 1u);
    EXPECT_EQ(last.bytesServed, requests / 2 * 512u);
    // Nothing is lost in between: every logged request's line is there, in order.
    ASSERT_EQ(last.recentLines.size(), 151u);
    EXPECT_EQ(last.recentLines[1].substr(10), "catalog page 0");
    EXPECT_EQ(last.recentLines.back().substr(10), "catalog page 298");
    EXPECT_EQ(share.server.status(), last);
    // Nothing changed since: no report follows.
    const auto count = share.reportCount();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(share.reportCount(), count);

    // The stop's report still arrives, and the share's state after it is what status() says.
    share.server.stop();
    const auto stopped = share.waitFor([](const auto& s) { return !s.running; });
    EXPECT_EQ(stopped.requests, static_cast<std::uint64_t>(requests));
    EXPECT_EQ(share.server.status(), stopped);
}

TEST_F(ShareServerStatus, ReadAndWriteTimesKeepOnlyTheRecentOnes) {
    {
        // At most so many items, the ones stamped last; an item read again is recent again.
        ShareServer::Limits limits;
        limits.activityKeys = 3;
        RunningShare share(library.path(), limits);
        Client client(share.port);
        for (const int image : {1, 2, 3, 4, 2, 5, 6, 2, 7})
            EXPECT_EQ(ask(client, rangeOf(image)).code, 206);
        const auto read = share.waitFor([](const auto& s) { return s.requests == 9; });
        EXPECT_EQ(keys(read.lastRead), (std::set<std::string>{keyOf(2), keyOf(6), keyOf(7)}));
        for (const int image : {3, 4, 5, 3}) {
            const auto write = ask(client, put("/Games/Game%20" + std::to_string(image) + ".po",
                                               std::string(512, 'w'), "bytes 0-511/143360"));
            EXPECT_EQ(write.code, 200);
        }
        const auto written = share.waitFor([](const auto& s) { return s.requests == 13; });
        EXPECT_EQ(keys(written.lastWrite), (std::set<std::string>{keyOf(3), keyOf(4), keyOf(5)}));
        EXPECT_EQ(keys(written.lastRead), keys(read.lastRead));
    }
    {
        // Times older than the window can show go with the next report.
        ShareServer::Limits limits;
        limits.activityKept = 200ms;
        RunningShare share(library.path(), limits);
        Client client(share.port);
        ask(client, rangeOf(1));
        ask(client, put("/Games/Game%202.po", std::string(512, 'w'), "bytes 0-511/143360"));
        const auto fresh = share.waitFor([](const auto& s) { return s.requests == 2; });
        EXPECT_EQ(keys(fresh.lastRead), std::set<std::string>{keyOf(1)});
        EXPECT_EQ(keys(fresh.lastWrite), std::set<std::string>{keyOf(2)});
        std::this_thread::sleep_for(400ms);
        ask(client, rangeOf(3));
        const auto later = share.waitFor([](const auto& s) { return s.requests == 3; });
        EXPECT_EQ(keys(later.lastRead), std::set<std::string>{keyOf(3)});
        EXPECT_TRUE(later.lastWrite.empty());
    }
}

TEST_F(ShareServerStatus, LogLinesAreBoundedAndEscaped) {
    RunningShare share(library.path());
    Client client(share.port);
    struct Case {
        std::string query; // as sent, percent-encoded
        std::string logged;
    };
    const Case cases[] = {
        // C1 controls (U+009B is a terminal's CSI), bidirectional overrides and isolates, a
        // back slash before an "n", and a C0 control, each written out.
        {"%C2%9B2J", "search \"\\x9b2J\" p1"},
        {"%C2%85%C2%9F%C2%A0", "search \"\\x85\\x9f\u00a0\" p1"},
        {"a%E2%80%AEcba", "search \"a\\u202ecba\" p1"},
        {"%E2%80%AA%E2%81%A6%E2%81%A9%E2%80%8F", "search \"\\u202a\\u2066\\u2069\u200f\" p1"},
        {"%5Cn%0A", "search \"\\\\n\\n\" p1"},
        {"caf%C3%A9", "search \"caf\u00e9\" p1"},
    };
    std::uint64_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ask(client, get("/search?q=" + c.query)).code, 200);
        EXPECT_EQ(share.lastMessage(++n), c.logged);
    }

    // A long query keeps the line's beginning and its end; the cut falls between characters.
    std::string query;
    // (The request line stays under the share's bound on request lines.)
    for (int i = 0; i < 1000; ++i)
        query += "%C3%A9x"; // "éx", three bytes
    EXPECT_EQ(ask(client, get("/search?q=" + query + "&p=2")).code, 200);
    const auto message = share.lastMessage(++n);
    EXPECT_LE(message.size(), ShareServer::maxLogMessage);
    EXPECT_GE(message.size(), ShareServer::maxLogMessage - 6);
    EXPECT_TRUE(message.starts_with("search \"\u00e9x\u00e9x")) << message;
    EXPECT_TRUE(message.ends_with("\u00e9x\u00e9x\" p2")) << message;
    EXPECT_NE(message.find("\u2026"), std::string::npos);
    EXPECT_TRUE(Text::isValidUtf8(message));
    // The card's block reads go on as before.
    EXPECT_EQ(ask(client, rangeOf(1)).code, 206);
}

TEST_F(ShareServerStatus, AShareDroppedInsideItsOwnReportEndsCleanly) {
    const auto threadsBefore = threadCount();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool dropped = false;
    std::uint16_t port = 0;
    {
        auto server =
            std::make_shared<ShareServer>(library.path(), true, false, "test", std::nullopt);
        // The report holds the server for a moment, as a caller that locks a weak reference
        // does; the test lets go of its own meanwhile, so the report's is the last.
        struct Sentinel {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Sentinel() {
                if (flag)
                    *flag = true;
            }
        };
        auto sentinel = std::make_shared<Sentinel>(Sentinel{gone});
        server->onStatus = [weak = std::weak_ptr<ShareServer>(server), sentinel, &mutex, &changed,
                            &holding, &dropped, &port](const ShareServer::Status& status) {
            std::unique_lock lock(mutex);
            if (status.running)
                port = status.port;
            changed.notify_all();
            if (status.requests == 0)
                return;
            auto held = weak.lock();
            if (!held)
                return;
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return dropped; });
            lock.unlock();
            // held goes here, the last reference: the share is destroyed on its own thread.
        };
        sentinel.reset();
        server->start(0);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, WaitLimit, [&] { return port != 0; }));
        }
        // A request makes the report that drops it, with a kept-alive connection open.
        std::optional<Client> client;
        client.emplace(port);
        EXPECT_EQ(ask(*client, rangeOf(1)).code, 206);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, WaitLimit, [&] { return holding; }));
        }
        server.reset();
        {
            std::lock_guard lock(mutex);
            dropped = true;
            changed.notify_all();
        }
        // The share closes the card's connection as it goes.
        EXPECT_TRUE(client->closedByShare(WaitLimit));
    }
    // The share was destroyed, its thread ended and its port is free again.
    for (auto waited = 0ms; (!*gone || threadCount() > threadsBefore) && waited < WaitLimit;
         waited += 10ms)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(*gone);
    EXPECT_LE(threadCount(), threadsBefore);
    RunningShare again(library.path(), true, std::nullopt, port);
    EXPECT_EQ(again.port, port);
}

} // namespace

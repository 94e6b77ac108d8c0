#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#include "LoopbackSupport.h"
#include "ModelTestSupport.h"
#include "model/FolderWatcher.h"

namespace vusk {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::waitFor;
using testing::waitForScans;

void drain() {
    ASSERT_TRUE(testing::drainMainThread());
}

// A running share whose timers run on a fake clock; statuses are handed to the model through
// the server's own callback.
class ModelTick : public ::testing::Test {
protected:
    void SetUp() override {
        temp.write("lib/Game.po", testing::bootableVolume(280, "GAME"));
        store.setValue("folder", (temp.path() / "lib").string());
        store.setValue("port", testing::freePort());
        // Not announced: the announcement's outcome reaches the log, and so brings a report of
        // the server's own, at a moment of the system's daemon's choosing.
        store.setValue("advertise", false);
        auto environment = testing::testEnvironment(store, &clock);
        environment.serverStarted = reports.hook();
        model = std::make_unique<ShareModel>(std::move(environment));
        ASSERT_TRUE(waitForScans(*model));
        model->start();
        ASSERT_TRUE(waitFor([&] { return model->share().sharing(); }));
        // The rescan that follows the start is the server's last report of its own.
        ASSERT_TRUE(waitFor([&] {
            for (const auto& line : model->share().logLines())
                if (line.find("rescan: ") != std::string::npos)
                    return true;
            return false;
        }));
        ASSERT_TRUE(waitForScans(*model));
        drain();
        report = reports.current();
        ASSERT_TRUE(report);
        // The tick and the reports move the lights through the share's own signal.
        QObject::connect(&model->share(), &ShareState::activityChanged, [this] { ++changes; });
    }

    void TearDown() override {
        model->stop();
        EXPECT_TRUE(waitForScans(*model));
    }

    void deliver(const std::map<std::string, Date>& reads,
                 const std::map<std::string, Date>& writes = {}) {
        ShareServer::Status status;
        status.running = true;
        status.lastRead = reads;
        status.lastWrite = writes;
        report(status);
        ASSERT_TRUE(testing::drainStatus());
    }

    testing::TempFolder temp;
    SettingsStore store = SettingsStore::inMemory();
    FakeClock clock;
    std::unique_ptr<ShareModel> model;
    testing::ServerReports reports;
    std::function<void(const ShareServer::Status&)> report;
    int changes = 0;
};

TEST_F(ModelTick, TickMovesTheClockOnlyWhileSomethingIsRecent) {
    const Date readAt = clock.now();
    deliver({{"Game.po", readAt}});
    EXPECT_EQ(model->share().now(), readAt);
    EXPECT_EQ(model->share().activityFor("Game.po"), ShareState::Activity::read);

    changes = 0;
    clock.advance(1s);
    EXPECT_EQ(model->share().now(), readAt + 1s);
    EXPECT_EQ(model->share().activityFor("Game.po"), ShareState::Activity::read);
    EXPECT_EQ(changes, 1);

    clock.advance(1s);
    EXPECT_EQ(model->share().now(), readAt + 2s);
    EXPECT_EQ(model->share().activityFor("Game.po"), ShareState::Activity::none);

    // Three seconds after the read nothing is recent: the clock and the views rest.
    clock.advance(1s);
    clock.advance(5s);
    EXPECT_EQ(model->share().now(), readAt + 2s);
    EXPECT_EQ(changes, 2);

    // After Stop the tick no longer fires.
    model->stop();
    deliver({});
    changes = 0;
    clock.advance(3s);
    EXPECT_EQ(changes, 0);
}

// The stopped server's last report still brings its counters and log, but no read or write
// time: no tick runs after Stop, so such a time would keep its light on for good.
TEST_F(ModelTick, NoLightStaysOnAfterStop) {
    deliver({{"Game.po", clock.now()}}, {{"Other.po", clock.now()}});
    EXPECT_EQ(model->share().activityFor("Game.po"), ShareState::Activity::read);
    model->stop();
    EXPECT_EQ(model->share().activityFor("Game.po"), ShareState::Activity::none);
    // The stopped server still sends its own last report from its thread, a frame later at
    // most; only a server's latest report is shown, so that one is let in before the next. It
    // changes nothing the model shows, so there is nothing to wait for but time.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(testing::drainStatus());

    ShareServer::Status last;
    last.running = false;
    last.requests = 7;
    last.recentLines = {"12:00:00  the last line"};
    last.lastRead = {{"Game.po", clock.now()}};
    last.lastWrite = {{"Other.po", clock.now()}};
    report(last);
    ASSERT_TRUE(testing::drainStatus());
    EXPECT_EQ(model->share().requests(), 7u);
    EXPECT_EQ(model->share().logLines(), last.recentLines);
    EXPECT_TRUE(model->share().lastRead().empty());
    EXPECT_TRUE(model->share().lastWrite().empty());
    EXPECT_EQ(model->share().activityFor("Game.po"), ShareState::Activity::none);
    EXPECT_EQ(model->share().activityFor("Other.po"), ShareState::Activity::none);
    clock.advance(50s);
    EXPECT_EQ(model->share().activityFor("Game.po"), ShareState::Activity::none);
}

TEST_F(ModelTick, LightsCompareWithTheModelsClock) {
    const Date now = clock.now();
    deliver({{"Game.po", now - 500ms},
             {"Old.po", now - 2s},
             {"audio/song.pcm", now - 1s},
             {"pictures/pic.shr", now},
             {"Later.po", now + 5s}},
            {{"Game.po", now - 500ms}, {"audio/song.pcm", now}});
    EXPECT_EQ(model->share().activityFor("Game.po"), ShareState::Activity::write);
    EXPECT_EQ(model->share().activityFor("Old.po"), ShareState::Activity::none);
    EXPECT_EQ(model->share().activityFor("Later.po"), ShareState::Activity::read);
    EXPECT_EQ(model->share().activityFor("Missing.po"), ShareState::Activity::none);
    EXPECT_EQ(model->share().activityForAudio("song.pcm"), ShareState::Activity::read);
    EXPECT_EQ(model->share().activityForPicture("pic.shr"), ShareState::Activity::read);
    EXPECT_EQ(model->share().activityForPicture("song.pcm"), ShareState::Activity::none);
}

TEST(ModelCopy, CopyPutsTheURLOnTheClipboardAndPulsesFromTheFirstCopy) {
    FakeClock clock;
    ShareModel model(testing::testEnvironment(SettingsStore::inMemory(), &clock));
    model.setPort(8300);
    model.copyURL();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), model.shareURL());
    EXPECT_TRUE(model.share().copiedPulse());
    clock.advance(500ms);
    model.copyURL();
    clock.advance(699ms);
    EXPECT_TRUE(model.share().copiedPulse());
    clock.advance(1ms);
    EXPECT_FALSE(model.share().copiedPulse());
    clock.advance(500ms);
    EXPECT_FALSE(model.share().copiedPulse());
}

TEST(ModelLog, LogKeepsTheLast200LinesStampedWithTheLocalTime) {
    FakeClock clock(std::chrono::system_clock::from_time_t(1700000000));
    ShareModel model(testing::testEnvironment(SettingsStore::inMemory(), &clock));
    const std::time_t at = 1700000000;
    std::tm local{};
    localtime_r(&at, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);

    for (int i = 1; i <= 201; ++i)
        model.appendLog("line " + std::to_string(i));
    ASSERT_EQ(model.share().logLines().size(), 200u);
    EXPECT_EQ(model.share().logLines().front(), std::string(stamp) + "  line 2");
    EXPECT_EQ(model.share().logLines().back(), std::string(stamp) + "  line 201");
}

// The first change after a quiet spell goes through at once; those within the window that
// follows are gathered into one delivery at its end.
TEST(ChangeGate, DeliversAtOnceThenOncePerWindow) {
    FakeClock clock;
    int deliveries = 0;
    ChangeGate gate(clock.clock(), 600ms, [&] { ++deliveries; });
    gate.note();
    EXPECT_EQ(deliveries, 1);
    gate.note();
    clock.advance(100ms);
    gate.note();
    gate.note();
    EXPECT_EQ(deliveries, 1);
    clock.advance(500ms);
    EXPECT_EQ(deliveries, 2);
    // The window that the gathered delivery opened closes quietly.
    clock.advance(600ms);
    EXPECT_EQ(deliveries, 2);
    gate.note();
    EXPECT_EQ(deliveries, 3);
    clock.advance(10s);
    EXPECT_EQ(deliveries, 3);
}

TEST(ChangeGate, WindowClosingAfterTheGateIsGoneDoesNothing) {
    FakeClock clock;
    int deliveries = 0;
    {
        ChangeGate gate(clock.clock(), 600ms, [&] { ++deliveries; });
        gate.note();
        gate.note();
    }
    clock.advance(1s);
    EXPECT_EQ(deliveries, 1);
}

class FolderWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp.write("lib/Games/Game.po", std::string(819200, 'x'));
        temp.write("lib/files/notes.txt", "x");
        watcher = FolderWatcher::make(
            temp.path() / "lib", clock.clock(),
            [this](const std::string& path, Date) {
                asked.push_back(path);
                return ownWrites.count(path) > 0;
            },
            [this] { ++deliveries; });
        ASSERT_TRUE(watcher);
    }

    std::string at(const std::string& relative) const {
        return (temp.path() / "lib" / relative).string();
    }

    // Waits for the n-th delivery, letting the fake clock run so that files changed are judged
    // and windows close.
    bool delivered(int n) {
        return waitFor([&] {
            clock.advance(FolderWatcher::settle);
            return deliveries >= n;
        });
    }

    // Waits until the watcher has judged a change to the file.
    bool judged(const std::string& relative) {
        return waitFor([&] {
            clock.advance(FolderWatcher::settle);
            return std::find(asked.begin(), asked.end(), at(relative)) != asked.end();
        });
    }

    // Lets the window that the last delivery opened pass.
    void quiet() { clock.advance(FolderWatcher::latency); }

    testing::TempFolder temp;
    FakeClock clock;
    std::set<std::string> ownWrites;
    std::vector<std::string> asked;
    int deliveries = 0;
    std::unique_ptr<FolderWatcher> watcher;
};

TEST_F(FolderWatcherTest, WatchesTheFolderAndTheFoldersBelowIt) {
    EXPECT_EQ(watcher->watchedFolders(), 3u); // the library, Games and files
    temp.write("lib/Games/New.po", "image");
    ASSERT_TRUE(delivered(1));
    quiet();

    // A folder that appears is watched from then on.
    std::filesystem::create_directories(temp.path() / "lib/Later/Deeper");
    ASSERT_TRUE(delivered(2));
    quiet();
    ASSERT_TRUE(waitFor([&] { return watcher->watchedFolders() == 5u; }));
    temp.write("lib/Later/Deeper/Tune.mp3", "sound");
    ASSERT_TRUE(delivered(3));
    quiet();

    std::filesystem::remove(temp.path() / "lib/Games/New.po");
    ASSERT_TRUE(delivered(4));
}

// What other programs do to files the library knows: each is one delivery.
TEST_F(FolderWatcherTest, OtherProgramsChangesToKnownFilesAreChanges) {
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"an 800 KB image rewritten as a 140 KB one",
         [&] {
             temp.write("lib/Games/Game.po", std::string(143360, 'y'));
         }},
        {"the image's dates set back (touch -d)",
         [&] {
             const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, at("Games/Game.po").c_str(), times, 0), 0);
         }},
        {"the image's modification date alone set back (touch -m -d)",
         [&] {
             std::filesystem::last_write_time(at("Games/Game.po"),
                                              std::filesystem::file_time_type::clock::now() -
                                                  std::chrono::hours(24 * 400));
         }},
        {"a document put into the top-level files folder",
         [&] {
             temp.write("lib/files/letter.txt", "Dear card");
         }},
        {"a document in files rewritten",
         [&] {
             temp.write("lib/files/notes.txt", "longer");
         }},
        {"an image made read-only",
         [&] {
             std::filesystem::permissions(at("Games/Game.po"), std::filesystem::perms::owner_read,
                                          std::filesystem::perm_options::replace);
         }},
    };
    int expected = 0;
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        ASSERT_TRUE(delivered(++expected));
        quiet();
        clock.advance(1s);
        EXPECT_EQ(deliveries, expected);
    }
}

// The share's own writes (the owner names them), hidden files and a folder's own dates are no
// change; the watcher still sees what follows.
TEST_F(FolderWatcherTest, TheSharesOwnWritesAndHiddenFilesAreNoChange) {
    ownWrites = {at("Games/Game.po"), at("files/upload.txt")};
    temp.write("lib/Games/Game.po", std::string(819200, 'z'));
    ASSERT_TRUE(judged("Games/Game.po"));
    temp.write("lib/files/upload.txt", "from the card");
    ASSERT_TRUE(judged("files/upload.txt"));
    temp.write("lib/.hidden", "x");
    temp.write("lib/Games/.DS_Store", "x");
    std::filesystem::last_write_time(temp.path() / "lib/Games",
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(1));
    // Whatever inotify had to say has been read and judged by then.
    QTest::qWait(300);
    clock.advance(1s);
    EXPECT_EQ(deliveries, 0);

    temp.write("lib/Second.po", "x");
    ASSERT_TRUE(delivered(1));
    clock.advance(10s);
    EXPECT_EQ(deliveries, 1);
}

// Writes that come faster than the window gives one delivery at once and one at its end.
TEST_F(FolderWatcherTest, ABurstOfOtherWritesIsGathered) {
    for (int i = 0; i < 20; ++i)
        temp.write("lib/Games/Game.po", std::string(1024 + i, 'b'));
    ASSERT_TRUE(delivered(1));
    QTest::qWait(300);
    clock.advance(FolderWatcher::latency * 2);
    EXPECT_LE(deliveries, 2);
}

// The share makes the "files" folder, writes a part file, moves it to its document's name and
// removes part files: all judged against what the share reports. Another program removing a
// document is a change at once, also right after the share wrote it.
TEST_F(FolderWatcherTest, APartFileThatGoesIsJudgedAnyOtherFileThatGoesIsAChange) {
    const std::string part = "files/doc.txt.0123456789abcdef.part";
    ownWrites = {at(part), at("files/doc.txt"), at("files/notes.txt"), at("Made")};
    temp.write("lib/" + part, "whole");
    ASSERT_TRUE(judged(part));
    std::filesystem::rename(at(part), at("files/doc.txt"));
    ASSERT_TRUE(judged("files/doc.txt"));
    temp.write("lib/" + part, "again");
    std::filesystem::remove(at(part));
    std::filesystem::create_directory(at("Made"));
    ASSERT_TRUE(judged("Made"));
    QTest::qWait(300);
    clock.advance(1s);
    EXPECT_EQ(deliveries, 0);

    std::filesystem::remove(at("files/notes.txt"));
    ASSERT_TRUE(delivered(1));
    quiet();
    std::filesystem::create_directory(at("Other"));
    ASSERT_TRUE(delivered(2));
}

// With the share's reports to wait for, a change is judged once the report asked for after it
// was seen has come, however late, and by that report alone: a change seen meanwhile waits for
// the next.
TEST_F(FolderWatcherTest, AChangeWaitsForTheReportAskedForAfterIt) {
    std::vector<std::function<void()>> reports;
    auto watches = FolderWatcher::arm(temp.path() / "lib");
    ASSERT_TRUE(watches);
    watcher = FolderWatcher::make(
        std::move(*watches), clock.clock(),
        [this](const std::string& path, Date) {
            asked.push_back(path);
            return ownWrites.count(path) > 0;
        },
        [this] { ++deliveries; },
        [&reports](std::function<void()> judge) { reports.push_back(std::move(judge)); });
    ASSERT_TRUE(watcher);
    ownWrites = {at("files/notes.txt")};
    temp.write("lib/files/notes.txt", "from the card");
    ASSERT_TRUE(waitFor([&] { return reports.size() == 1; }));
    clock.advance(10s);
    temp.write("lib/Games/Game.po", std::string(143360, 'o'));
    QTest::qWait(300);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(reports.size(), 1u);

    // A judgement may ask for the next report at once: each is called from a copy.
    auto answer = [&reports](std::size_t i) {
        const auto judge = reports[i];
        judge();
    };
    answer(0);
    EXPECT_EQ(asked, std::vector<std::string>{at("files/notes.txt")});
    EXPECT_EQ(deliveries, 0);
    // The image's events may come in more than one read: each asks for a report of its own.
    std::size_t answered = 1;
    ASSERT_TRUE(waitFor([&] {
        if (answered < reports.size())
            answer(answered++);
        return std::find(asked.begin(), asked.end(), at("Games/Game.po")) != asked.end();
    }));
    EXPECT_EQ(deliveries, 1);
    watcher.reset(); // before the reports it was handed
}

TEST(FolderWatcher, MissingFolderGivesNoWatcher) {
    testing::TempFolder temp;
    FakeClock clock;
    EXPECT_FALSE(FolderWatcher::make(temp.path() / "missing", clock.clock(), nullptr, [] {}));
}

} // namespace
} // namespace vusk

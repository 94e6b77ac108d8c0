#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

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
        model = std::make_unique<ShareModel>(testing::testEnvironment(store, &clock));
        ASSERT_TRUE(waitForScans(*model));
        model->start();
        ASSERT_TRUE(waitFor([&] { return model->sharing(); }));
        // The rescan that follows the start is the server's last report of its own.
        ASSERT_TRUE(waitFor([&] {
            for (const auto& line : model->logLines())
                if (line.find("rescan: ") != std::string::npos)
                    return true;
            return false;
        }));
        ASSERT_TRUE(waitForScans(*model));
        drain();
        report = model->server()->onStatus;
        QObject::connect(model.get(), &ShareModel::changed, [this] { ++changes; });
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
        drain();
    }

    testing::TempFolder temp;
    SettingsStore store = SettingsStore::inMemory();
    FakeClock clock;
    std::unique_ptr<ShareModel> model;
    std::function<void(const ShareServer::Status&)> report;
    int changes = 0;
};

TEST_F(ModelTick, TickMovesTheClockOnlyWhileSomethingIsRecent) {
    const Date readAt = clock.now();
    deliver({{"Game.po", readAt}});
    EXPECT_EQ(model->now(), readAt);
    EXPECT_EQ(model->activityForDisk("Game.po"), ShareModel::Activity::read);

    changes = 0;
    clock.advance(1s);
    EXPECT_EQ(model->now(), readAt + 1s);
    EXPECT_EQ(model->activityForDisk("Game.po"), ShareModel::Activity::read);
    EXPECT_EQ(changes, 1);

    clock.advance(1s);
    EXPECT_EQ(model->now(), readAt + 2s);
    EXPECT_EQ(model->activityForDisk("Game.po"), ShareModel::Activity::none);

    // Three seconds after the read nothing is recent: the clock and the views rest.
    clock.advance(1s);
    clock.advance(5s);
    EXPECT_EQ(model->now(), readAt + 2s);
    EXPECT_EQ(changes, 2);

    // After Stop the tick no longer fires.
    model->stop();
    deliver({});
    changes = 0;
    clock.advance(3s);
    EXPECT_EQ(changes, 0);
}

TEST_F(ModelTick, LightsCompareWithTheModelsClock) {
    const Date now = clock.now();
    deliver({{"Game.po", now - 500ms},
             {"Old.po", now - 2s},
             {"audio/song.pcm", now - 1s},
             {"pictures/pic.shr", now},
             {"Later.po", now + 5s}},
            {{"Game.po", now - 500ms}, {"audio/song.pcm", now}});
    EXPECT_EQ(model->activityForDisk("Game.po"), ShareModel::Activity::write);
    EXPECT_EQ(model->activityForDisk("Old.po"), ShareModel::Activity::none);
    EXPECT_EQ(model->activityForDisk("Later.po"), ShareModel::Activity::read);
    EXPECT_EQ(model->activityForDisk("Missing.po"), ShareModel::Activity::none);
    EXPECT_EQ(model->activityForAudio("song.pcm"), ShareModel::Activity::read);
    EXPECT_EQ(model->activityForPicture("pic.shr"), ShareModel::Activity::read);
    EXPECT_EQ(model->activityForPicture("song.pcm"), ShareModel::Activity::none);
}

TEST(ModelCopy, CopyPutsTheURLOnTheClipboardAndPulsesFromTheFirstCopy) {
    FakeClock clock;
    ShareModel model(testing::testEnvironment(SettingsStore::inMemory(), &clock));
    model.setPort(8300);
    model.copyURL();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), model.shareURL());
    EXPECT_TRUE(model.copiedPulse());
    clock.advance(500ms);
    model.copyURL();
    clock.advance(699ms);
    EXPECT_TRUE(model.copiedPulse());
    clock.advance(1ms);
    EXPECT_FALSE(model.copiedPulse());
    clock.advance(500ms);
    EXPECT_FALSE(model.copiedPulse());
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
    ASSERT_EQ(model.logLines().size(), 200u);
    EXPECT_EQ(model.logLines().front(), std::string(stamp) + "  line 2");
    EXPECT_EQ(model.logLines().back(), std::string(stamp) + "  line 201");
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
        temp.write("lib/Games/Game.po", "image");
        watcher = FolderWatcher::make(
            temp.path() / "lib", clock.clock(),
            [this](const std::string& path) {
                asked.push_back(path);
                return path == (temp.path() / "lib/Games/Game.po").string();
            },
            [this] { ++deliveries; });
        ASSERT_TRUE(watcher);
    }

    // Lets the window that the last delivery opened pass.
    void quiet() { clock.advance(FolderWatcher::latency); }

    testing::TempFolder temp;
    FakeClock clock;
    std::vector<std::string> asked;
    int deliveries = 0;
    std::unique_ptr<FolderWatcher> watcher;
};

TEST_F(FolderWatcherTest, WatchesTheFolderAndTheFoldersBelowIt) {
    EXPECT_EQ(watcher->watchedFolders(), 2u);
    temp.write("lib/Games/New.po", "image");
    ASSERT_TRUE(waitFor([&] { return deliveries == 1; }));
    quiet();

    // A folder that appears is watched from then on.
    std::filesystem::create_directories(temp.path() / "lib/Later/Deeper");
    ASSERT_TRUE(waitFor([&] { return deliveries == 2; }));
    quiet();
    ASSERT_TRUE(waitFor([&] { return watcher->watchedFolders() == 4u; }));
    temp.write("lib/Later/Deeper/Tune.mp3", "sound");
    ASSERT_TRUE(waitFor([&] { return deliveries == 3; }));
    quiet();

    std::filesystem::remove(temp.path() / "lib/Games/New.po");
    ASSERT_TRUE(waitFor([&] { return deliveries == 4; }));
}

TEST_F(FolderWatcherTest, WritesIntoKnownImagesAndHiddenOrUploadedFilesAreNoChange) {
    temp.write("lib/Games/Game.po", "written by the card");
    ASSERT_TRUE(waitFor([&] { return !asked.empty(); }));
    EXPECT_EQ(asked.back(), (temp.path() / "lib/Games/Game.po").string());
    EXPECT_EQ(deliveries, 0);

    // The card's uploads and hidden files are not part of the library.
    std::filesystem::create_directories(temp.path() / "lib/files");
    temp.write("lib/.hidden", "x");
    temp.write("lib/Games/.DS_Store", "x");
    temp.write("lib/Marker.po", "x");
    ASSERT_TRUE(waitFor([&] { return deliveries == 1; }));
    EXPECT_EQ(watcher->watchedFolders(), 2u);
    quiet();
    temp.write("lib/files/upload.txt", "x");
    temp.write("lib/Second.po", "x");
    ASSERT_TRUE(waitFor([&] { return deliveries == 2; }));
    clock.advance(10s);
    EXPECT_EQ(deliveries, 2);
}

TEST(FolderWatcher, MissingFolderGivesNoWatcher) {
    testing::TempFolder temp;
    FakeClock clock;
    EXPECT_FALSE(FolderWatcher::make(temp.path() / "missing", clock.clock(), nullptr, [] {}));
}

} // namespace
} // namespace vusk

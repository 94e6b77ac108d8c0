/*
 * Checks what the model does with files and commands on the user's behalf: dated copies of an
 * image, a copied command that expires, a recheck of the converters, and paths turned into URIs.
 * The copy tests share a fixture that queues readings for the model's clock and then asks for a
 * snapshot, so names built from the time can be predicted. The remaining tests build their own
 * model or need none.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include <sys/resource.h>

#include "ModelTestSupport.h"
#include "model/FileManager.h"

namespace vusk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A local date and time as the model's clock gives it.
Date localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // The C structure counts years from 1900 and months from 0, so March 2024 is stored as 124 and
    // 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value leaves it to mktime to find out whether daylight saving applies on that
    // date; a fixed 0 would put summer times an hour off.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Lists one folder without its subfolders. A set makes the comparison independent of the order in
// which the file system returns entries.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Reads of the clock take the times queued, one each, and then keep the last.
struct SteppingClock {
    // Shared with the clock handed to the model, so times queued after the model was built still
    // reach it.
    std::shared_ptr<std::deque<Date>> times = std::make_shared<std::deque<Date>>();
    testing::FakeClock deferred;

    // Replaces just the reading of the time and keeps the rest of the fake clock. The original
    // reading is captured before it is overwritten and serves while nothing is queued.
    ModelClock clock() const {
        ModelClock c = deferred.clock();
        c.now = [times = times, base = c.now] {
            if (times->empty())
                return base();
            // Copied before the pop, which destroys the element at the front. With 14:05:59 and
            // 14:06:00 queued, the first read gives the former and all later reads the latter.
            const Date next = times->front();
            if (times->size() > 1)
                times->pop_front();
            return next;
        };
        return c;
    }
};

class DatedCopy : public ::testing::Test {
protected:
    // The stepping clock goes into the environment before the model takes it over. The image is
    // described by hand, so no scan is needed.
    void SetUp() override {
        ShareModel::Environment env = testing::testEnvironment(store);
        env.clock = clock.clock();
        model = std::make_unique<ShareModel>(std::move(env));
        source = temp.write("Games/Game.po", std::string(4096, 'g'));
        image.url = source;
        image.folder = "Games";
        image.fileName = "Game.po";
        image.displayName = "Game";
    }

    // Replaces whatever is left in the queue, including the last time kept from an earlier call.
    // The result is empty when the copy fails.
    std::optional<fs::path> copyAt(std::initializer_list<Date> times) {
        *clock.times = times;
        return model->snapshot(image);
    }

    testing::TempFolder temp;
    SettingsStore store = SettingsStore::inMemory();
    SteppingClock clock;
    std::unique_ptr<ShareModel> model;
    fs::path source;
    DiskImage image;
};

// The readings are 14:05:10, 14:05:30 and 14:05:50. Names carry no seconds, so the second and
// third collide with the copies before them and get -2 and -3.
TEST_F(DatedCopy, NamesCountUpWithinOneMinute) {
    const Date at = localTime(2024, 3, 2, 14, 5, 10);
    struct Case {
        Date when;
        std::string name;
    };
    const std::vector<Case> cases{
        {at, "Game 2024-03-02 1405.po"},
        {at + 20s, "Game 2024-03-02 1405-2.po"},
        {at + 40s, "Game 2024-03-02 1405-3.po"},
    };
    // The cases build on one another: each copy stays in the folder, so their order matters.
    for (const auto& c : cases) {
        const auto copy = copyAt({c.when});
        ASSERT_TRUE(copy);
        EXPECT_EQ(*copy, temp.path() / "Games" / c.name);
        EXPECT_EQ(testing::readFile(*copy), testing::readFile(source));
    }
    EXPECT_FALSE(model->share().lastError());
}

// The time is read anew for each candidate name. At 14:05:59 the name for 1405 is taken; the next
// try reads 14:06:00 but keeps its number, giving 1406-2 although plain 1406 is free.
TEST_F(DatedCopy, AMinuteBoundaryBetweenCandidatesGivesTheLaterMinuteWithItsNumber) {
    temp.write("Games/Game 2024-03-02 1405.po", "taken");
    const auto copy = copyAt({localTime(2024, 3, 2, 14, 5, 59), localTime(2024, 3, 2, 14, 6, 0)});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->filename(), "Game 2024-03-02 1406-2.po");
    EXPECT_FALSE(fs::exists(temp.path() / "Games" / "Game 2024-03-02 1406.po"));
    // The file in the way must keep its content: a taken name is passed over, not overwritten.
    EXPECT_EQ(testing::readFile(temp.path() / "Games" / "Game 2024-03-02 1405.po"), "taken");
}

// The error stays with the model until a later copy works, and the failed attempt must not leave
// an empty file under the dated name.
TEST_F(DatedCopy, AFailedCopyReportsWhyAndASuccessClearsIt) {
    fs::remove(source);
    EXPECT_FALSE(copyAt({localTime(2024, 3, 2, 14, 5, 0)}));
    EXPECT_EQ(model->share().lastError(), "Snapshot failed: No such file or directory");
    EXPECT_EQ(namesIn(temp.path() / "Games"), std::set<std::string>{});

    temp.write("Games/Game.po", "back");
    EXPECT_TRUE(copyAt({localTime(2024, 3, 2, 14, 5, 0)}));
    EXPECT_FALSE(model->share().lastError());
}

TEST_F(DatedCopy, ACopyCutOffHalfWayLeavesNoFileBehind) {
    // The system refuses to let the process write a file past 64 KiB: the copy of a 256 KiB
    // image stops a quarter of the way in.
    source = temp.write("Games/Game.po", std::string(256 * 1024, 'x'));
    // Going past the limit raises this signal, which by default ends the process. When it is
    // ignored, the write fails with an error instead, which the copy can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Lowers the soft limit and keeps the hard one, so an ordinary process may raise it again
    // afterwards.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto copy = copyAt({localTime(2024, 3, 2, 14, 5, 0)});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler belong to the whole process, so both are put back before the first check
    // on the result.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(copy);
    EXPECT_EQ(model->share().lastError(), "Snapshot failed: File too large");
    // The source alone remains: the 64 KiB already written under the dated name have been removed.
    EXPECT_EQ(namesIn(temp.path() / "Games"), std::set<std::string>{"Game.po"});
}

TEST(CopyCommand, CopiedCommandLastsItsTimeUnlessAnotherFollows) {
    testing::FakeClock clock;
    SettingsStore store = SettingsStore::inMemory();
    ShareModel model(testing::testEnvironment(store, &clock));

    model.copyCommand("sudo apt-get install ffmpeg");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo apt-get install ffmpeg");
    EXPECT_EQ(model.conversionState().copiedCommand(), "sudo apt-get install ffmpeg");
    // The two resets fall due at 1200 and 1700 ms, counted from the first copy.
    clock.advance(500ms);
    model.copyCommand("sudo apt-get install python3-numpy python3-pil");
    clock.advance(700ms); // the first copy's reset leaves the second alone
    EXPECT_EQ(model.conversionState().copiedCommand(),
              "sudo apt-get install python3-numpy python3-pil");
    clock.advance(499ms);
    EXPECT_EQ(model.conversionState().copiedCommand(),
              "sudo apt-get install python3-numpy python3-pil");
    clock.advance(1ms);
    EXPECT_EQ(model.conversionState().copiedCommand(), "");

    // The same command twice: the first copy's reset ends it.
    model.copyCommand("x");
    clock.advance(500ms);
    model.copyCommand("x");
    clock.advance(700ms);
    EXPECT_EQ(model.conversionState().copiedCommand(), "");
}

// Rechecks twice, first with no folder and then with one, to show that the search runs both times
// while a scan depends on the folder.
TEST(RecheckTools, ProbesAndRescansAChosenLibraryOnly) {
    testing::TempFolder temp;
    SettingsStore store = SettingsStore::inMemory();
    // The search runs on a worker thread.
    auto probes = std::make_shared<std::atomic<int>>(0);
    ShareModel::Environment env = testing::testEnvironment(store);
    env.probeTools = [probes] {
        ++*probes;
        return testing::readyTools();
    };
    ShareModel model(std::move(env));
    ASSERT_TRUE(testing::waitFor([&] { return model.conversionState().probed(); }));
    // Taken once the launch's search is in, so that search is not counted among the rechecks.
    const int atStart = *probes;
    model.recheckConversionTools();
    ASSERT_TRUE(testing::waitFor([&] { return *probes == atStart + 1; }));
    EXPECT_FALSE(model.scanning());

    temp.write("lib/Game.po", testing::bootableVolume(280, "GAME"));
    model.setFolderPath((temp.path() / "lib").string());
    model.recheckConversionTools();
    // The rescan follows the search, whose result comes back to the main thread.
    ASSERT_TRUE(testing::waitFor([&] { return model.library().images().size() == 1; }));
    // One search for each recheck; choosing the folder adds none.
    EXPECT_EQ(*probes, atStart + 2);
}

// Spaces become %20, and # becomes %23, since it would otherwise begin a fragment and cut the path
// short. Letters outside ASCII are encoded byte by byte from UTF-8, so é gives %C3%A9, while ; & $
// and parentheses may stand as they are.
TEST(FileManagerUri, PathsTravelAsEncodedFileUris) {
    struct Case {
        std::string path;
        QString uri;
    };
    const std::vector<Case> cases{
        {"/library/Game.po", "file:///library/Game.po"},
        {"/library/My Games/Game 2024-03-02 1405.po",
         "file:///library/My%20Games/Game%202024-03-02%201405.po"},
        // Characters that a shell or a URI would read otherwise stay part of the name.
        {"/library/a;b&c/#1 $(x).po", "file:///library/a;b&c/%231%20$(x).po"},
        {"/library/Caf\xc3\xa9.po", "file:///library/Caf%C3%A9.po"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileManager::uriOf(c.path), c.uri) << c.path;
}

} // namespace
} // namespace vusk

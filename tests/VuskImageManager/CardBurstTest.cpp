#include "LoopbackSupport.h"
#include "ModelTestSupport.h"
#include "ViewTestSupport.h"

#include "ShareClient.h"
#include "app/MainWindow.h"
#include "model/StatusSlot.h"
#include "views/ContentView.h"
#include "views/library/LibraryBody.h"
#include "views/library/LibraryTable.h"
#include "views/log/LogPane.h"
#include "views/status/StatusStrip.h"

#include <QListView>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace vusk {
namespace {

using Activity = ShareState::Activity;

ShareServer::Status reportOf(std::uint64_t requests, std::size_t lines = 3) {
    ShareServer::Status status;
    status.running = true;
    status.requests = requests;
    status.bytesServed = requests * 512;
    for (std::size_t i = 0; i < lines; ++i)
        status.recentLines.push_back("12:00:00  line " + std::to_string(requests + i));
    return status;
}

// The slot keeps the latest report of each server and asks for one hop until it is taken.
TEST(StatusSlot, KeepsTheLatestReportOfEachServerAndAsksForOneHop) {
    StatusSlot slot;
    EXPECT_FALSE(slot.waiting());
    EXPECT_TRUE(slot.put(1, reportOf(1)));
    EXPECT_TRUE(slot.waiting());
    for (std::uint64_t n = 2; n <= 50; ++n)
        EXPECT_FALSE(slot.put(1, reportOf(n))) << n;
    EXPECT_FALSE(slot.put(2, reportOf(7)));

    auto taken = slot.take();
    EXPECT_FALSE(slot.waiting());
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken.at(1), reportOf(50));
    EXPECT_EQ(taken.at(2), reportOf(7));
    EXPECT_TRUE(slot.take().empty());

    // After a take the next report asks for a hop again.
    EXPECT_TRUE(slot.put(2, reportOf(8)));
    EXPECT_EQ(slot.take().at(2), reportOf(8));
}

// Reports put from another thread while the main thread takes: whatever was taken along the way,
// the last take holds the last report, and no report is taken twice.
TEST(StatusSlot, ATakeWhileAThreadReportsEndsOnTheLastReport) {
    StatusSlot slot;
    constexpr std::uint64_t reports = 5000;
    std::atomic<bool> done = false;
    std::thread server([&] {
        for (std::uint64_t n = 1; n <= reports; ++n)
            slot.put(1, reportOf(n, 1));
        done = true;
    });
    std::uint64_t last = 0;
    for (;;) {
        const bool finished = done;
        for (const auto& [serial, status] : slot.take()) {
            EXPECT_EQ(serial, 1u);
            EXPECT_GT(status.requests, last);
            last = status.requests;
        }
        if (finished)
            break;
    }
    server.join();
    for (const auto& [serial, status] : slot.take())
        last = status.requests;
    EXPECT_EQ(last, reports);
}

// The log follows the server's window of lines by what it lost at its start and gained at its
// end; a log that is no continuation of the shown one replaces it whole.
TEST(ShareStateLog, FollowsTheServersLinesByWhatTheyGained) {
    const auto lines = [](int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i < to; ++i)
            out.push_back("12:00:00  line " + std::to_string(i));
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::optional<std::pair<std::size_t, std::size_t>> signal; // dropped, added
    };
    const Case cases[] = {
        {"first lines", {}, lines(0, 3), std::pair<std::size_t, std::size_t>{0, 3}},
        {"one more", lines(0, 3), lines(0, 4), std::pair<std::size_t, std::size_t>{0, 1}},
        {"a full window moved on", lines(0, 200), lines(5, 205),
         std::pair<std::size_t, std::size_t>{5, 5}},
        {"the same lines", lines(0, 10), lines(0, 10), std::nullopt},
        {"another server's lines", lines(0, 10), lines(500, 504),
         std::pair<std::size_t, std::size_t>{10, 4}},
        {"more than the cap", lines(0, 10), lines(0, 250),
         std::pair<std::size_t, std::size_t>{10, 200}},
        {"emptied", lines(0, 4), {}, std::pair<std::size_t, std::size_t>{4, 0}},
    };
    for (const Case& c : cases) {
        ShareState share;
        share.setLog(c.before);
        std::optional<std::pair<std::size_t, std::size_t>> seen;
        int signals = 0;
        QObject::connect(&share, &ShareState::logChanged, [&](std::size_t d, std::size_t a) {
            seen = std::pair{d, a};
            ++signals;
        });
        share.setLog(c.after);
        EXPECT_EQ(seen, c.signal) << c.what;
        EXPECT_EQ(signals, c.signal ? 1 : 0) << c.what;
        std::vector<std::string> expected = c.after;
        if (expected.size() > ShareState::logCap)
            expected.erase(expected.begin(), expected.end() - ShareState::logCap);
        EXPECT_EQ(share.logLines(), expected) << c.what;
    }
}

// The server's report of the rescan that follows a start is the last it makes of its own.
bool rescanReported(const ShareModel& model) {
    for (const auto& line : model.share().logLines())
        if (line.find("rescan: ") != std::string::npos)
            return true;
    return false;
}

// A share whose model runs on a clock that stands still, so that a light lit by a read stays lit
// however slowly the test runs.
struct BurstFixture {
    testing::TempFolder temp;
    SettingsStore store = SettingsStore::inMemory();
    testing::FakeClock clock;
    std::unique_ptr<ShareModel> model;
    std::vector<std::string> images;
    testing::ServerReports reports;

    explicit BurstFixture(int count) {
        for (int i = 0; i < count; ++i) {
            images.push_back("Disk " + std::to_string(i) + ".po");
            temp.write("lib/" + images.back(), testing::bootableVolume(280, "DISK"));
        }
        store.setValue("folder", (temp.path() / "lib").string());
        store.setValue("advertise", false);
        store.setValue("port", testing::freePort());
        auto environment = testing::testEnvironment(store, &clock);
        environment.serverStarted = reports.hook();
        model = std::make_unique<ShareModel>(std::move(environment));
    }

    // Starts sharing and waits until the start's rescan is reported and every report handed
    // over: what the model shows afterwards comes from the test alone.
    bool startQuietly() {
        model->start();
        return testing::waitFor([&] { return model->share().sharing(); }) &&
               testing::waitFor([&] { return rescanReported(*model); }) &&
               testing::waitForScans(*model) && testing::drainStatus();
    }

    std::string path(int image) const {
        std::string escaped;
        for (char c : images[static_cast<std::size_t>(image)])
            escaped += c == ' ' ? std::string("%20") : std::string(1, c);
        return "/" + escaped;
    }
};

// The server bounds its reports to one a frame itself: the model copies each report by the hop
// it queued, at the main thread's next turn, and never holds it back for a frame of its own.
TEST(ModelStatusHop, AReportIsCopiedByTheHopItQueues) {
    BurstFixture f(1);
    ASSERT_TRUE(testing::waitForScans(*f.model));
    ASSERT_TRUE(f.startQuietly());

    const auto report = f.reports.current();
    ASSERT_TRUE(report);
    for (std::uint64_t n = 1; n <= 5; ++n) {
        report(reportOf(n));
        EXPECT_NE(f.model->share().requests(), n) << "copied by the hop, not by the report";
        ASSERT_TRUE(testing::drainMainThread());
        EXPECT_EQ(f.model->share().requests(), n);
        EXPECT_EQ(f.model->share().logLines(), reportOf(n).recentLines);
    }
    f.model->stop();
}

// A server's reports never announce themselves through changed(): a burst of them is copied once
// per hop to the main thread, not once per report, and the last one is what the model holds at
// the end.
TEST(ModelStatusHop, ABurstOfReportsIsShownOnceAFrameAndEndsOnTheLast) {
    BurstFixture f(1);
    ASSERT_TRUE(testing::waitForScans(*f.model));
    ASSERT_TRUE(f.startQuietly());

    int changes = 0;
    int counters = 0;
    QObject::connect(f.model.get(), &ShareModel::changed, [&] { ++changes; });
    QObject::connect(&f.model->share(), &ShareState::countersChanged, [&] { ++counters; });
    const auto report = f.reports.current();
    ASSERT_TRUE(report);
    constexpr std::uint64_t reports = 2000;
    std::thread server([&] {
        for (std::uint64_t n = 1; n <= reports; ++n)
            report(reportOf(n));
    });
    server.join();
    ASSERT_TRUE(testing::waitFor([&] { return f.model->share().requests() == reports; }));
    ASSERT_TRUE(testing::drainStatus());
    EXPECT_EQ(f.model->share().bytesServed(), reports * 512);
    EXPECT_EQ(f.model->share().logLines(), reportOf(reports).recentLines);
    EXPECT_EQ(changes, 0);
    EXPECT_GE(counters, 1);
    EXPECT_LT(counters, static_cast<int>(reports / 2));
    f.model->stop();
    EXPECT_TRUE(testing::waitForScans(*f.model));
}

// The real window shows a card's burst of block reads and writes exactly: the request count and
// bytes of the last report, the light of every image read or written, and the last log line.
TEST(CardBurst, TheWindowShowsTheLastStatusOfABurstExactly) {
    constexpr int imageCount = 12;
    BurstFixture f(imageCount);
    ASSERT_TRUE(testing::waitForScans(*f.model));
    ASSERT_EQ(f.model->library().images().size(), static_cast<std::size_t>(imageCount));

    MainWindow window(*f.model);
    window.resize(1400, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView* view = window.content();
    StatusStrip* strip = view->statusStrip();
    LibraryBody* body = view->libraryTable()->body();
    QListView* logList = view->logPane()->list();

    ASSERT_TRUE(f.startQuietly());
    const std::uint64_t requestsBefore = f.model->share().requests();
    const std::uint64_t bytesBefore = f.model->share().bytesServed();

    int changes = 0;
    QObject::connect(f.model.get(), &ShareModel::changed, [&] { ++changes; });

    // Image 0 is read block after block, then every other read goes to one of images 1 to 7;
    // image 8 is written to last, each write at an offset of its own. Images 9 to 11 are left
    // alone.
    constexpr int blockReads = 400;
    constexpr int otherReads = 60;
    constexpr int writes = 12;
    const auto imageOfRead = [](int i, std::mt19937& random) {
        return i >= blockReads && i % 2 == 1 ? 1 + static_cast<int>(random() % 7) : 0;
    };
    const std::uint16_t port = f.model->port();
    std::atomic<int> failures = 0;
    std::thread card([&] {
        try {
            testing::Client client(port);
            std::mt19937 random(25);
            const std::string block(512, '\x5a');
            for (int i = 0; i < blockReads + otherReads + writes; ++i) {
                std::string request;
                if (i >= blockReads + otherReads) {
                    const int offset = 512 * (i - blockReads - otherReads + 1);
                    request = testing::put(f.path(8), block,
                                           "bytes " + std::to_string(offset) + "-" +
                                               std::to_string(offset + 511) + "/143360");
                } else {
                    const int image = imageOfRead(i, random);
                    const int offset = 512 * static_cast<int>(random() % 200);
                    request =
                        testing::get(f.path(image), "Range: bytes=" + std::to_string(offset) + "-" +
                                                        std::to_string(offset + 511) + "\r\n");
                }
                client.send(request);
                const auto reply = client.reply();
                const int expected = i >= blockReads + otherReads ? 200 : 206;
                if (reply.code != expected || (expected == 206 && reply.body.size() != 512))
                    ++failures;
            }
        } catch (const std::exception&) {
            ++failures;
        }
    });
    // The window stays live while the card works.
    ASSERT_TRUE(testing::waitFor([&] {
        return f.model->share().requests() >= requestsBefore + blockReads + otherReads + writes;
    })) << f.model->share().requests();
    card.join();
    ASSERT_EQ(failures, 0);
    ASSERT_TRUE(testing::drainStatus());
    // What is painted follows at the next frame.
    QTest::qWait(50);

    const std::uint64_t requests = requestsBefore + blockReads + otherReads + writes;
    const std::uint64_t bytes = bytesBefore + 512ULL * (blockReads + otherReads);
    EXPECT_EQ(f.model->share().requests(), requests);
    EXPECT_EQ(f.model->share().bytesServed(), bytes);
    std::optional<QString> shownRequests;
    std::optional<QString> shownBytes;
    for (const StatusStrip::Item& item : strip->items()) {
        if (item.text.startsWith(QStringLiteral("req ")))
            shownRequests = item.text;
        if (item.text.startsWith(QStringLiteral("served ")))
            shownBytes = item.text;
    }
    EXPECT_EQ(shownRequests, QStringLiteral("req ") + QString::number(requests));
    EXPECT_EQ(shownBytes, QStringLiteral("served ") + StatusStrip::byteString(bytes));

    // The lights: a read on image 0 and on every other image read, a write on image 8, none on
    // the images left alone, each as painted.
    std::set<std::string> read = {f.images[0]};
    {
        std::mt19937 random(25);
        for (int i = 0; i < blockReads + otherReads; ++i) {
            read.insert(f.images[static_cast<std::size_t>(imageOfRead(i, random))]);
            random();
        }
    }
    const auto& rows = f.model->table().rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(imageCount));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string name = rows[i].image->relPath();
        const Activity expected = name == f.images[8] ? Activity::write
                                  : read.count(name)  ? Activity::read
                                                      : Activity::none;
        EXPECT_EQ(f.model->share().activityFor(name), expected) << name;
        EXPECT_EQ(body->paintedLight(i), expected) << name;
    }

    // The last log line is the last write's, in the model and at the list's end.
    const std::string lastWrite =
        "PUT " + f.images[8] + " @" + std::to_string(512 * writes) + " +512";
    ASSERT_FALSE(f.model->share().logLines().empty());
    EXPECT_TRUE(f.model->share().logLines().back().ends_with(lastWrite))
        << f.model->share().logLines().back();
    const int shownLines = logList->model()->rowCount();
    ASSERT_EQ(static_cast<std::size_t>(shownLines), f.model->share().logLines().size());
    EXPECT_EQ(logList->model()->index(shownLines - 1, 0).data().toString().toStdString(),
              f.model->share().logLines().back());

    // None of the reports redrew the whole window.
    EXPECT_EQ(changes, 0);

    f.model->stop();
    EXPECT_TRUE(testing::waitForScans(*f.model));
}

} // namespace
} // namespace vusk

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QTest>

#include <QCoreApplication>

#include "LoopbackSupport.h"
#include "ModelTestSupport.h"

namespace vusk {
namespace {

using testing::bootableVolume;
using testing::waitFor;
using testing::waitForScans;

// A share of a temporary library with one bootable disk image, on a port that was free.
class ModelSharing : public ::testing::Test {
protected:
    void SetUp() override {
        library = temp.path() / "lib";
        temp.write("lib/Game.po", bootableVolume(280, "GAME"));
        store.setValue("folder", library.string());
        store.setValue("port", testing::freePort());
    }

    void TearDown() override {
        if (model) {
            model->stop();
            EXPECT_TRUE(waitForScans(*model));
        }
    }

    ShareModel& make(const testing::FakeClock* clock = nullptr) {
        auto environment = testing::testEnvironment(store, clock);
        environment.serverStarted = reports.hook();
        environment.beforeScan = walks.hook();
        model = std::make_unique<ShareModel>(std::move(environment));
        EXPECT_TRUE(waitForScans(*model));
        return *model;
    }

    // Nothing listens on the share's port, as a card trying it would find.
    bool nothingServes() const { return !testing::httpGet(model->port(), "/vusk-volumes.json"); }

    // A file copied into the library starts no walk of it for twice the watcher's delay, and is
    // not listed: no folder watcher runs.
    bool unwatched(const std::string& file) {
        const int before = walks.scans(library);
        temp.write("lib/" + file, bootableVolume(280, "UNSEEN"));
        QTest::qWait(1500);
        const bool walked = walks.scans(library) != before;
        bool listed = false;
        for (const auto& image : model->library().images())
            listed = listed || image.fileName == file;
        std::filesystem::remove(library / file);
        return !walked && !listed;
    }

    void startAndWait() {
        model->start();
        ASSERT_TRUE(waitFor([&] { return model->share().sharing(); })) << describe();
    }

    int linesWith(const std::string& needle) const {
        const auto& lines = model->share().logLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.find(needle) != std::string::npos;
        }));
    }

    // Runs everything queued on the main thread so far.
    void drain() const {
        if (model)
            ASSERT_TRUE(testing::drainStatus());
        else
            ASSERT_TRUE(testing::drainMainThread());
    }

    std::string describe() const {
        std::string text = "error: " + model->share().lastError().value_or("none") + "\nlog:\n";
        for (const auto& line : model->share().logLines())
            text += line + "\n";
        return text;
    }

    testing::TempFolder temp;
    std::filesystem::path library;
    SettingsStore store = SettingsStore::inMemory();
    // The reports of the servers the model starts, and the walks of each library folder.
    testing::ServerReports reports;
    testing::ScanGate walks;
    std::unique_ptr<ShareModel> model;
};

TEST_F(ModelSharing, StartServesTheLibraryOnLoopbackAndStopEndsIt) {
    make();
    ASSERT_EQ(model->library().images().size(), 1u);
    startAndWait();
    EXPECT_EQ(linesWith("share up on port " + std::to_string(model->port())), 1) << describe();

    const auto page = testing::httpGet(model->port(), "/vusk-volumes.json");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("200 OK"), std::string::npos);
    EXPECT_NE(page->find("Game"), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return model->share().requests() >= 1; }));

    model->stop();
    EXPECT_FALSE(model->share().sharing());
    EXPECT_FALSE(model->share().starting());
    EXPECT_TRUE(model->share().lastRead().empty());
    EXPECT_TRUE(nothingServes());
    EXPECT_TRUE(unwatched("Unseen.po"));
    // The stopped server's last status is still copied: its counters and log stay shown.
    drain();
    EXPECT_FALSE(model->share().sharing());
    EXPECT_GE(model->share().requests(), 1u);
    EXPECT_EQ(linesWith("share up on port"), 1);
}

TEST_F(ModelSharing, StartWithoutALibraryFolderDoesNothing) {
    store.remove("folder");
    make();
    model->start();
    drain();
    EXPECT_FALSE(model->share().starting());
    EXPECT_FALSE(model->share().sharing());
    EXPECT_FALSE(model->share().lastError());
}

// The port is taken: the listener fails once it was made, so the server stays held, not
// running, with its error shown through its status until the next Start or Stop.
TEST_F(ModelSharing, ListenerRefusedOnATakenPortShowsTheError) {
    testing::PortHolder taken;
    store.setValue("port", taken.port());
    make();
    std::filesystem::remove(library / "Game.po");
    model->start();
    ASSERT_TRUE(waitFor([&] { return model->share().lastError().has_value(); }));
    EXPECT_EQ(*model->share().lastError(), "Address already in use");
    EXPECT_EQ(linesWith("listener failed: Address already in use"), 1) << describe();
    EXPECT_FALSE(model->share().sharing());
    // The start is over, its listener refused.
    EXPECT_FALSE(model->share().starting());
    // The library is rescanned all the same.
    ASSERT_TRUE(waitForScans(*model));
    EXPECT_TRUE(model->library().images().empty());

    model->stop();
    EXPECT_FALSE(model->share().starting());
    EXPECT_TRUE(unwatched("Unseen.po"));
    taken.release();
    model->start();
    ASSERT_TRUE(waitFor([&] { return model->share().sharing(); })) << describe();
    EXPECT_FALSE(model->share().lastError());
}

TEST_F(ModelSharing, StartWhileSharingRestartsOnANewServer) {
    make();
    startAndWait();
    model->start();
    EXPECT_FALSE(model->share().sharing());
    EXPECT_TRUE(model->share().starting());
    ASSERT_TRUE(waitFor([&] { return model->share().sharing(); })) << describe();
    EXPECT_EQ(linesWith("share up on port"), 1) << describe();
    EXPECT_TRUE(testing::httpGet(model->port(), "/vusk-volumes.json"));
}

// A status reported by a server that is no longer held never overwrites the state of a newer
// one; the last status of a server stopped without a successor is still copied.
TEST_F(ModelSharing, LateStatusOfAnOldServerCountsOnlyWithoutASuccessor) {
    make();
    startAndWait();
    const auto first = reports.current();
    ASSERT_TRUE(first);

    ShareServer::Status late;
    late.running = false;
    late.requests = 999;
    late.lastError = "old server failed";
    late.recentLines = {"12:00:00  old server line"};

    model->start();
    ASSERT_TRUE(waitFor([&] { return model->share().sharing(); })) << describe();
    const auto shown = model->share().logLines();
    first(late);
    drain();
    EXPECT_TRUE(model->share().sharing());
    EXPECT_NE(model->share().requests(), 999u);
    EXPECT_FALSE(model->share().lastError());
    EXPECT_EQ(linesWith("old server line"), 0);

    const auto second = reports.current();
    ASSERT_TRUE(second);
    // The stopped server still sends its own last report from its thread, and a report it made
    // before the stop may still be on its way; only the latest report of a server is shown, so
    // the reports are awaited until they stop coming before the late one is sent. Each moves
    // the lights' clock.
    int reports = 0;
    QObject counting; // the count ends with this test, before the model's teardown reports
    QObject::connect(&model->share(), &ShareState::activityChanged, &counting, [&] { ++reports; });
    model->stop();
    reports = 0;
    ASSERT_TRUE(waitFor([&] { return reports > 0; }));
    for (int seen = -1; seen != reports;) {
        seen = reports;
        QTest::qWait(500);
    }
    drain();
    second(late);
    drain();
    EXPECT_EQ(model->share().requests(), 999u);
    EXPECT_EQ(model->share().lastError(), "old server failed");
    EXPECT_EQ(model->share().logLines(), late.recentLines);
    // A report that left before the stop says running; nothing listens any more.
    late.running = true;
    second(late);
    drain();
    EXPECT_FALSE(model->share().sharing());
    EXPECT_FALSE(model->share().starting());
    late.running = false;

    // A start whose listener fails is a successor too: the old report must not hide its error.
    testing::PortHolder taken;
    model->setPort(taken.port());
    model->start();
    ASSERT_TRUE(waitFor([&] { return model->share().lastError() == "Address already in use"; }));
    late.lastError = std::nullopt;
    second(late);
    drain();
    EXPECT_EQ(model->share().lastError(), "Address already in use");
}

TEST_F(ModelSharing, EveryStatusReplacesTheLogWithTheServersLastLines) {
    make();
    model->appendLog("a line of the application");
    EXPECT_EQ(linesWith("a line of the application"), 1);
    startAndWait();
    const auto callback = reports.current();
    ASSERT_TRUE(callback);
    EXPECT_EQ(linesWith("a line of the application"), 0);
    // The server's own report of its scan comes first, so that it cannot follow the one below.
    ASSERT_TRUE(waitFor([&] { return linesWith("rescan: ") == 1; })) << describe();
    ASSERT_TRUE(waitForScans(*model));
    drain();

    ShareServer::Status many;
    many.running = true;
    for (int i = 0; i < 250; ++i)
        many.recentLines.push_back("12:00:00  line " + std::to_string(i));
    callback(many);
    drain();
    ASSERT_EQ(model->share().logLines().size(), 200u);
    EXPECT_EQ(model->share().logLines().front(), "12:00:00  line 50");
    EXPECT_EQ(model->share().logLines().back(), "12:00:00  line 249");
}

// Writable is handed to the held server at once and again by the rescan that follows.
TEST_F(ModelSharing, WritableWhileSharingMakesTheServerRescanTwice) {
    make();
    startAndWait();
    ASSERT_TRUE(waitFor([&] { return linesWith("rescan: ") == 1; })) << describe();
    model->setWritable(false);
    ASSERT_TRUE(waitFor([&] { return linesWith("rescan: ") == 3; })) << describe();
    ASSERT_TRUE(waitForScans(*model));
    drain();
    EXPECT_EQ(linesWith("rescan: "), 3);
    EXPECT_EQ(*store.value("writable"), false);
}

TEST_F(ModelSharing, PortAndAnnounceChangeNothingUntilTheNextStart) {
    make();
    startAndWait();
    const auto listening = model->port();
    model->setPort(testing::freePort());
    model->setAdvertise(false);
    EXPECT_TRUE(testing::httpGet(listening, "/vusk-volumes.json"));
    EXPECT_TRUE(model->share().sharing());
    model->start();
    ASSERT_TRUE(waitFor([&] { return model->share().sharing(); })) << describe();
    EXPECT_TRUE(testing::httpGet(model->port(), "/vusk-volumes.json"));
}

TEST_F(ModelSharing, ChoosingAnotherFolderWhileSharingSharesThatFolder) {
    temp.write("other/Second.po", bootableVolume(280, "SECOND"));
    make();
    startAndWait();
    model->useFolder((temp.path() / "other").string());
    EXPECT_EQ(*store.value("folder"), (temp.path() / "other").string());
    ASSERT_TRUE(waitFor([&] {
        return model->share().sharing() && model->library().images().size() == 1 &&
               model->library().images()[0].fileName == "Second.po";
    })) << describe();
    ASSERT_TRUE(waitForScans(*model));
    const auto page = testing::httpGet(model->port(), "/vusk-volumes.json");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("Second"), std::string::npos);
    EXPECT_EQ(page->find("Game"), std::string::npos);
}

TEST_F(ModelSharing, ChoosingAnotherFolderWhileStoppedStaysStopped) {
    temp.write("other/Second.po", bootableVolume(280, "SECOND"));
    make();
    model->selectFolder("Games");
    model->useFolder((temp.path() / "other").string());
    EXPECT_FALSE(model->table().selectedFolder());
    ASSERT_TRUE(waitForScans(*model));
    EXPECT_EQ(model->library().images().size(), 1u);
    EXPECT_FALSE(model->share().starting());
    EXPECT_FALSE(model->share().sharing());
}

TEST_F(ModelSharing, FileCopiedIntoTheLibraryWhileSharingIsListed) {
    make();
    startAndWait();
    temp.write("lib/Added/Later.po", bootableVolume(280, "LATER"));
    ASSERT_TRUE(waitFor([&] { return model->library().images().size() == 2; }));
    EXPECT_EQ(model->library().folders(), std::vector<std::string>{"Added"});
    std::filesystem::remove_all(library / "Added");
    ASSERT_TRUE(waitFor([&] { return model->library().images().size() == 1; }));
}

// Another program (an emulator, cp) rewrites an 800 KB image as a 140 KB one while it is
// shared: the card is told the new size at once, and a block past the new end is refused.
TEST_F(ModelSharing, AnImageRewrittenByAnotherProgramIsToldToTheCard) {
    temp.write("lib/Big.po", bootableVolume(1600, "BIG"));
    make();
    startAndWait();
    ASSERT_TRUE(waitFor([&] { return linesWith("rescan: ") == 1; })) << describe();
    const std::string block400 = "Range: bytes=204800-205311\r\n";
    const auto before = testing::httpGet(model->port(), "/Big.po", block400);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->starts_with("HTTP/1.1 206")) << *before;

    temp.write("lib/Big.po", bootableVolume(280, "BIG"));
    const auto big = [&]() -> const DiskImage* {
        for (const auto& image : model->library().images())
            if (image.fileName == "Big.po")
                return &image;
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return big() && big()->bytes == 143360u; })) << describe();
    EXPECT_EQ(big()->blocks, 280u);
    ASSERT_TRUE(waitFor([&] {
        const auto after = testing::httpGet(model->port(), "/Big.po", block400);
        return after && after->starts_with("HTTP/1.1 416");
    })) << describe();
}

// The card writing blocks into an image is the share's own doing: no rescan follows, however
// many blocks it writes; a change by anyone else afterwards is rescanned as before.
TEST_F(ModelSharing, TheCardsBlockWritesCauseNoRescan) {
    std::filesystem::create_directories(library / "files");
    make();
    startAndWait();
    ASSERT_TRUE(waitFor([&] { return linesWith("rescan: ") == 1; })) << describe();
    ASSERT_TRUE(waitForScans(*model));
    for (int block = 0; block < 12; ++block) {
        const auto reply =
            testing::httpPutBlock(model->port(), "/Game.po", 512u * block, std::string(512, 'w'));
        ASSERT_TRUE(reply);
        ASSERT_TRUE(reply->starts_with("HTTP/1.1 200")) << *reply;
    }
    ASSERT_TRUE(waitFor([&] { return model->share().lastWrite().count("Game.po") > 0; }));
    // Long enough for the watcher to judge every write and for any rescan to be logged.
    QTest::qWait(1500);
    EXPECT_EQ(linesWith("rescan: "), 1) << describe();

    temp.write("lib/files/letter.txt", "Dear card");
    ASSERT_TRUE(waitFor([&] { return model->share().filesCount() == 1; })) << describe();
    EXPECT_GE(linesWith("rescan: "), 2) << describe();
}

// The card's uploads into "files", whole and in pieces, in any order, are the share's own
// doing too: the folder the first one makes, the part files the pieces collect in and the move
// of each to its document's name walk nothing, however many come; a document the user copies
// in afterwards is walked, and counted for the card.
TEST_F(ModelSharing, TheCardsUploadsCauseNoWalk) {
    testing::ScanGate walks;
    auto environment = testing::testEnvironment(store);
    environment.beforeScan = walks.hook();
    model = std::make_unique<ShareModel>(std::move(environment));
    ASSERT_TRUE(waitForScans(*model));
    startAndWait();
    ASSERT_TRUE(waitFor([&] { return linesWith("rescan: ") == 1; })) << describe();
    ASSERT_TRUE(waitForScans(*model));
    const int walked = walks.scans(library);
    const auto port = model->port();

    const auto upload = [&](const std::string& name, const std::string& bytes, std::size_t first,
                            std::size_t end, bool whole) {
        std::string request =
            "PUT /files/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!whole)
            request += "Content-Range: bytes " + std::to_string(first) + "-" +
                       std::to_string(end - 1) + "/" + std::to_string(bytes.size()) + "\r\n";
        request += "Content-Length: " + std::to_string(end - first) + "\r\n\r\n" +
                   bytes.substr(first, end - first);
        const auto reply = testing::httpRequest(port, request);
        return reply ? reply->substr(0, reply->find("\r\n")) : std::string("no reply");
    };
    // Sent from a thread of their own, as a card's come from the network: the main thread
    // reads the watcher's events as they come, not all at once after the last upload.
    const int documents = 12;
    std::vector<std::string> failures;
    std::atomic<bool> sent{false};
    std::thread card([&] {
        for (int i = 0; i < documents; ++i) {
            const std::string name = "doc" + std::to_string(i) + ".txt";
            const std::string bytes = "document number " + std::to_string(i) + " in three pieces";
            const std::size_t third = bytes.size() / 3;
            const auto expect = [&](const std::string& status) {
                if (status != "HTTP/1.1 201 Created")
                    failures.push_back(name + ": " + status);
            };
            if (i % 4 == 0) {
                expect(upload(name, bytes, 0, bytes.size(), true));
                continue;
            }
            // In order, or the last piece before the middle one.
            const std::pair<std::size_t, std::size_t> pieces[] = {
                {0, third}, {third, 2 * third}, {2 * third, bytes.size()}};
            const std::vector<int> order = i % 2 == 0 ? std::vector{0, 2, 1} : std::vector{0, 1, 2};
            for (const int piece : order)
                expect(upload(name, bytes, pieces[piece].first, pieces[piece].second, false));
        }
        sent = true;
    });
    const bool allSent = waitFor([&] { return sent.load(); });
    card.join();
    ASSERT_TRUE(allSent);
    EXPECT_EQ(failures, std::vector<std::string>{});
    ASSERT_TRUE(waitFor([&] { return model->share().filesCount() == documents; })) << describe();
    // Long enough for the watcher to judge every change and for any rescan to be logged.
    QTest::qWait(1500);
    EXPECT_EQ(walks.scans(library), walked);
    EXPECT_EQ(linesWith("rescan: "), 1) << describe();

    temp.write("lib/files/letter.txt", "Dear card");
    ASSERT_TRUE(waitFor([&] { return model->share().filesCount() == documents + 1; }))
        << describe();
    EXPECT_GT(walks.scans(library), walked);
}

// A start under way (the server is made on a worker) counts as sharing for the address: the
// port typed meanwhile is stored for the next start, and the address stays the one that will
// be listened on.
TEST_F(ModelSharing, TheAddressIsTheOneListenedOnFromTheStart) {
    make();
    const auto listening = model->port();
    const auto other = testing::freePort();
    model->start();
    EXPECT_TRUE(model->share().starting());
    EXPECT_FALSE(model->share().sharing());
    model->setPort(other);
    EXPECT_EQ(*store.value("port"), other);
    const auto suffix = ":" + std::to_string(listening) + "/";
    EXPECT_TRUE(model->shareURL().ends_with(suffix)) << model->shareURL();
    ASSERT_TRUE(waitFor([&] { return model->share().sharing(); })) << describe();
    EXPECT_FALSE(model->share().starting());
    EXPECT_TRUE(model->shareURL().ends_with(suffix)) << model->shareURL();
    EXPECT_TRUE(testing::httpGet(listening, "/vusk-volumes.json"));
    model->stop();
    EXPECT_TRUE(model->shareURL().ends_with(":" + std::to_string(other) + "/"));
}

// Stop while the server is still being made: it never listens, and nothing is left starting.
TEST_F(ModelSharing, StopDuringAStartCancelsIt) {
    make();
    model->start();
    ASSERT_TRUE(model->share().starting());
    model->stop();
    EXPECT_FALSE(model->share().starting());
    // The made server comes back from the worker and is dropped.
    QTest::qWait(1000);
    ASSERT_TRUE(waitForScans(*model));
    EXPECT_FALSE(model->share().sharing());
    EXPECT_FALSE(model->share().starting());
    EXPECT_TRUE(nothingServes());
    EXPECT_TRUE(unwatched("Unseen.po"));
}

// The mirror the model holds is the one of that library folder.
bool mirrorOf(const ShareModel& model, const std::filesystem::path& library) {
    return model.mirror().local() && model.mirror().local()->dir().lexically_normal() ==
                                         LocalCatalog::defaultDir(library).lexically_normal();
}

// The threads this process runs.
int processThreads() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// A switch while sharing: the port answers with the new library only, and the new library's
// mirror is the one held. Each library sits in a folder of its own, beside a mirror of its own.
TEST_F(ModelSharing, ASwitchWhileSharingServesOnlyTheNewLibraryBesideItsMirror) {
    temp.write("b/other/Second.po", bootableVolume(280, "SECOND"));
    const auto other = temp.path() / "b" / "other";
    make();
    startAndWait();
    ASSERT_TRUE(waitFor([&] { return mirrorOf(*model, library); }));
    ASSERT_TRUE(testing::httpGet(model->port(), "/Game.po"));

    model->useFolder(other.string());
    EXPECT_FALSE(mirrorOf(*model, library)) << "the earlier library's mirror is let go at once";
    ASSERT_TRUE(waitFor([&] {
        return model->share().sharing() && mirrorOf(*model, other) && !model->scanning() &&
               model->library().images().size() == 1 &&
               model->library().images()[0].fileName == "Second.po";
    })) << describe();
    const auto page = testing::httpGet(model->port(), "/vusk-volumes.json");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("Second"), std::string::npos);
    EXPECT_EQ(page->find("Game"), std::string::npos);
    const auto old = testing::httpGet(model->port(), "/Game.po");
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->starts_with("HTTP/1.1 2")) << *old;
    const auto served = testing::httpGet(model->port(), "/Second.po");
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->starts_with("HTTP/1.1 200")) << *served;
}

// A switch while sharing walks the new library once when that walk begins after the new
// server's folder watches are armed, and once more when it began before them: a file added
// between the first walk and the arming is reported by no watcher, and is listed all the same.
// The server scans once more with the folder handed over, after the last walk; a plain start
// asks for a rescan of its own, as nothing watched the library before it.
TEST_F(ModelSharing, ASwitchWhileSharingListsWhatCameBeforeItsWatches) {
    temp.write("b/other/Second.po", bootableVolume(280, "SECOND"));
    const auto other = temp.path() / "b" / "other";
    const struct {
        const char* name;
        bool walkLast; // the switch's walk waits until the server listens, else the arming
                       // waits until the walk is listed and a file is added meanwhile
        int walks;
        std::vector<std::string> listed;
    } cases[] = {
        {"the walk after the watches", true, 1, {"Second.po"}},
        {"the walk before the watches", false, 2, {"Late.po", "Second.po"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(other / "Late.po");
        testing::ScanGate walks;
        testing::ScanGate arming;
        store.setValue("folder", library.string());
        auto environment = testing::testEnvironment(store);
        environment.beforeScan = walks.hook();
        environment.beforeWatch = arming.hook();
        model = std::make_unique<ShareModel>(std::move(environment));
        ASSERT_TRUE(waitForScans(*model));
        startAndWait();
        ASSERT_TRUE(waitFor([&] { return linesWith("rescan: ") == 1; })) << describe();
        ASSERT_TRUE(waitForScans(*model));
        EXPECT_EQ(walks.scans(library), 2) << "the launch's scan and the start's";

        (c.walkLast ? walks : arming).hold(other);
        model->useFolder(other.string());
        if (c.walkLast) {
            ASSERT_TRUE(waitFor([&] { return walks.waiting(other) && model->share().sharing(); }))
                << describe();
            EXPECT_FALSE(model->library().scanned());
            walks.release(other);
        } else {
            ASSERT_TRUE(waitFor([&] {
                return arming.waiting(other) && model->library().scanned() && !model->scanning();
            })) << describe();
            ASSERT_EQ(model->library().images().size(), 1u);
            temp.write("b/other/Late.po", bootableVolume(280, "LATE"));
            arming.release(other);
        }
        // The start's own rescan, were one asked for, would be under way until it ends.
        ASSERT_TRUE(waitFor([&] {
            return model->share().sharing() && !model->scanning() && linesWith("rescan: ") == 1 &&
                   model->library().images().size() == c.listed.size();
        })) << describe();
        drain();
        EXPECT_EQ(walks.scans(other), c.walks);
        EXPECT_EQ(walks.scans(library), 2);
        std::vector<std::string> listed;
        for (const auto& image : model->library().images())
            listed.push_back(image.fileName);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.listed);
        // The server's own lists, after the folder was handed over once more.
        ASSERT_TRUE(waitFor([&] {
            const auto page = testing::httpGet(model->port(), "/vusk-volumes.json");
            return page && page->find("Second") != std::string::npos &&
                   (page->find("Late") != std::string::npos) == !c.walkLast;
        })) << describe();
        const auto page = testing::httpGet(model->port(), "/vusk-volumes.json");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->find("Game"), std::string::npos);
        // The new library is watched: a file copied into it is listed.
        temp.write("b/other/Watched.po", bootableVolume(280, "WATCHED"));
        ASSERT_TRUE(waitFor([&] {
            return model->library().images().size() == c.listed.size() + 1;
        })) << describe();
        std::filesystem::remove(other / "Watched.po");

        model->stop();
        ASSERT_TRUE(waitForScans(*model));
        model.reset();
    }
}

// What follows a switch at once, before anything of it has come back from the workers: the
// last choice holds, with its library listed, its mirror attached, and a listener only when
// sharing is on.
TEST_F(ModelSharing, WhatFollowsASwitchAtOnceHasTheLastWord) {
    temp.write("b/other/Second.po", bootableVolume(280, "SECOND"));
    temp.write("c/third/Third.po", bootableVolume(280, "THIRD"));
    const auto other = temp.path() / "b" / "other";
    const auto third = temp.path() / "c" / "third";
    struct Case {
        const char* what;
        std::function<void(ShareModel&)> after; // run right after the switch to "other"
        std::filesystem::path endsOn;
        const char* image;
        bool sharing;
    };
    const std::vector<Case> cases = {
        {"another switch", [&](ShareModel& m) { m.useFolder(third.string()); }, third, "Third.po",
         true},
        {"a switch back", [&](ShareModel& m) { m.useFolder(library.string()); }, library, "Game.po",
         true},
        {"a stop", [](ShareModel& m) { m.stop(); }, other, "Second.po", false},
        {"a stop and a start",
         [](ShareModel& m) {
             m.stop();
             m.start();
         },
         other, "Second.po", true},
        {"a start", [](ShareModel& m) { m.start(); }, other, "Second.po", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store.setValue("folder", library.string());
        make();
        startAndWait();
        model->useFolder(other.string());
        c.after(*model);
        ASSERT_TRUE(waitFor([&] {
            return model->share().sharing() == c.sharing && !model->share().starting() &&
                   !model->scanning() && mirrorOf(*model, c.endsOn);
        })) << describe();
        // Anything still on its way from the workers comes in and changes nothing.
        QTest::qWait(300);
        ASSERT_TRUE(waitForScans(*model));
        testing::drainStatus();
        EXPECT_EQ(model->folderPath(), c.endsOn.string());
        EXPECT_TRUE(mirrorOf(*model, c.endsOn));
        EXPECT_EQ(model->share().sharing(), c.sharing);
        ASSERT_EQ(model->library().images().size(), 1u);
        EXPECT_EQ(model->library().images()[0].fileName, c.image);
        const auto page = testing::httpGet(model->port(), "/" + std::string(c.image));
        if (c.sharing) {
            ASSERT_TRUE(page);
            EXPECT_TRUE(page->starts_with("HTTP/1.1 200")) << *page;
            const auto listing = testing::httpGet(model->port(), "/vusk-volumes.json");
            ASSERT_TRUE(listing);
            for (const char* name : {"Game", "Second", "Third"})
                EXPECT_EQ(listing->find(name) != std::string::npos,
                          std::string(c.image).starts_with(name))
                    << name;
        } else {
            EXPECT_FALSE(page) << "nothing listens after the stop";
        }
        model->stop();
        ASSERT_TRUE(waitForScans(*model));
        model.reset();
        ASSERT_TRUE(testing::drainMainThread());
    }
}

// The application quits right after a switch while sharing, the old server's end, the new
// server's making and the new mirror's opening all under way: nothing is left running, and
// nothing listens on the port.
TEST_F(ModelSharing, QuittingRightAfterASwitchLeavesNothingRunning) {
    temp.write("b/other/Second.po", bootableVolume(280, "SECOND"));
    const int before = processThreads();
    make();
    startAndWait();
    model->useFolder((temp.path() / "b" / "other").string());
    const auto port = model->port();
    model.reset();
    ASSERT_TRUE(testing::drainMainThread());
    EXPECT_FALSE(testing::httpGet(port, "/vusk-volumes.json"));
    ASSERT_TRUE(waitFor([&] { return processThreads() <= before; }, std::chrono::seconds(10)))
        << processThreads() - before << " threads more than before the model";
}

// The inotify descriptors this process holds.
int inotifyDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string() == "anon_inode:inotify")
            ++count;
    }
    return count;
}

// The folder watcher's descriptor is closed away from the window: after a stop, a restart, a
// folder switch while sharing and a start cut short, only the watcher in use holds one, and
// none once the share is stopped.
TEST_F(ModelSharing, EveryWatcherLeftBehindIsClosed) {
    temp.write("other/Second.po", bootableVolume(280, "SECOND"));
    make();
    const int before = inotifyDescriptors();
    startAndWait();
    EXPECT_EQ(inotifyDescriptors(), before + 1);
    model->start();
    ASSERT_TRUE(waitFor([&] { return model->share().sharing(); })) << describe();
    model->useFolder((temp.path() / "other").string());
    ASSERT_TRUE(waitFor([&] {
        return model->share().sharing() && model->library().images().size() == 1 &&
               model->library().images()[0].fileName == "Second.po";
    })) << describe();
    model->start();
    model->stop();
    startAndWait();
    ASSERT_TRUE(waitFor([&] { return inotifyDescriptors() == before + 1; }))
        << inotifyDescriptors() - before << " held while sharing";
    model->stop();
    ASSERT_TRUE(waitFor([&] { return inotifyDescriptors() == before; }))
        << inotifyDescriptors() - before << " held after the stop";
}

} // namespace
} // namespace vusk

// The share's catalogs as the card reads them after a scan: the category lists and the searches
// of a small library, written out whole, and the rescans that replace them while the share
// goes on answering.

#include "server/ShareServer.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "ShareClient.h"
#include "TempFolder.h"

using namespace vusk;
using namespace vusk::testing;

namespace {

static constexpr std::size_t ImageSize = 143360;

// Holds every rescan back at its start until release is ready: the rescans asked for meanwhile
// wait behind it, while the queue goes on.
void holdRescans(ShareServer& server, std::shared_future<void> release) {
    server.setScanHook([release](const std::atomic<bool>&) { release.wait(); });
}

std::vector<std::string> rescanLines(const ShareServer::Status& status) {
    std::vector<std::string> out;
    for (const auto& line : status.recentLines)
        if (line.substr(10).starts_with("rescan: "))
            out.push_back(line.substr(10));
    return out;
}

// Disk images, tracks and pictures in folders that only differ in case, that sort between a
// folder and its subfolders, and at the top of the library.
class ShareScanTest : public ::testing::Test {
protected:
    ShareScanTest() {
        library.write("Games/Lode Runner.po", patternBytes(ImageSize));
        library.write("Games/Arcade/Choplifter.po", patternBytes(ImageSize));
        library.write("Games 2/Karateka.po", patternBytes(ImageSize));
        library.write("games/Zork.po", patternBytes(ImageSize));
        library.write("Top.po", patternBytes(ImageSize));
        library.write("Music/Beep.pcm", std::string(21973, '\x80'));
        library.write("Music/Jazz/Take Five.pcm", std::string(21973 * 2, '\x80'));
        library.write("Sounds/Noise.pcm", std::string(500, '\x80'));
        library.write("Trips/Harbor.shr", std::string(32712, '\x11'));
        library.write("Trips/Far/Lights.shr", std::string(32712, '\x12'));
        library.write("Ocean.shr", std::string(32712, '\x13'));
    }

    // The user's categories: a label with white space around it, one without items, a
    // subfolder, and the top of the library.
    static HubConfig chosen() {
        HubConfig hub;
        hub.cats = {{"Games", "  My Games  "},  {"Music", std::nullopt},
                    {"Empty", "Nothing here"},  {"Trips/Far", std::nullopt},
                    {"Games/Arcade", "Arcade"}, {"games", std::nullopt},
                    {"Games 2", std::nullopt},  {"", std::nullopt}};
        hub.prefixSubfolder = true;
        return hub;
    }

    TempFolder library;
};

TEST_F(ShareScanTest, CategoryListsOfEveryKind) {
    struct Case {
        std::optional<HubConfig> hub;
        std::string query;
        std::string json;
    };
    const std::vector<Case> cases = {
        {chosen(), "",
         "{ \"hub\": \"your\", \"kind\": \"disks\", \"total\": 5, \"cats\": [\n"
         "  { \"name\": \"My Games\", \"cat\": \"Games\", \"n\": 2 },\n"
         "  { \"name\": \"Arcade\", \"cat\": \"Games/Arcade\", \"n\": 1 },\n"
         "  { \"name\": \"games\", \"cat\": \"games\", \"n\": 1 },\n"
         "  { \"name\": \"Games 2\", \"cat\": \"Games 2\", \"n\": 1 },\n"
         "  { \"name\": \"\", \"cat\": \"\", \"n\": 1 }\n"
         "] }\n"},
        {chosen(), "?i=a",
         "{ \"hub\": \"your\", \"kind\": \"audio\", \"total\": 3, \"cats\": [\n"
         "  { \"name\": \"Music\", \"cat\": \"Music\", \"n\": 2 }\n"
         "] }\n"},
        {chosen(), "?i=p",
         "{ \"hub\": \"your\", \"kind\": \"pictures\", \"total\": 3, \"cats\": [\n"
         "  { \"name\": \"Far\", \"cat\": \"Trips/Far\", \"n\": 1 },\n"
         "  { \"name\": \"\", \"cat\": \"\", \"n\": 1 }\n"
         "] }\n"},
        {std::nullopt, "",
         "{ \"hub\": \"your\", \"kind\": \"disks\", \"total\": 5, \"cats\": [\n"
         "  { \"name\": \"Games\", \"cat\": \"Games\", \"n\": 2 },\n"
         "  { \"name\": \"games\", \"cat\": \"games\", \"n\": 1 },\n"
         "  { \"name\": \"Games 2\", \"cat\": \"Games 2\", \"n\": 1 }\n"
         "] }\n"},
        {std::nullopt, "?i=a",
         "{ \"hub\": \"your\", \"kind\": \"audio\", \"total\": 3, \"cats\": [\n"
         "  { \"name\": \"Music\", \"cat\": \"Music\", \"n\": 2 },\n"
         "  { \"name\": \"Sounds\", \"cat\": \"Sounds\", \"n\": 1 }\n"
         "] }\n"},
        {std::nullopt, "?i=p",
         "{ \"hub\": \"your\", \"kind\": \"pictures\", \"total\": 3, \"cats\": [\n"
         "  { \"name\": \"Trips\", \"cat\": \"Trips\", \"n\": 2 }\n"
         "] }\n"},
    };
    for (const auto& hub : {std::optional<HubConfig>(chosen()), std::optional<HubConfig>()}) {
        RunningShare share(library.path(), true, hub);
        Client client(share.port);
        for (const auto& c : cases) {
            if (c.hub != hub)
                continue;
            SCOPED_TRACE(c.query + (hub ? " chosen" : " defaults"));
            EXPECT_EQ(ask(client, get("/vusk-your-hub.json" + c.query)).body, c.json);
        }
    }
}

std::string diskEntry(const std::string& name, const std::string& path) {
    return "  { \"name\": \"" + name +
           "\", \"bytes\": 143360, \"blocks\": 280, \"boot\": false, \"readonly\": false, "
           "\"source\": \"lan\", \"url\": \"http://share.test:8271/" +
           path + "\" }";
}

TEST_F(ShareScanTest, SearchesInCategoriesNamedAfterSubfolders) {
    RunningShare share(library.path(), true, chosen());
    Client client(share.port);
    struct Case {
        std::string query;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"/search?q=&cat=Games", "{ \"pages\": 1, \"count\": 2, \"volumes\": [\n" +
                                     diskEntry("Arcade: Choplifter", "Games/Arcade/Choplifter.po") +
                                     ",\n" + diskEntry("Lode Runner", "Games/Lode%20Runner.po") +
                                     "\n] }\n"},
        {"/search?q=GAMES", "{ \"pages\": 1, \"count\": 4, \"volumes\": [\n" +
                                diskEntry("Choplifter", "Games/Arcade/Choplifter.po") + ",\n" +
                                diskEntry("Karateka", "Games%202/Karateka.po") + ",\n" +
                                diskEntry("Lode Runner", "Games/Lode%20Runner.po") + ",\n" +
                                diskEntry("Zork", "games/Zork.po") + "\n] }\n"},
        {"/search?q=arc&cat=Games&p=2", "{ \"pages\": 1, \"count\": 1, \"volumes\": [\n] }\n"},
        {"/search?q=&cat=", "{ \"pages\": 1, \"count\": 5, \"volumes\": [\n" +
                                diskEntry("Choplifter", "Games/Arcade/Choplifter.po") + ",\n" +
                                diskEntry("Karateka", "Games%202/Karateka.po") + ",\n" +
                                diskEntry("Lode Runner", "Games/Lode%20Runner.po") + ",\n" +
                                diskEntry("Top", "Top.po") + ",\n" +
                                diskEntry("Zork", "games/Zork.po") + "\n] }\n"},
        {"/search?i=a&q=t&cat=Music",
         "{ \"pages\": 1, \"total\": 1, \"catalog\": \"audio\", \"tracks\": [\n"
         "  { \"name\": \"Jazz: Take Five\", \"bytes\": 43946, \"secs\": 2, \"rate\": 21973, "
         "\"ch\": 1, \"source\": \"lan\", \"url\": "
         "\"http://share.test:8271/audio/Music/Jazz/Take%20Five.pcm\" }\n"
         "] }\n"},
        {"/search?i=p&cat=Trips",
         "{ \"pages\": 1, \"total\": 2, \"catalog\": \"pictures\", \"tracks\": [\n"
         "  { \"name\": \"Far: Lights\", \"bytes\": 32712, \"source\": \"lan\", "
         "\"url\": \"http://share.test:8271/pictures/Trips/Far/Lights.shr\" },\n"
         "  { \"name\": \"Harbor\", \"bytes\": 32712, \"source\": \"lan\", "
         "\"url\": \"http://share.test:8271/pictures/Trips/Harbor.shr\" }\n"
         "] }\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ask(client, get(c.query)).body, c.json);
    }
}

TEST_F(ShareScanTest, RequestsAreAnsweredFromTheOldCatalogsWhileARescanRuns) {
    RunningShare share(library.path());
    Client client(share.port);
    std::promise<void> release;
    holdRescans(share.server, release.get_future().share());
    library.write("New/Lode Runner II.po", patternBytes(ImageSize));
    library.write("files/notes.txt", "hello");
    const auto before = share.reportCount();
    share.server.refresh(std::nullopt, std::nullopt);

    // The rescan cannot end before the release; the queue answers meanwhile.
    const auto range = ask(client, get("/Games/Lode%20Runner.po", "Range: bytes=512-1023\r\n"));
    EXPECT_EQ(range.code, 206);
    EXPECT_TRUE(range.body == patternBytes(ImageSize).substr(512, 512));
    const auto page = ask(client, get("/vusk-volumes.json")).body;
    EXPECT_EQ(page.find("Lode Runner II"), std::string::npos);
    EXPECT_TRUE(page.starts_with("{ \"pages\": 1, \"total\": 5,")) << page;
    EXPECT_EQ(ask(client, get("/vusk-your-hub.json")).body.find("\"New\""), std::string::npos);
    EXPECT_TRUE(rescanLines(share.last()).empty());
    EXPECT_EQ(share.last().files, 0);

    release.set_value();
    const auto status =
        share.waitFor([](const ShareServer::Status& s) { return !rescanLines(s).empty(); }, before);
    EXPECT_EQ(
        rescanLines(status),
        std::vector<std::string>{"rescan: 6 disk image(s), 3 track(s), 3 picture(s), 1 file(s)"});
    EXPECT_EQ(status.files, 1);
    // The rescan's line is the last of its report, after the requests' lines.
    EXPECT_EQ(status.recentLines.back().substr(10), rescanLines(status).back());

    const auto after = ask(client, get("/vusk-volumes.json")).body;
    EXPECT_NE(after.find("\"name\": \"Lode Runner II\""), std::string::npos) << after;
    EXPECT_TRUE(after.starts_with("{ \"pages\": 1, \"total\": 6,")) << after;
    EXPECT_NE(ask(client, get("/vusk-your-hub.json"))
                  .body.find("  { \"name\": \"New\", \"cat\": \"New\", \"n\": 1 }"),
              std::string::npos);
    EXPECT_EQ(ask(client, get("/search?q=ii")).body,
              "{ \"pages\": 1, \"count\": 1, \"volumes\": [\n" +
                  diskEntry("Lode Runner II", "New/Lode%20Runner%20II.po") + "\n] }\n");
    EXPECT_EQ(share.server.currentCatalog().images.size(), 6u);
}

TEST_F(ShareScanTest, RescansAskedForWhileOneRunsRunOnceMoreWithTheNewest) {
    TempFolder other;
    other.write("Only/One.po", patternBytes(ImageSize));
    other.write("files/a.txt", "a");
    other.write("files/b.txt", "b");
    RunningShare share(library.path());
    Client client(share.port);
    std::promise<void> release;
    holdRescans(share.server, release.get_future().share());
    share.server.refresh(std::nullopt, std::nullopt);
    share.server.refresh(other.path(), std::nullopt);
    share.server.refresh(std::nullopt, false);

    // The new flag holds for writes at once; the old folder and catalog are still served.
    const auto write = ask(client, put("/Games/Lode%20Runner.po", "xy", "bytes 0-1/143360"));
    EXPECT_EQ(write.code, 403);
    EXPECT_EQ(ask(client, get("/Games/Lode%20Runner.po", "Range: bytes=0-1\r\n")).body,
              patternBytes(2));
    EXPECT_NE(ask(client, get("/vusk-volumes.json")).body.find("\"readonly\": false"),
              std::string::npos);

    release.set_value();
    share.waitFor([](const ShareServer::Status& s) { return rescanLines(s).size() == 2; });
    // One more rescan, asked for now: its line follows the two at once, so no other came
    // between them.
    share.server.refresh(std::nullopt, std::nullopt);
    const auto status =
        share.waitFor([](const ShareServer::Status& s) { return rescanLines(s).size() == 3; });
    // The first rescan walked the folder it was asked for; the three that came while it ran
    // made one, with the newest folder and flag.
    EXPECT_EQ(
        rescanLines(status),
        (std::vector<std::string>{"rescan: 5 disk image(s), 3 track(s), 3 picture(s), 0 file(s)",
                                  "rescan: 1 disk image(s), 0 track(s), 0 picture(s), 2 file(s)",
                                  "rescan: 1 disk image(s), 0 track(s), 0 picture(s), 2 file(s)"}));
    const auto catalog = share.server.currentCatalog();
    ASSERT_EQ(catalog.images.size(), 1u);
    EXPECT_FALSE(catalog.writable);
    EXPECT_EQ(catalog.images[0].url, other.path() / "Only/One.po");
    EXPECT_EQ(ask(client, get("/Only/One.po", "Range: bytes=0-1\r\n")).code, 206);
    EXPECT_EQ(ask(client, get("/Games/Lode%20Runner.po")).code, 404);
    EXPECT_NE(ask(client, get("/vusk-volumes.json")).body.find("\"readonly\": true"),
              std::string::npos);
}

TEST_F(ShareScanTest, AShareDroppedWhileItRescansGoesCleanly) {
    // What is tested is that nothing of the share is touched after it went (the sanitizers
    // watch), that no scan's result reaches it, and that the drop ends.
    for (int i = 0; i < 500; ++i)
        std::filesystem::create_hard_link(library.path() / "Games/Lode Runner.po",
                                          library.path() / "Games" /
                                              ("Copy " + std::to_string(i) + ".po"));
    {
        // A scan under way: it gives up at its next step, and the drop waits for it. What the
        // share reports goes where it outlives the share.
        auto sawRescan = std::make_shared<std::atomic<bool>>(false);
        auto server =
            std::make_unique<ShareServer>(library.path(), true, false, "test", std::nullopt);
        server->onStatus = [sawRescan](const ShareServer::Status& status) {
            if (!rescanLines(status).empty())
                *sawRescan = true;
        };
        std::promise<void> begun;
        server->setScanHook([&begun](const std::atomic<bool>& stopping) {
            begun.set_value();
            while (!stopping.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        server->refresh(std::nullopt, std::nullopt);
        begun.get_future().wait();
        server.reset();
        EXPECT_FALSE(*sawRescan);
    }
    for (const bool releasedFirst : {false, true}) {
        // Rescans waiting behind another scan, the first of them perhaps begun.
        SCOPED_TRACE(releasedFirst);
        auto share = std::make_unique<RunningShare>(library.path());
        std::promise<void> release;
        holdRescans(share->server, release.get_future().share());
        share->server.refresh(std::nullopt, std::nullopt);
        share->server.refresh(std::nullopt, std::nullopt);
        share->server.currentCatalog(); // the first rescan waits on the scanning thread
        if (releasedFirst)
            release.set_value();
        std::thread dropping([&share] { share.reset(); });
        if (!releasedFirst)
            release.set_value();
        dropping.join();
        EXPECT_EQ(share, nullptr);
    }
}

} // namespace

// The share's catalogs as the card reads them after a scan: the category lists and the searches
// of a small library, written out whole, and the rescans that replace them while the share
// goes on answering.

#include "ShareServer.h"

#include <gtest/gtest.h>

#include "ShareClient.h"
#include "TempFolder.h"

using namespace vusk;
using namespace vusk::testing;

namespace {

static constexpr std::size_t ImageSize = 143360;

Reply ask(Client& client, const std::string& request) {
    client.send(request);
    return client.reply();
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

} // namespace

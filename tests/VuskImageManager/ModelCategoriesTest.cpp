/*
 * Checks how ShareModel keeps its list of category folders: a temporary library is scanned, the
 * list is edited through the model, and the folder tree's answer is compared with the JSON in the
 * settings store. Without a stored list hubOverride() is empty and hub() answers with the
 * top-level folders; an edit turns those defaults into a stored list. Files and settings are put
 * in place before make(), which scans and then empties the write journal, so what the journal
 * holds afterwards comes from the edits. Further cases check folder counts against a plain pass
 * and read the list a running share serves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "LoopbackSupport.h"
#include "ModelTestSupport.h"

namespace vusk {
namespace {

using testing::bootableVolume;
using testing::waitFor;
using testing::waitForScans;

// A library with top-level folders Demos and Games, the subfolder Games/Arcade and one item of
// each kind; its category choice lives in a store of the test's own.
class ModelCategories : public ::testing::Test {
protected:
    // Four disk images, one track and one picture are on disk before a model exists. The folder
    // setting goes straight into the store, so the model made later finds its library already
    // chosen.
    void SetUp() override {
        library = temp.path() / "lib";
        temp.write("lib/Demos/Demo.po", bootableVolume(280, "DEMO"));
        temp.write("lib/Games/Chess.po", bootableVolume(280, "CHESS"));
        temp.write("lib/Games/Arcade/Pong.po", bootableVolume(280, "PONG"));
        temp.write("lib/Games/Arcade/Theme.pcm", std::string(4000, '\x80'));
        temp.write("lib/Demos/Title.shr", std::string(32768, '\x11'));
        temp.write("lib/Top.po", bootableVolume(280, "TOP"));
        journal.store.setValue("folder", library.string());
    }

    // Builds a new model on the same store and waits for its first scan, then clears the journal
    // so that writes made while starting do not count as edits. A second call destroys the model
    // before, and references from the earlier call dangle. The check is EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    ShareModel& make() {
        model = std::make_unique<ShareModel>(testing::testEnvironment(journal.recording()));
        EXPECT_TRUE(waitForScans(*model));
        journal.journal->clear();
        return *model;
    }

    // The key ends in the library's path, so a choice belongs to one library folder. It is valid
    // only after SetUp() has set that path.
    std::string key() const { return "zum.hub." + library.string(); }
    // Reads the store itself, not the model, so a test sees what was really saved. No value means
    // there is no entry, which differs from an entry with an empty list.
    std::optional<nlohmann::json> stored() const { return journal.store.value(key()); }

    // Counts the lines that contain the text, with case respected. The begin and end iterators
    // come from two calls, so logLines() has to give the same container both times.
    static int linesAbout(const ShareModel& m, const std::string& needle) {
        return static_cast<int>(std::count_if(
            m.share().logLines().begin(), m.share().logLines().end(),
            [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
    }

    // Keeps the order of the list and leaves labels out, so that one comparison checks both
    // membership and order.
    static std::vector<std::string> paths(const HubConfig& config) {
        std::vector<std::string> out;
        for (const auto& cat : config.cats)
            out.push_back(cat.path);
        return out;
    }

    // Members are destroyed in reverse order: the model goes first, while the store and the
    // temporary folder it was built on still exist.
    testing::TempFolder temp;
    std::filesystem::path library;
    testing::JournalStore journal;
    std::unique_ptr<ShareModel> model;
};

TEST_F(ModelCategories, DefaultsAreTheTopLevelFoldersUntilTheFirstEdit) {
    auto& m = make();
    EXPECT_EQ(m.library().folders(), (std::vector<std::string>{"Demos", "Games", "Games/Arcade"}));
    // No override is set, yet hub() still gives a list: the defaults come from the scan, and
    // reading them must not save them.
    EXPECT_FALSE(m.folderTree().hubOverride());
    EXPECT_EQ(paths(m.folderTree().hub()), (std::vector<std::string>{"Demos", "Games"}));
    EXPECT_FALSE(stored());

    // The first edit starts from the defaults, not from an empty list: Demos and Games stay and
    // Games/Arcade is put after them.
    m.toggleCategory("Games/Arcade");
    ASSERT_TRUE(m.folderTree().hubOverride());
    EXPECT_EQ(paths(m.folderTree().hub()),
              (std::vector<std::string>{"Demos", "Games", "Games/Arcade"}));
    // A category without a label is stored with its path alone; there is no null label in the
    // JSON.
    EXPECT_EQ(*stored(), nlohmann::json::parse(R"({"cats":[{"path":"Demos"},{"path":"Games"},
        {"path":"Games/Arcade"}],"prefixSubfolder":false})"));
}

TEST_F(ModelCategories, ToggleTakesOffOrAddsAtTheEnd) {
    struct Case {
        std::vector<std::string> toggles;
        std::vector<std::string> result;
    };
    // Two toggles of one folder do not cancel out in the order: Demos, Games becomes Games, and
    // the second toggle adds Demos at the end, giving Games, Demos.
    const std::vector<Case> cases = {
        {{"Demos"}, {"Games"}},
        {{"Games/Arcade", "Demos"}, {"Games", "Games/Arcade"}},
        {{"Demos", "Demos"}, {"Games", "Demos"}},
        {{"Demos", "Games"}, {}},
        // A folder the library does not hold is still a path the person may list.
        {{"Gone"}, {"Demos", "Games", "Gone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.toggles));
        auto& m = make();
        for (const auto& path : c.toggles)
            m.toggleCategory(path);
        EXPECT_EQ(paths(m.folderTree().hub()), c.result);
        // Holds for the case that ends with no categories too: the entry exists and its list has
        // size 0.
        ASSERT_TRUE(stored());
        EXPECT_EQ(stored()->at("cats").size(), c.result.size());
        // Without this the next make() would load the list of this case and its toggles would not
        // start from the defaults.
        journal.store.remove(key());
    }
}

TEST_F(ModelCategories, RemovingEveryCategoryStoresAnEmptyListNotNone) {
    auto& m = make();
    m.toggleCategory("Demos");
    m.toggleCategory("Games");
    ASSERT_TRUE(m.folderTree().hubOverride());
    // An empty list is a choice of its own. If it were stored as no entry, the next start would
    // bring Demos and Games back.
    EXPECT_TRUE(m.folderTree().hub().cats.empty());
    EXPECT_EQ(*stored(), nlohmann::json::parse(R"({"cats":[],"prefixSubfolder":false})"));
}

TEST_F(ModelCategories, LabelsAreTrimmedAndTheFolderNameMeansNone) {
    // The text typed, the label kept after trimming, and what displayLabel() shows, which is the
    // folder's own name when no label is kept.
    struct Case {
        std::string text;
        std::optional<std::string> label;
        std::string display;
    };
    // Ten characters over the shown limit: the label must be kept at 40 while the display gives
    // 30.
    const std::string forty(40, 'x');
    const std::vector<Case> cases = {
        {"Arcade", std::nullopt, "Arcade"},
        {"   ", std::nullopt, "Arcade"},
        {"", std::nullopt, "Arcade"},
        {"  Classics  ", "Classics", "Classics"},
        {"\tClassics\t", "Classics", "Classics"},
        {"\u00A0Classics", "Classics", "Classics"},
        {"arcade", "arcade", "arcade"},             // the name compares exactly
        {"Classics\n", "Classics\n", "Classics\n"}, // line breaks stay
        // No cut when stored: the card's label is cut to 30 characters where it is shown.
        {forty, forty, std::string(30, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto& m = make();
        m.toggleCategory("Games/Arcade");
        m.setCategoryLabel("Games/Arcade", c.text);
        // A named copy, because cat below is a reference into it and has to stay valid for the
        // checks that follow.
        const HubConfig hub = m.folderTree().hub();
        // The toggle added Games/Arcade at the end, so the last entry is the one just labelled.
        const auto& cat = hub.cats.back();
        EXPECT_EQ(cat.label, c.label);
        EXPECT_EQ(cat.displayLabel(), c.display);
        // Copied within the statement, since stored() returns a temporary that is gone at its end.
        const nlohmann::json storedCat = stored()->at("cats").back();
        // With no label the key itself is absent, which is what tells a plain folder from a
        // labelled one in the store.
        EXPECT_EQ(storedCat.contains("label"), c.label.has_value()) << storedCat.dump();
        if (c.label) {
            EXPECT_EQ(storedCat.at("label"), *c.label);
        }
        journal.store.remove(key());
    }
}

TEST_F(ModelCategories, ALabelForAPathThatIsNoCategoryChangesNothing) {
    auto& m = make();
    int changes = 0;
    // Connected after make() has waited for the scan, so that the scan's own signals are not
    // counted.
    QObject::connect(&m, &ShareModel::changed, [&] { ++changes; });
    // Games/Arcade is a folder of the library but not in the default list, so there is nothing to
    // label. The call must not turn the defaults into an override, signal a change or write to the
    // store.
    m.setCategoryLabel("Games/Arcade", "Arcade Fun");
    EXPECT_FALSE(m.folderTree().hubOverride());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(journal.journal->empty());
}

TEST_F(ModelCategories, MovesPutTheRunBeforeTheDestination) {
    // The positions in from and the destination both refer to the list before the move. Being a
    // set, from is ascending and has no duplicates, and to may be 4, the end of a list of four.
    struct Case {
        std::set<std::size_t> from;
        std::size_t to;
        std::vector<std::string> result;
    };
    // Moving {1} to 3 takes B out and puts it before D, which gives A, C, B, D. Moving {0, 2} to 4
    // leaves B, D and appends A, C in their old order.
    const std::vector<Case> cases = {
        {{2}, 1, {"A", "C", "B", "D"}},    // C one place up
        {{1}, 3, {"A", "C", "B", "D"}},    // B one place down
        {{0}, 0, {"A", "B", "C", "D"}},    // the first up: nowhere to go
        {{3}, 4, {"A", "B", "C", "D"}},    // the last down: nowhere to go
        {{0}, 2, {"B", "A", "C", "D"}},    // the first one down
        {{3}, 2, {"A", "B", "D", "C"}},    // the last one up
        {{0}, 4, {"B", "C", "D", "A"}},    // to the end
        {{0, 2}, 4, {"B", "D", "A", "C"}}, // a run keeps its order
        {{1, 3}, 0, {"B", "D", "A", "C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.from) + " to " + std::to_string(c.to));
        auto& m = make();
        // Sets the whole list anew, so a list stored by the case before has no effect and need not
        // be removed. The label on C and the prefix flag are there to show that a move keeps both.
        m.setHubOverride(HubConfig{
            {{"A", std::nullopt}, {"B", std::nullopt}, {"C", "Cee"}, {"D", std::nullopt}}, true});
        m.moveCategories(c.from, c.to);
        EXPECT_EQ(paths(m.folderTree().hub()), c.result);
        EXPECT_TRUE(m.folderTree().hub().prefixSubfolder) << "the other field stays";
        EXPECT_EQ(m.folderTree().hub().label("C"), "Cee") << "labels travel with their folders";
        std::vector<std::string> storedPaths;
        // A named copy: looping over the temporary from stored() directly would leave the loop
        // with a destroyed object.
        const nlohmann::json storedCats = stored()->at("cats");
        for (const auto& cat : storedCats)
            storedPaths.push_back(cat.at("path"));
        EXPECT_EQ(storedPaths, c.result);
    }
}

TEST_F(ModelCategories, PrefixTurnsTheDefaultsIntoTheUsersOwnList) {
    auto& m = make();
    // Setting the flag alone is an edit of the list as well: the default folders are written out
    // beside it and from then on count as chosen.
    m.setPrefixSubfolder(true);
    EXPECT_EQ(*stored(),
              nlohmann::json::parse(
                  R"({"cats":[{"path":"Demos"},{"path":"Games"}],"prefixSubfolder":true})"));
    // Even the same value is an edit.
    journal.journal->clear();
    m.setPrefixSubfolder(true);
    // Exactly one write, though nothing in the value differs from what is already stored.
    EXPECT_EQ(journal.journal->size(), 1u);
    m.setPrefixSubfolder(false);
    EXPECT_FALSE(m.folderTree().hub().prefixSubfolder);
    EXPECT_EQ(paths(m.folderTree().hub()), (std::vector<std::string>{"Demos", "Games"}));
}

TEST_F(ModelCategories, ResetToDefaultsRemovesTheStoredList) {
    auto& m = make();
    m.toggleCategory("Games/Arcade");
    ASSERT_TRUE(stored());
    // No value takes the entry out of the store, unlike a list without categories, which is
    // stored. hub() then falls back to the top-level folders of the scan.
    m.setHubOverride(std::nullopt);
    EXPECT_FALSE(stored());
    EXPECT_FALSE(m.folderTree().hubOverride());
    EXPECT_EQ(paths(m.folderTree().hub()), (std::vector<std::string>{"Demos", "Games"}));
    EXPECT_EQ(journal.journal->back(), "remove " + key());
}

TEST_F(ModelCategories, NoLibraryFolderStoresNothing) {
    // Has to come before make(), which reads the setting when the model is built.
    journal.store.remove("folder");
    auto& m = make();
    m.toggleCategory("Games");
    // The edit is held in memory, but with no library path there is no key to store it under, so
    // the journal stays empty.
    EXPECT_TRUE(m.folderTree().hubOverride());
    EXPECT_TRUE(journal.journal->empty());
}

TEST_F(ModelCategories, TheStoredChoiceIsLoadedAtStart) {
    // The order is the reverse of the defaults' and a subfolder stands first, so a list made from
    // the scan could not pass for the stored one.
    journal.store.setValue(key(), nlohmann::json::parse(
                                      R"({"cats":[{"path":"Games/Arcade","label":"Fun"},
                                          {"path":"Demos"}],"prefixSubfolder":true})"));
    auto& m = make();
    ASSERT_TRUE(m.folderTree().hubOverride());
    EXPECT_EQ(paths(m.folderTree().hub()), (std::vector<std::string>{"Games/Arcade", "Demos"}));
    EXPECT_EQ(m.folderTree().hub().label("Games/Arcade"), "Fun");
    EXPECT_TRUE(m.folderTree().hub().prefixSubfolder);
    // Loading a good entry leaves it in the store.
    EXPECT_TRUE(stored());
}

TEST_F(ModelCategories, StoredDataThatDoesNotDecodeIsRemovedWithALogLine) {
    // In turn: a category without a path, the prefix flag missing, a list that is a string, and
    // two values that are no object at all.
    const std::vector<nlohmann::json> bad = {
        nlohmann::json::parse(R"({"cats":[{"label":"no path"}],"prefixSubfolder":false})"),
        nlohmann::json::parse(R"({"cats":[]})"),
        nlohmann::json::parse(R"({"cats":"Games","prefixSubfolder":false})"),
        nlohmann::json("not an object"),
        nlohmann::json(12),
    };
    for (const auto& data : bad) {
        SCOPED_TRACE(data.dump());
        journal.store.setValue(key(), data);
        auto& m = make();
        EXPECT_FALSE(m.folderTree().hubOverride());
        EXPECT_FALSE(stored());
        EXPECT_EQ(paths(m.folderTree().hub()), (std::vector<std::string>{"Demos", "Games"}));
        // One line for each bad entry, counted in the log of the model that found it.
        EXPECT_EQ(linesAbout(m, "categories"), 1);
    }
}

TEST_F(ModelCategories, NoStoredChoiceLogsNothing) {
    auto& m = make();
    // The counterpart of the case above: a missing entry is normal at a first start and must not
    // be reported.
    EXPECT_EQ(linesAbout(m, "categories"), 0);
}

TEST_F(ModelCategories, NoLimitInTheListTheCardTakesTwelve) {
    // Thirteen folders, F01 to F13, join Demos and Games for 15 defaults; the toggle below adds
    // Games/Arcade, the 16th.
    for (int i = 1; i <= 13; ++i)
        temp.write("lib/F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "/x.po",
                   bootableVolume(280, "X"));
    auto& m = make();
    m.toggleCategory("Games/Arcade");
    EXPECT_EQ(m.folderTree().hub().cats.size(), 16u);
    EXPECT_EQ(m.folderTree().hub().cats.back().path, "Games/Arcade");
    EXPECT_EQ(stored()->at("cats").size(), 16u);
}

TEST_F(ModelCategories, CandidatesAreEveryFolderThatIsNoCategory) {
    auto& m = make();
    EXPECT_EQ(m.folderTree().hubCandidates(), (std::vector<std::string>{"Games/Arcade"}));
    // Taking Games off the list makes it a candidate again, at its place in the library's folder
    // order and not at the end.
    m.toggleCategory("Games");
    EXPECT_EQ(m.folderTree().hubCandidates(), (std::vector<std::string>{"Games", "Games/Arcade"}));
    m.toggleCategory("Games/Arcade");
    EXPECT_EQ(m.folderTree().hubCandidates(), (std::vector<std::string>{"Games"}));
}

TEST_F(ModelCategories, CountsPerKindCoverTheFolderAndBelow) {
    auto& m = make();
    using K = TableState::KindFilter;
    struct Case {
        std::string path;
        K kind;
        std::int64_t n;
    };
    // Games has Chess and, one level down, Pong, so 2 disks. "Gam" gives 0 because a match must
    // end at a whole folder name, and the empty path means the top level alone, where only Top.po
    // lies.
    const std::vector<Case> cases = {
        {"Games", K::disks, 2},
        {"Games", K::audio, 1},
        {"Games", K::pictures, 0},
        {"Games", K::all, 3},
        {"Games/Arcade", K::disks, 1},
        {"Demos", K::pictures, 1},
        {"Demos", K::all, 2},
        {"Gam", K::all, 0},
        {"", K::all, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(static_cast<int>(c.kind)));
        EXPECT_EQ(m.hubCount(c.path, c.kind), c.n);
    }
}

// The counts the sidebar and the categories answer from come from an index made once per scan;
// they must equal a plain pass over the lists, for every folder, kind and selected folder, and
// follow the next scan.
TEST_F(ModelCategories, CountsFromTheIndexEqualAPassOverTheLists) {
    temp.write("lib/Games/Arcade/Old/Pac.po", bootableVolume(280, "PAC"));
    temp.write("lib/Games/Arcade/Old/Tune.pcm", std::string(4000, '\x80'));
    temp.write("lib/Games/Arcade/Old/Shot.shr", std::string(32768, '\x22'));
    temp.write("lib/Music/Song.pcm", std::string(4000, '\x80'));
    temp.write("lib/Title.shr", std::string(32768, '\x33'));
    auto& m = make();
    using K = TableState::KindFilter;
    // The character after the prefix must be a slash, so Games/Arcade is under Games but Games2
    // would not be. For an empty path only the top level itself matches, as no relative folder
    // begins with a slash.
    const auto under = [](const std::string& folder, const std::string& of) {
        return folder == of || (folder.size() > of.size() &&
                                folder.compare(0, of.size(), of) == 0 && folder[of.size()] == '/');
    };
    // The plain count the index is held against: it goes through the whole list of a kind at every
    // call and keeps nothing between calls.
    const auto pass = [&](const std::string& of, K kind) {
        const auto n = [&](const auto& items) {
            return static_cast<std::int64_t>(std::count_if(
                items.begin(), items.end(), [&](const auto& i) { return under(i.folder, of); }));
        };
        switch (kind) {
        case K::disks:
            return n(m.library().images());
        case K::audio:
            return n(m.library().tracks());
        case K::pictures:
            return n(m.library().pictures());
        case K::all:
            break;
        }
        return n(m.library().images()) + n(m.library().tracks()) + n(m.library().pictures());
    };
    const auto checkAll = [&] {
        // A copy, so the top level and a name that is no folder can be added; the latter must
        // count 0 in both ways.
        std::vector<std::string> places = m.library().folders();
        places.push_back("");
        places.push_back("Nope");
        for (const auto& place : places) {
            // The table counts for the selected folder, so the selection has to move along with
            // the place being checked.
            m.selectFolder(place);
            for (const K kind : {K::all, K::disks, K::audio, K::pictures}) {
                SCOPED_TRACE("'" + place + "' kind " + std::to_string(static_cast<int>(kind)));
                EXPECT_EQ(m.hubCount(place, kind), pass(place, kind));
                EXPECT_EQ(m.table().count(kind), pass(place, kind))
                    << "the selected folder's counts";
            }
        }
        // No selection stands for the whole library, unlike the empty path, which selects the top
        // level alone.
        m.selectFolder(std::nullopt);
        EXPECT_EQ(m.table().count(K::all), m.library().libraryCount());
        EXPECT_EQ(m.table().count(K::disks),
                  static_cast<std::int64_t>(m.library().images().size()));
        EXPECT_EQ(m.table().count(K::audio),
                  static_cast<std::int64_t>(m.library().tracks().size()));
        EXPECT_EQ(m.table().count(K::pictures),
                  static_cast<std::int64_t>(m.library().pictures().size()));
    };
    ASSERT_EQ(m.library().images().size(), 5u);
    ASSERT_EQ(m.library().tracks().size(), 3u);
    ASSERT_EQ(m.library().pictures().size(), 3u);
    checkAll();
    // Pong and Theme, plus Pac, Tune and Shot from the Old folder below: 5.
    EXPECT_EQ(m.hubCount("Games/Arcade", K::all), 5);
    EXPECT_EQ(paths(m.folderTree().hub()), (std::vector<std::string>{"Demos", "Games", "Music"}));

    // The next scan's index counts what it found, and its defaults list the new folder.
    temp.write("lib/Action/Run.po", bootableVolume(280, "RUN"));
    temp.write("lib/Games/Arcade/Old/More.po", bootableVolume(280, "MORE"));
    m.rescan();
    ASSERT_TRUE(waitForScans(m));
    ASSERT_EQ(m.library().images().size(), 7u);
    checkAll();
    // Pong, Pac and the new More. A count left over from the index of the scan before would give
    // 2.
    EXPECT_EQ(m.hubCount("Games/Arcade", K::disks), 3);
    EXPECT_EQ(paths(m.folderTree().hub()),
              (std::vector<std::string>{"Action", "Demos", "Games", "Music"}));
}

// A running share gets each edit at once: the card's category list follows.
TEST_F(ModelCategories, ARunningShareServesEachEdit) {
    // Both settings are stored before make() so that the model starts with them; a free port keeps
    // the test clear of other servers on the machine.
    journal.store.setValue("port", testing::freePort());
    journal.store.setValue("advertise", false);
    auto& m = make();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.share().sharing(); }));
    // Fetches the list over HTTP at every call, so each poll below sees what the share serves at
    // that moment. A failed request gives an empty string.
    const auto list = [&] {
        const auto answer = testing::httpGet(m.port(), "/vusk-your-hub.json");
        return answer.value_or("");
    };
    EXPECT_NE(list().find("\"Games\""), std::string::npos) << list();
    m.toggleCategory("Games");
    EXPECT_TRUE(waitFor([&] { return list().find("\"cat\": \"Games\"") == std::string::npos; }))
        << list();
    // The folder has to become a category first, since a label for any other path is ignored.
    m.toggleCategory("Games/Arcade");
    m.setCategoryLabel("Games/Arcade", "Arcade Fun");
    EXPECT_TRUE(waitFor([&] { return list().find("Arcade Fun") != std::string::npos; })) << list();
    m.stop();
}

} // namespace
} // namespace vusk

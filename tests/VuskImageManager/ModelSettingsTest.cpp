#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "ModelTestSupport.h"

namespace vusk {
namespace {

using testing::JournalStore;
using testing::testEnvironment;

struct Stored {
    std::string key;
    nlohmann::json value;
};

struct StartUpCase {
    std::string name;
    std::vector<Stored> stored;
    std::string folderPath;
    bool writable;
    bool advertise;
    std::uint16_t port;
    UITheme theme;
};

// Stored values of the wrong type or out of range give the start-up defaults; only a JSON
// Boolean is a flag, only the text "gs" is the IIGS look.
TEST(ModelSettings, StartUpReadsTheStoredSettingsByTheirTypes) {
    const std::vector<StartUpCase> cases = {
        {"nothing stored", {}, "", true, true, 8271, UITheme::eightBit},
        {"all set",
         {{"folder", "/nonexistent/lib"},
          {"writable", false},
          {"advertise", false},
          {"port", 9000},
          {"theme", "gs"}},
         "/nonexistent/lib",
         false,
         false,
         9000,
         UITheme::gs},
        {"writable as the text no", {{"writable", "no"}}, "", true, true, 8271, UITheme::eightBit},
        {"writable as the number 0", {{"writable", 0}}, "", true, true, 8271, UITheme::eightBit},
        {"advertise as the text false",
         {{"advertise", "false"}},
         "",
         true,
         true,
         8271,
         UITheme::eightBit},
        {"port 1023", {{"port", 1023}}, "", true, true, 8271, UITheme::eightBit},
        {"port 1024", {{"port", 1024}}, "", true, true, 1024, UITheme::eightBit},
        {"port 65535", {{"port", 65535}}, "", true, true, 65535, UITheme::eightBit},
        {"port 65536", {{"port", 65536}}, "", true, true, 8271, UITheme::eightBit},
        {"port 0", {{"port", 0}}, "", true, true, 8271, UITheme::eightBit},
        {"port -8080", {{"port", -8080}}, "", true, true, 8271, UITheme::eightBit},
        {"port as text", {{"port", "8080"}}, "", true, true, 8080, UITheme::eightBit},
        {"port with a fraction", {{"port", 8080.9}}, "", true, true, 8080, UITheme::eightBit},
        {"port as a Boolean", {{"port", true}}, "", true, true, 8271, UITheme::eightBit},
        {"port as an object", {{"port", {{"n", 9000}}}}, "", true, true, 8271, UITheme::eightBit},
        {"theme 8bit", {{"theme", "8bit"}}, "", true, true, 8271, UITheme::eightBit},
        {"theme GS", {{"theme", "GS"}}, "", true, true, 8271, UITheme::eightBit},
        {"theme empty", {{"theme", ""}}, "", true, true, 8271, UITheme::eightBit},
        {"folder as a number", {{"folder", 42}}, "", true, true, 8271, UITheme::eightBit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = SettingsStore::inMemory();
        for (const auto& [key, value] : c.stored)
            store.setValue(key, value);
        ShareModel model(testEnvironment(store));
        EXPECT_EQ(model.folderPath(), c.folderPath);
        EXPECT_EQ(model.writable(), c.writable);
        EXPECT_EQ(model.advertise(), c.advertise);
        EXPECT_EQ(model.port(), c.port);
        EXPECT_EQ(model.uiTheme(), c.theme);
        ASSERT_TRUE(testing::waitForScans(model));
    }
}

TEST(ModelSettings, StartUpWritesNoSettingBackAndSharesNothing) {
    JournalStore journal;
    journal.store.setValue("port", 80);
    journal.store.setValue("writable", "no");
    journal.store.setValue("theme", "GS");
    ShareModel model(testEnvironment(journal.recording()));
    EXPECT_TRUE(journal.journal->empty()) << journal.journal->front();
    EXPECT_EQ(*journal.store.value("port"), 80);
    EXPECT_EQ(*journal.store.value("writable"), "no");
    EXPECT_FALSE(model.share().sharing());
    EXPECT_FALSE(model.share().starting());
    EXPECT_FALSE(model.scanning()); // no library folder: nothing to rescan
    EXPECT_EQ(model.mirror().local(), nullptr);
    ASSERT_TRUE(testing::waitFor([&] { return model.conversionState().probed(); }));
    EXPECT_EQ(model.conversionState().conversion(), testing::readyTools());
}

// Every assignment runs its observer, also of the value already held.
TEST(ModelSettings, EveryAssignmentStoresItsSettingOnce) {
    JournalStore journal;
    ShareModel model(testEnvironment(journal.recording()));
    int changes = 0;
    QObject::connect(&model, &ShareModel::changed, [&] { ++changes; });

    model.setUiTheme(UITheme::eightBit);
    model.setUiTheme(UITheme::gs);
    model.setPort(8271);
    model.setPort(9999);
    model.setAdvertise(true);
    model.setWritable(false);
    model.setFolderPath("");
    EXPECT_EQ(*journal.journal,
              (std::vector<std::string>{"set theme \"8bit\"", "set theme \"gs\"", "set port 8271",
                                        "set port 9999", "set advertise true", "set writable false",
                                        "set folder \"\""}));
    EXPECT_GE(changes, 7);
    EXPECT_TRUE(journal.store.value("port")->is_number_integer());

    ShareModel again(testEnvironment(journal.store));
    EXPECT_EQ(again.uiTheme(), UITheme::gs);
    EXPECT_EQ(again.port(), 9999);
    EXPECT_FALSE(again.writable());
}

// A look switch and a kind switch are one change each, with the columns laid out for them in
// it: the views redraw once, in their final layout.
TEST(ModelSettings, ALookOrKindSwitchIsOneChangeWithItsColumns) {
    JournalStore journal;
    ShareModel model(testEnvironment(journal.recording()));
    model.noteTableWidth(900);
    std::vector<ShareModel::Aspects> seen;
    QObject::connect(&model, &ShareModel::aspectsChanged,
                     [&](ShareModel::Aspects aspects) { seen.push_back(aspects); });

    model.setUiTheme(model.uiTheme() == UITheme::gs ? UITheme::eightBit : UITheme::gs);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].testFlag(ShareModel::Aspect::look));
    EXPECT_TRUE(seen[0].testFlag(ShareModel::Aspect::columns));
    EXPECT_FALSE(seen[0].testFlag(ShareModel::Aspect::mirror));

    seen.clear();
    model.selectKind(TableState::KindFilter::audio);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].testFlag(ShareModel::Aspect::filter));
    EXPECT_FALSE(seen[0].testFlag(ShareModel::Aspect::look));
}

// The table's choices are published as aspects of their own, apart from the library's lists:
// a sort click concerns the table alone, a kind or a folder the table and the sidebar's marks
// and counts, none of them the sharing card nor the status strip.
TEST(ModelSettings, TheTablesChoicesArePublishedApartFromTheLibrary) {
    JournalStore journal;
    ShareModel model(testEnvironment(journal.recording()));
    std::vector<ShareModel::Aspects> seen;
    QObject::connect(&model, &ShareModel::aspectsChanged,
                     [&](ShareModel::Aspects aspects) { seen.push_back(aspects); });
    using A = ShareModel::Aspect;
    const struct {
        const char* name;
        std::function<void()> step;
        ShareModel::Aspects aspects;
    } cases[] = {
        {"sort click", [&] { model.setSort(TableState::SortKey::name); }, A::order},
        {"same key again", [&] { model.setSort(TableState::SortKey::name); }, A::order},
        {"another key", [&] { model.setSort(TableState::SortKey::size); }, A::order},
        // A kind or a folder lays the columns out in the same change.
        {"folder", [&] { model.selectFolder("Games"); }, A::filter},
        {"no folder", [&] { model.selectFolder(std::nullopt); }, A::filter},
        {"kind", [&] { model.selectKind(TableState::KindFilter::disks); }, A::filter},
    };
    for (const auto& c : cases) {
        seen.clear();
        c.step();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        // Only the choice's own aspect: not the library, which the card and the strip show.
        EXPECT_EQ((seen[0] & ~ShareModel::Aspects(A::columns)).toInt(), c.aspects.toInt())
            << c.name;
        if (c.aspects != A::filter) {
            EXPECT_FALSE(seen[0].testFlag(A::columns)) << c.name;
        }
    }
    // The same folder or kind again changes nothing that is shown: nothing is published.
    for (const auto& again :
         {std::function<void()>([&] { model.selectFolder(std::nullopt); }),
          std::function<void()>([&] { model.selectKind(TableState::KindFilter::disks); })}) {
        seen.clear();
        again();
        EXPECT_TRUE(seen.empty());
    }
}

// A click on a sidebar row is one step of the model: the mirror's panel gives way to the table,
// the table shows the kind or folder and its columns are laid out again, in one publication;
// a mirror row shows its part of the mirror with nothing picked, also in one.
TEST(ModelSettings, ASidebarRowIsOneStep) {
    ShareModel model(testEnvironment(SettingsStore::inMemory()));
    std::vector<ShareModel::Aspects> seen;
    QObject::connect(&model, &ShareModel::aspectsChanged,
                     [&](ShareModel::Aspects aspects) { seen.push_back(aspects); });
    using A = ShareModel::Aspect;
    using Sel = MirrorState::Sel;
    const struct {
        const char* name;
        std::function<void()> step;
        std::optional<Sel> sel;
        std::optional<std::string> folder;
        TableState::KindFilter kind;
        ShareModel::Aspects aspects;
    } cases[] = {
        {"mirror row", [&] { model.selectLocal(Sel::host("gs")); }, Sel::host("gs"), std::nullopt,
         TableState::KindFilter::all, A::mirror | A::panel},
        {"folder row", [&] { model.selectFolder("Games"); }, std::nullopt, "Games",
         TableState::KindFilter::all, A::mirror | A::panel | A::filter},
        {"mirror heading", [&] { model.selectLocal(Sel::of(Sel::Kind::all)); },
         Sel::of(Sel::Kind::all), "Games", TableState::KindFilter::all, A::mirror | A::panel},
        {"kind row", [&] { model.selectKind(TableState::KindFilter::audio); }, std::nullopt,
         "Games", TableState::KindFilter::audio, A::mirror | A::panel | A::filter},
        {"root row", [&] { model.selectFolder(std::nullopt); }, std::nullopt, std::nullopt,
         TableState::KindFilter::audio, A::filter},
    };
    model.setLocalPicked("a.po");
    for (const auto& c : cases) {
        seen.clear();
        c.step();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ((seen[0] & ~ShareModel::Aspects(A::columns)).toInt(), c.aspects.toInt())
            << c.name;
        EXPECT_EQ(model.mirror().sel(), c.sel) << c.name;
        EXPECT_EQ(model.table().selectedFolder(), c.folder) << c.name;
        EXPECT_EQ(model.table().kindFilter(), c.kind) << c.name;
        EXPECT_FALSE(model.mirror().picked()) << c.name;
    }
}

TEST(ModelSettings, ChoicesWithoutSettingsAreNotStored) {
    JournalStore journal;
    ShareModel model(testEnvironment(journal.recording()));
    model.setSort(TableState::SortKey::size);
    model.setSort(TableState::SortKey::size);
    model.selectKind(TableState::KindFilter::audio);
    model.selectFolder("Games");
    model.setShowCategories(true);
    model.setShowConversionHelp(true);
    model.selectLocal(MirrorState::Sel::host("gs"));
    model.setLocalSortStatus(true);
    model.setLocalPicked("a.po");
    EXPECT_TRUE(journal.journal->empty());
    EXPECT_EQ(model.table().sortKey(), TableState::SortKey::size);
    EXPECT_EQ(model.table().kindFilter(), TableState::KindFilter::audio);
    EXPECT_EQ(model.table().selectedFolder(), "Games");
    EXPECT_EQ(model.mirror().sel(), MirrorState::Sel::host("gs"));
}

// The category choice lives under the library's own key as a JSON object; data that does not
// decode is removed when the library is loaded.
TEST(ModelSettings, CategoryChoiceIsStoredPerLibrary) {
    testing::TempFolder library;
    auto store = SettingsStore::inMemory();
    const auto folder = library.path().string();
    store.setValue("folder", folder);
    store.setValue("zum.hub." + folder,
                   {{"cats", {{{"path", "Games"}, {"label", "Play"}}}}, {"prefixSubfolder", true}});
    {
        ShareModel model(testEnvironment(store));
        ASSERT_TRUE(model.folderTree().hubOverride());
        EXPECT_EQ(model.folderTree().hubOverride()->cats.size(), 1u);
        EXPECT_EQ(model.folderTree().hubOverride()->cats[0].label, "Play");
        EXPECT_TRUE(model.folderTree().hubOverride()->prefixSubfolder);
        model.setHubOverride(std::nullopt);
        EXPECT_FALSE(store.value("zum.hub." + folder));
        ASSERT_TRUE(testing::waitForScans(model));
    }
    store.setValue("zum.hub." + folder, "not a configuration");
    ShareModel model(testEnvironment(store));
    EXPECT_FALSE(model.folderTree().hubOverride());
    EXPECT_FALSE(store.value("zum.hub." + folder));
    ASSERT_TRUE(testing::waitForScans(model));
}

// The real search: ffmpeg, and python3 with numpy and Pillow, are installed with the build's
// packages, and the converter script lies in the source tree.
TEST(ModelSettings, ProbeFindsTheInstalledConverters) {
    auto environment = testEnvironment(SettingsStore::inMemory());
    environment.probeTools = nullptr;
    ShareModel model(environment);
    ASSERT_TRUE(testing::waitFor([&] { return model.conversionState().probed(); }));
    EXPECT_TRUE(model.conversionState().conversion().ffmpegPath);
    EXPECT_TRUE(model.conversionState().conversion().pythonPath);
    EXPECT_TRUE(model.conversionState().conversion().picturesReady);
}

TEST(ModelSettings, ShareNameFallsBackToMac) {
    EXPECT_EQ(ShareModel::shareNameFor("studio"), "Vusk Images on studio");
    EXPECT_EQ(ShareModel::shareNameFor(""), "Vusk Images on Mac");
    EXPECT_EQ(ShareModel::shareNameFor(" spaced "), "Vusk Images on  spaced ");
}

TEST(ModelSettings, ShareURLFollowsThePort) {
    ShareModel model(testEnvironment(SettingsStore::inMemory()));
    model.setPort(8123);
    const auto url = model.shareURL();
    EXPECT_EQ(url.rfind("http://", 0), 0u);
    EXPECT_NE(url.find(":8123/"), std::string::npos);
    EXPECT_EQ(url.back(), '/');
}

} // namespace
} // namespace vusk

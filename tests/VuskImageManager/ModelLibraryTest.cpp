#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"

namespace vusk {
namespace {

using testing::bootableVolume;
using testing::waitForScans;

// A library with disk images in the folders A, A/B, A/B/C, D and AB, and files of kinds that
// are not shared.
class ModelLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto* path : {"lib/Top.po", "lib/A/a.po", "lib/A/B/b.po", "lib/A/B/C/c.po",
                                 "lib/D/d.po", "lib/AB/ab.po"})
            temp.write(path, bootableVolume(280, "VOL"));
        temp.write("lib/A/old.dsk", "dsk");
        temp.write("lib/D/old.WOZ", "woz");
        temp.write("lib/Empty/readme.txt", "text");
        store.setValue("folder", library().string());
        model = std::make_unique<ShareModel>(testing::testEnvironment(store));
        ASSERT_TRUE(waitForScans(*model));
    }

    std::filesystem::path library() const { return temp.path() / "lib"; }

    testing::TempFolder temp;
    SettingsStore store = SettingsStore::inMemory();
    std::unique_ptr<ShareModel> model;
};

TEST_F(ModelLibrary, RescanListsTheLibraryAndItsFolders) {
    EXPECT_EQ(model->library().images().size(), 6u);
    EXPECT_EQ(model->library().rejected(), 2);
    EXPECT_EQ(model->library().folders(),
              (std::vector<std::string>{"A", "A/B", "A/B/C", "AB", "D"}));
    EXPECT_EQ(model->library().libraryCount(), 6);
    EXPECT_EQ(model->folderURL(), library());
}

TEST_F(ModelLibrary, CountsTakeTheFolderAndEverythingBelowIt) {
    EXPECT_EQ(model->library().count(std::string("A")), 3);
    EXPECT_EQ(model->library().count(std::string("A/B")), 2);
    EXPECT_EQ(model->library().count(std::string("AB")), 1);
    EXPECT_EQ(model->library().count(std::string("")), 1); // the top level alone
}

TEST_F(ModelLibrary, CollapsingHidesTheFoldersBelow) {
    EXPECT_TRUE(model->library().hasChildren("A"));
    EXPECT_TRUE(model->library().hasChildren("A/B"));
    EXPECT_FALSE(model->library().hasChildren("A/B/C"));
    EXPECT_FALSE(model->library().hasChildren("D"));
    EXPECT_FALSE(model->folderTree().allCollapsed());

    model->toggleCollapsed("A/B");
    EXPECT_EQ(model->folderTree().visibleFolders(),
              (std::vector<std::string>{"A", "A/B", "AB", "D"}));
    EXPECT_FALSE(model->folderTree().allCollapsed());
    model->toggleCollapsed("A");
    EXPECT_TRUE(model->folderTree().allCollapsed());
    model->toggleCollapsed("A/B");
    // One collapsed ancestor is enough.
    EXPECT_FALSE(model->folderTree().isVisible("A/B/C"));
    EXPECT_EQ(model->folderTree().visibleFolders(), (std::vector<std::string>{"A", "AB", "D"}));

    model->setCollapsed(false);
    EXPECT_TRUE(model->folderTree().collapsed().empty());
    model->setCollapsed(true, std::string("A/B"));
    EXPECT_EQ(model->folderTree().collapsed(), std::set<std::string>{"A/B"});
    model->toggleCollapsed("D"); // a folder without children put there by hand
    model->setCollapsed(false);
    EXPECT_EQ(model->folderTree().collapsed(), std::set<std::string>{"D"});
    model->setCollapsed(true);
    EXPECT_EQ(model->folderTree().collapsed(), (std::set<std::string>{"A", "A/B", "D"}));
}

TEST_F(ModelLibrary, RescanForgetsVanishedFoldersOnly) {
    model->selectFolder("A/B/C");
    model->toggleCollapsed("A/B");
    model->toggleCollapsed("D");
    std::filesystem::remove_all(library() / "D");
    model->rescan();
    ASSERT_TRUE(waitForScans(*model));
    EXPECT_EQ(model->table().selectedFolder(), "A/B/C");
    EXPECT_EQ(model->folderTree().collapsed(), std::set<std::string>{"A/B"});

    std::filesystem::remove_all(library() / "A/B/C");
    model->rescan();
    ASSERT_TRUE(waitForScans(*model));
    EXPECT_FALSE(model->table().selectedFolder());
    EXPECT_EQ(model->folderTree().collapsed(), std::set<std::string>{"A/B"});
}

TEST_F(ModelLibrary, WithoutALibraryFolderTheListsEmptyAndTheTreeStateStays) {
    model->selectFolder("A");
    model->toggleCollapsed("A");
    model->setFolderPath("");
    model->rescan();
    EXPECT_FALSE(model->scanning());
    EXPECT_TRUE(model->library().images().empty());
    EXPECT_EQ(model->library().rejected(), 0);
    EXPECT_TRUE(model->library().folders().empty());
    EXPECT_EQ(model->table().selectedFolder(), "A");
    EXPECT_EQ(model->folderTree().collapsed(), std::set<std::string>{"A"});
    EXPECT_FALSE(model->folderURL());
}

// Rescans asked for while one runs leave exactly one more; a scan of a folder that is no
// longer chosen is never published.
TEST_F(ModelLibrary, RescansWhileOneRunsEndWithTheLatestState) {
    model->rescan();
    model->rescan();
    model->rescan();
    EXPECT_TRUE(model->scanning());
    temp.write("other/One.po", bootableVolume(280, "ONE"));
    model->useFolder((temp.path() / "other").string());
    ASSERT_TRUE(waitForScans(*model));
    ASSERT_EQ(model->library().images().size(), 1u);
    EXPECT_EQ(model->library().images()[0].fileName, "One.po");

    model->rescan();
    model->setFolderPath("");
    model->rescan();
    ASSERT_TRUE(waitForScans(*model));
    EXPECT_TRUE(model->library().images().empty());
}

// A scan's rows, folder counts and column widths are worked out on the scan worker. A switch to
// another library while the previous scan runs publishes the new library's alone: never the old
// scan's result, nor its counts beside the new lists.
TEST_F(ModelLibrary, SwitchWhileAScanRunsShowsOnlyTheNewLibrary) {
    temp.write("other/Games/One.po", bootableVolume(280, "ONE"));
    temp.write("other/Games/Arcade/Two.po", bootableVolume(280, "TWO"));
    model->setSort(TableState::SortKey::name);
    model->rescan();
    ASSERT_TRUE(model->scanning());
    model->useFolder((temp.path() / "other").string());
    bool mixed = false;
    QObject::connect(model.get(), &ShareModel::changed, [&] {
        // Until the new library's first scan is in, the lists held are the old one's and the
        // views show none of them (the new library's mirror may be announced meanwhile).
        if (!model->library().scanned())
            return;
        const auto ofOther = [](const std::string& folder) {
            return folder == "Games" || folder == "Games/Arcade";
        };
        for (const auto& image : model->library().images())
            mixed |= !ofOther(image.folder);
        for (const auto& row : model->table().rows())
            mixed |= !ofOther(row.folder());
        for (const auto& folder : model->folderTree().visibleFolders())
            mixed |= !ofOther(folder) || model->library().count(folder) == 0;
    });
    ASSERT_TRUE(waitForScans(*model));
    EXPECT_FALSE(mixed);
    ASSERT_EQ(model->library().images().size(), 2u);
    std::vector<std::string> names;
    for (const auto& row : model->table().rows())
        names.push_back(row.name());
    EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(model->library().count(std::string("Games")), 2);
    EXPECT_EQ(model->library().count(std::string("Games/Arcade")), 1);
    EXPECT_TRUE(model->library().hasChildren("Games"));
    EXPECT_FALSE(model->library().hasChildren("A"));
    EXPECT_EQ(model->library().count(std::string("A")), 0);
}

TEST_F(ModelLibrary, TheMirrorOfTheLibraryLiesBesideIt) {
    ASSERT_NE(model->mirror().local(), nullptr);
    EXPECT_EQ(model->mirror().local()->dir(), temp.path() / "Vusk Catalog Local" / "");
    store.setValue("zum.localdir." + library().string(), (temp.path() / "mirror").string());
    model->attachLocal();
    EXPECT_EQ(model->mirror().local()->dir(), temp.path() / "mirror");
    model->setFolderPath("");
    model->selectLocal(MirrorState::Sel::of(MirrorState::Sel::Kind::all));
    model->attachLocal();
    EXPECT_EQ(model->mirror().local(), nullptr);
    EXPECT_FALSE(model->mirror().sel());
}

// The mirror reports from its own threads; its lines hop to the model's log, and once the
// model is gone they go nowhere.
TEST_F(ModelLibrary, MirrorLogLinesReachTheLogWhileTheModelLives) {
    const auto log = model->mirror().local()->onLog();
    ASSERT_TRUE(log);
    std::thread([&] { log("mirror says hello"); }).join();
    ASSERT_TRUE(testing::drainMainThread());
    ASSERT_FALSE(model->share().logLines().empty());
    EXPECT_NE(model->share().logLines().back().find("  mirror says hello"), std::string::npos);
    model.reset();
    std::thread([&] { log("too late"); }).join();
    EXPECT_TRUE(testing::drainMainThread());
}

} // namespace
} // namespace vusk

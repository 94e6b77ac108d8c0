/*
 * Checks three layers around a library's lists: LibraryState, which holds the lists and their
 * folder index, FolderTree, which works out folds and categories over a LibraryState, and
 * ShareModel, which publishes the changes of both as aspects. The first two get lists made in
 * memory through show() and take(); the model scans real files in a temporary folder. Many checks
 * count signals: an Emissions object tallies one signal, and a test that needs a fresh start sets
 * its count back to zero.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "PartTestSupport.h"
#include "model/FolderTree.h"
#include "model/LibraryScan.h"
#include "model/LibraryState.h"

namespace vusk {
namespace {

using testing::bootableVolume;
using testing::Emissions;
using testing::item;
using testing::waitForScans;

// Two calls with the same arguments must compare equal, since the tests match the lists held
// against disks made afresh.
DiskImage disk(const std::string& folder, const std::string& name) {
    return item<DiskImage>(folder, name, ".po");
}

AudioTrack track(const std::string& folder, const std::string& name) {
    return item<AudioTrack>(folder, name, ".pcm");
}

StillPic picture(const std::string& folder, const std::string& name) {
    return item<StillPic>(folder, name, ".shr");
}

// The folders Games, Games/Arcade, Games/Arcade/Old and Music, and an item of each kind.
void showSample(LibraryState& library) {
    // Five items count: three disks, one track and one picture. "Top" has an empty folder path, so
    // it lies at the library's top; "Waiting" is audio still to be converted.
    library.show({disk("Games", "Chess"), disk("Games/Arcade", "Pong"), disk("", "Top")},
                 {track("Music", "Theme")}, {"Waiting"}, {picture("Games/Arcade/Old", "Title")}, {},
                 {"Games", "Games/Arcade", "Games/Arcade/Old", "Music"});
}

TEST(LibraryState, AScanResultTradesPlacesWithTheListsHeldAndBringsItsIndex) {
    LibraryState library;
    showSample(library);
    // Attached once the sample is in place, so that the count covers take() alone.
    Emissions replaced(&library, &LibraryState::replaced);
    const auto rev = library.rev();

    LibraryScan scan;
    scan.folder = "/lib";
    scan.images = {disk("Demos", "Demo")};
    scan.rejected = 2;
    scan.audio.awaitingFFmpeg = 3;
    scan.pictures.awaitingConverter = 4;
    scan.folders = {"Demos"};
    // The index has to be made before take(), which swaps the scan's lists for the old ones; made
    // afterwards it would describe the sample.
    auto index = std::make_shared<const FolderIndex>(LibraryState::indexOf(scan));
    library.take(scan, index);

    EXPECT_EQ(replaced.count, 1);
    EXPECT_GT(library.rev(), rev);
    EXPECT_TRUE(library.scanned());
    EXPECT_EQ(library.images(), std::vector<DiskImage>{disk("Demos", "Demo")});
    EXPECT_TRUE(library.tracks().empty());
    EXPECT_TRUE(library.pendingAudio().empty());
    EXPECT_EQ(library.rejected(), 2);
    EXPECT_EQ(library.audioNeedsFFmpeg(), 3);
    EXPECT_EQ(library.picsNeedConverter(), 4);
    EXPECT_EQ(library.folders(), std::vector<std::string>{"Demos"});
    // The index made beside the scan is the one answered with, not made again.
    EXPECT_EQ(&library.folderIndex(), index.get());
    EXPECT_EQ(library.count("Demos"), 1);
    EXPECT_EQ(library.libraryCount(), 1);
    // The lists held before leave with the scan, to be freed away from the window.
    EXPECT_EQ(scan.images.size(), 3u);
    EXPECT_EQ(scan.folders.size(), 4u);
    EXPECT_EQ(scan.audio.pending, std::vector<std::string>{"Waiting"});
}

TEST(LibraryState, ListsPutInPlaceAreIndexedForEveryFolderAndKind) {
    LibraryState library;
    showSample(library);
    EXPECT_EQ(library.libraryCount(), 5); // the conversion waiting is not counted
    // A folder's count takes in the folders below it: Chess, Pong in Arcade and Title in
    // Arcade/Old make 3.
    EXPECT_EQ(library.count("Games"), 3);
    EXPECT_EQ(library.count("Games/Arcade"), 2);
    EXPECT_EQ(library.folderIndex().count("Games/Arcade", FolderIndex::pictures), 1);
    // The empty path stands for the top level itself, not for the whole library: "Top" alone
    // counts here, against the 5 of libraryCount().
    EXPECT_EQ(library.count(""), 1);
    EXPECT_TRUE(library.hasChildren("Games"));
    EXPECT_TRUE(library.hasChildren("Games/Arcade"));
    EXPECT_FALSE(library.hasChildren("Games/Arcade/Old"));
    EXPECT_FALSE(library.hasChildren("Music"));

    // Every replacement indexes the new lists; an index is never kept past its lists.
    library.show({disk("Music", "Song")}, {}, {}, {}, {}, {"Music"});
    EXPECT_EQ(library.count("Games"), 0);
    EXPECT_EQ(library.count("Music"), 1);
    EXPECT_FALSE(library.hasChildren("Games"));
}

TEST(LibraryState, EveryReplacementIsOneSignalAndANewRevisionAndScannedOnlyOnChange) {
    LibraryState library;
    Emissions replaced(&library, &LibraryState::replaced);
    Emissions scanned(&library, &LibraryState::scannedChanged);
    EXPECT_FALSE(library.scanned());

    // A set drops duplicates, so four entries from one reading at the start and three replacements
    // prove that no revision came twice.
    std::set<std::uint64_t> revs{library.rev()};
    showSample(library);
    revs.insert(library.rev());
    // Equal lists are a replacement too: a scan cannot tell what stayed.
    showSample(library);
    revs.insert(library.rev());
    // Clearing counts as a replacement by empty lists, and it leaves the library marked as
    // scanned.
    library.clear();
    revs.insert(library.rev());
    EXPECT_EQ(replaced.count, 3);
    EXPECT_EQ(revs.size(), 4u);
    EXPECT_EQ(scanned.count, 0); // a replacement says so itself
    EXPECT_TRUE(library.images().empty());
    EXPECT_TRUE(library.folders().empty());
    EXPECT_EQ(library.libraryCount(), 0);
    EXPECT_TRUE(library.scanned());

    // Already true, so this stays silent; of the two calls with false below, the first alone is a
    // change.
    library.setScanned(true);
    EXPECT_EQ(scanned.count, 0);
    library.setScanned(false);
    library.setScanned(false);
    EXPECT_EQ(scanned.count, 1);
    EXPECT_EQ(replaced.count, 3);
}

// The order of the members matters: the tree refers to the library and the Emissions to the tree,
// so each is built after what it uses and destroyed before it. SetUp() fills the library when all
// of them exist already, and that must leave the signal counts at zero, since the tests count from
// there.
class FolderTreeOf : public ::testing::Test {
protected:
    void SetUp() override { showSample(library); }

    LibraryState library;
    FolderTree tree{library};
    Emissions folds{&tree, &FolderTree::foldsChanged};
    Emissions choice{&tree, &FolderTree::choiceChanged};
    Emissions shown{&tree, &FolderTree::showCategoriesChanged};
};

TEST_F(FolderTreeOf, FoldsSignalOncePerRealChange) {
    // Folding hides what lies below a folder, not the folder itself: Arcade stays visible and Old
    // goes.
    tree.toggleCollapsed("Games/Arcade");
    EXPECT_EQ(folds.count, 1);
    EXPECT_EQ(tree.visibleFolders(), (std::vector<std::string>{"Games", "Games/Arcade", "Music"}));
    EXPECT_FALSE(tree.isVisible("Games/Arcade/Old"));

    // Without a path, the call folds the folders that have children. Music has none, so it stays
    // out of the set, and allCollapsed() holds all the same.
    tree.setCollapsed(true);
    EXPECT_EQ(folds.count, 2);
    EXPECT_EQ(tree.collapsed(), (std::set<std::string>{"Games", "Games/Arcade"}));
    EXPECT_TRUE(tree.allCollapsed());
    tree.setCollapsed(true); // nothing more to fold
    tree.setCollapsed(false, std::string("Music"));
    EXPECT_EQ(folds.count, 2);

    // Just the named folder unfolds; its parent Games stays folded.
    tree.setCollapsed(false, std::string("Games/Arcade"));
    EXPECT_EQ(folds.count, 3);
    EXPECT_EQ(tree.collapsed(), std::set<std::string>{"Games"});
    EXPECT_EQ(choice.count, 0);
    EXPECT_EQ(shown.count, 0);
}

TEST_F(FolderTreeOf, VanishedFoldersUnfoldOnlyWhenAskedAndOnlyWhenOneWent) {
    tree.toggleCollapsed("Games");
    tree.toggleCollapsed("Games/Arcade");
    folds.count = 0;

    // Emptied lists leave the folds as they were.
    library.clear();
    EXPECT_EQ(folds.count, 0);
    EXPECT_EQ(tree.collapsed().size(), 2u);

    // Both folded folders are still listed, so there is nothing to forget.
    library.show({disk("Games", "Chess")}, {}, {}, {}, {}, {"Games", "Games/Arcade"});
    tree.forgetVanishedFolds();
    EXPECT_EQ(folds.count, 0);
    // Arcade is gone and loses its fold. Games keeps its own, although it has no children any
    // more.
    library.show({disk("Games", "Chess")}, {}, {}, {}, {}, {"Games"});
    tree.forgetVanishedFolds();
    EXPECT_EQ(folds.count, 1);
    EXPECT_EQ(tree.collapsed(), std::set<std::string>{"Games"});
}

TEST_F(FolderTreeOf, TheChoiceSignalsOnlyWhenItChanges) {
    // The defaults: one category per top-level folder, following the library's lists.
    EXPECT_EQ(tree.hub().cats.size(), 2u);
    EXPECT_FALSE(tree.hubOverride());
    // The result tells whether anything changed: no override in place of no override is no change.
    EXPECT_FALSE(tree.setHubOverride(std::nullopt));
    EXPECT_EQ(choice.count, 0);

    // A label equal to the one in force keeps the defaults the defaults.
    EXPECT_FALSE(tree.setCategoryLabel("Games", "  Games "));
    EXPECT_FALSE(tree.setCategoryLabel("Nowhere", "Label"));
    EXPECT_EQ(choice.count, 0);
    EXPECT_FALSE(tree.hubOverride());

    // Arcade is not among the defaults, so toggling appends it. This first edit turns the defaults
    // into an override: Games, Music, Games/Arcade.
    tree.toggleCategory("Games/Arcade");
    EXPECT_EQ(choice.count, 1);
    ASSERT_TRUE(tree.hubOverride());
    EXPECT_EQ(tree.hub().cats.back().path, "Games/Arcade");
    // Candidates are folders that are not categories yet; of the sample's four, Old alone is left.
    EXPECT_EQ(tree.hubCandidates(), std::vector<std::string>{"Games/Arcade/Old"});
    // Pong and, one folder down, Title; Pong is the one disk of the two.
    EXPECT_EQ(tree.hubCount("Games/Arcade", std::nullopt), 2);
    EXPECT_EQ(tree.hubCount("Games/Arcade", FolderIndex::disks), 1);

    // A copy, since the edits below change the override while the old prefixSubfolder is still
    // needed.
    const HubConfig same = *tree.hubOverride();
    EXPECT_FALSE(tree.setHubOverride(same));
    // Before itself: an edit that leaves the order as it was.
    EXPECT_TRUE(tree.moveCategories({0}, 1));
    EXPECT_EQ(choice.count, 1);
    // Index 2 is Games/Arcade, which goes to the front. The move and the flipped prefix are a
    // signal each, taking the count from 1 to 3.
    tree.moveCategories({2}, 0);
    tree.setPrefixSubfolder(!same.prefixSubfolder);
    EXPECT_EQ(choice.count, 3);
    EXPECT_EQ(tree.hub().cats.front().path, "Games/Arcade");

    EXPECT_TRUE(tree.setHubOverride(std::nullopt));
    EXPECT_EQ(choice.count, 4);
    // Without an override the categories follow the new lists, whose one top-level folder is
    // Demos. That is not a change of choice, so the count stays at 4.
    library.show({}, {}, {}, {}, {}, {"Demos"});
    EXPECT_EQ(tree.hub().cats.size(), 1u);
    EXPECT_EQ(tree.hub().cats.front().path, "Demos");

    tree.setShowCategories(true);
    tree.setShowCategories(true);
    EXPECT_EQ(shown.count, 1);
    EXPECT_EQ(choice.count, 4);
    EXPECT_EQ(folds.count, 0);
}

// The model's aspects follow its parts: a scan's result is one change, a fold only the tree's,
// an assignment of what is in force none.
TEST(LibraryParts, TheModelPublishesEachPartsChangeOnceUnderItsAspect) {
    testing::TempFolder temp;
    temp.write("lib/A/a.po", bootableVolume(280, "A"));
    temp.write("lib/A/B/b.po", bootableVolume(280, "B"));
    SettingsStore store = SettingsStore::inMemory();
    // Set before the model is made, so that its first scan already reads this folder.
    store.setValue("folder", (temp.path() / "lib").string());
    ShareModel model(testing::testEnvironment(store));
    ASSERT_TRUE(waitForScans(model));

    // Listening starts after the first scan, so that its changes are not collected.
    std::vector<ShareModel::Aspects> seen;
    QObject::connect(&model, &ShareModel::aspectsChanged,
                     [&](ShareModel::Aspects aspects) { seen.push_back(aspects); });

    model.toggleCollapsed("A");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].toInt(), ShareModel::Aspects(ShareModel::Aspect::tree).toInt());

    seen.clear();
    // Each of the three calls assigns what is in force: the categories are hidden, A is the one
    // folder with children and is folded, and there is no override.
    model.setShowCategories(false);
    model.setCollapsed(true);
    model.setHubOverride(std::nullopt);
    EXPECT_TRUE(seen.empty());

    // A scan that loses a folded folder: the lists and the folds in one change.
    std::filesystem::remove_all(temp.path() / "lib/A/B");
    // The model has not rescanned yet, so it still lists A/B and can fold it; this is the fold the
    // scan then has to drop.
    model.toggleCollapsed("A/B");
    seen.clear();
    model.rescan();
    ASSERT_TRUE(waitForScans(model));
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen[0].testFlag(ShareModel::Aspect::library));
    EXPECT_TRUE(seen[0].testFlag(ShareModel::Aspect::tree));
    EXPECT_TRUE(seen[0].testFlag(ShareModel::Aspect::categories));
    // Changes after the first may carry other aspects, but the lists and folds must not be
    // announced a second time.
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_FALSE(seen[i].testFlag(ShareModel::Aspect::library) ||
                     seen[i].testFlag(ShareModel::Aspect::tree))
            << "change " << i;
    EXPECT_EQ(model.folderTree().collapsed(), std::set<std::string>{"A"});
    EXPECT_EQ(model.library().folders(), std::vector<std::string>{"A"});

    seen.clear();
    // A is a category by default, so toggling takes it out and makes an override, which is stored
    // under a key that ends in the library's folder.
    model.toggleCategory("A");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].toInt(), ShareModel::Aspects(ShareModel::Aspect::categories).toInt());
    EXPECT_TRUE(store.value("zum.hub." + (temp.path() / "lib").string()));
}

} // namespace
} // namespace vusk

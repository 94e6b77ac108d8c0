#include "ModelTestSupport.h"
#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "views/categories/CategoriesSheet.h"
#include "views/library/LibraryBody.h"
#include "views/library/LibraryTable.h"
#include "views/library/SummaryLine.h"
#include "views/sharing/ShareCard.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarTree.h"
#include "views/status/StatusStrip.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <set>

namespace vusk {
namespace {

using Row = SidebarTree::Row;

using testing::ScanGate;

// Two libraries of real files: the first with two disk images (one in a folder) and a track,
// the second with one disk image and no folders.
class FirstScan : public ::testing::Test {
protected:
    void SetUp() override {
        viewtest::writeFile(first() / "Games/Alpha.po", testing::bootableVolume(280, "ALPHA"));
        viewtest::writeFile(first() / "Beta.po", testing::bootableVolume(280, "BETA"));
        viewtest::writeFile(first() / "Song.pcm", std::string(4000, '\x80'));
        viewtest::writeFile(second() / "Gamma.po", testing::bootableVolume(280, "GAMMA"));
        f.beforeScan = gate.hook();
    }

    std::filesystem::path first() const { return temp.path() / "First"; }
    std::filesystem::path second() const { return temp.path() / "Second"; }

    // The model launched on the library folder, its first scan held back.
    void launchHeld(const std::filesystem::path& folder) {
        gate.hold(folder);
        f.settings.setValue("folder", folder.string());
        f.make();
        ASSERT_TRUE(testing::waitFor([&] { return gate.waiting(folder); }));
    }

    void letGo(const std::filesystem::path& folder) {
        gate.release(folder);
        ASSERT_TRUE(f.settle());
    }

    ScanGate gate;
    testing::TempFolder temp;
    viewtest::ModelFixture f;
};

std::vector<QString> texts(const SummaryLine& line) {
    std::vector<QString> out;
    for (const auto& item : line.items())
        out.push_back(item.text);
    return out;
}

QStringList texts(const StatusStrip& strip) {
    QStringList out;
    for (const auto& item : strip.items())
        out.append(item.text);
    return out;
}

std::vector<Row> kindRows(const SidebarTree& tree) {
    std::vector<Row> out;
    for (const Row& row : tree.rows())
        if (row.kind == Row::Kind::kind)
            out.push_back(row);
    return out;
}

bool hasFolderRows(const SidebarTree& tree) {
    for (const Row& row : tree.rows())
        if (row.kind != Row::Kind::title && row.kind != Row::Kind::kind)
            return true;
    return false;
}

TEST_F(FirstScan, ScannedFromEachSwitchUntilThatFolderFirstScanIsIn) {
    launchHeld(first());
    EXPECT_FALSE(f.model->library().scanned());
    EXPECT_TRUE(f.model->scanning());
    letGo(first());
    EXPECT_TRUE(f.model->library().scanned());
    EXPECT_EQ(f.model->library().images().size(), 2u);

    // Every rescan of the same folder keeps what is known: its lists stay that folder's.
    gate.hold(first());
    f.model->rescan();
    EXPECT_TRUE(f.model->library().scanned());
    f.model->useFolder(first().string());
    EXPECT_TRUE(f.model->library().scanned());
    letGo(first());

    // A switch held back, and the earlier folder's scan that ends after the switch: neither
    // makes the new folder count as scanned.
    gate.hold(first());
    gate.hold(second());
    f.model->rescan();
    ASSERT_TRUE(testing::waitFor([&] { return gate.waiting(first()); }));
    f.model->useFolder(second().string());
    EXPECT_FALSE(f.model->library().scanned());
    gate.release(first());
    ASSERT_TRUE(testing::waitFor([&] { return gate.waiting(second()); }));
    ASSERT_TRUE(testing::drainMainThread());
    EXPECT_FALSE(f.model->library().scanned());
    letGo(second());
    EXPECT_TRUE(f.model->library().scanned());
    ASSERT_EQ(f.model->library().images().size(), 1u);
    EXPECT_EQ(f.model->library().images()[0].displayName, "Gamma");

    // Without a library folder nothing is to be scanned: the empty lists are the truth.
    f.model->useFolder("");
    EXPECT_TRUE(f.model->library().scanned());
    EXPECT_TRUE(f.model->library().images().empty());
}

TEST_F(FirstScan, LaunchWithoutFolderHasNothingToWaitFor) {
    f.make();
    EXPECT_TRUE(f.model->library().scanned());
    EXPECT_FALSE(f.model->scanning());
}

// The views that state counts or emptiness say nothing while the first scan is held back, in
// both looks, and show the library once it is in.
TEST_F(FirstScan, ViewsClaimNothingUntilTheFirstScanIsIn) {
    launchHeld(first());
    LibraryTable table(*f.model, false);
    table.resize(1000, 500);
    StatusStrip strip(*f.model);
    strip.resize(900, strip.sizeHint().height());
    Sidebar sidebar(*f.model, false);
    sidebar.resize(240, 700);
    ShareCard card(*f.model, false);
    card.resize(600, card.sizeHint().height());
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));

    for (const UITheme look : allUIThemes) {
        SCOPED_TRACE(rawValue(look));
        f.model->setUiTheme(look);
        const Theme& theme = Theme::of(look);
        LibraryBody& body = *table.body();
        EXPECT_TRUE(texts(*table.summary()).empty());
        EXPECT_FALSE(body.libraryEmpty());
        EXPECT_TRUE(body.emptyLines().isEmpty());
        EXPECT_FALSE(body.rowAt(QPointF(20, 10)));
        // Nothing is written in the body: neither rows nor "no shareable files".
        const QImage shot = testing::render(body, theme.panel);
        EXPECT_EQ(testing::countColor(shot, body.rect(), theme.dim, 40), 0);
        EXPECT_EQ(testing::countColor(shot, body.rect(), theme.text, 40), 0);
        EXPECT_EQ(body.paintedRows(), (std::pair<std::size_t, std::size_t>{0, 0}));

        EXPECT_EQ(texts(strip).size(), 4) << texts(strip).join('|').toStdString();

        const auto kinds = kindRows(*sidebar.tree());
        ASSERT_EQ(kinds.size(), 4u);
        for (const Row& row : kinds)
            EXPECT_FALSE(row.counted);
        EXPECT_FALSE(hasFolderRows(*sidebar.tree()));
    }

    letGo(first());
    f.model->setUiTheme(UITheme::gs);
    EXPECT_EQ(texts(*table.summary()),
              (std::vector<QString>{"  2 disk images", "(2 bootable)", "+ 1 track"}));
    EXPECT_EQ(f.model->table().rows().size(), 3u);
    EXPECT_TRUE(texts(strip).contains("1 track"));
    const auto kinds = kindRows(*sidebar.tree());
    ASSERT_EQ(kinds.size(), 4u);
    EXPECT_TRUE(kinds[0].counted);
    EXPECT_EQ(kinds[0].count, 3);
    EXPECT_TRUE(hasFolderRows(*sidebar.tree()));
}

// A switch to another library shows neither the old library's rows, counts and folders nor an
// empty new one until the new folder's scan is in.
TEST_F(FirstScan, LibrarySwitchShowsNothingOfEitherLibraryMeanwhile) {
    f.settings.setValue("folder", first().string());
    f.make();
    ASSERT_TRUE(f.settle());
    LibraryTable table(*f.model, false);
    table.resize(1000, 500);
    Sidebar sidebar(*f.model, false);
    sidebar.resize(240, 700);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    ASSERT_FALSE(texts(*table.summary()).empty());
    ASSERT_TRUE(hasFolderRows(*sidebar.tree()));

    gate.hold(second());
    f.model->useFolder(second().string());
    ASSERT_TRUE(testing::waitFor([&] { return gate.waiting(second()); }));
    EXPECT_TRUE(texts(*table.summary()).empty());
    EXPECT_FALSE(hasFolderRows(*sidebar.tree()));
    const Theme& theme = Theme::of(f.model->uiTheme());
    const QImage shot = testing::render(*table.body(), theme.panel);
    EXPECT_EQ(testing::countColor(shot, table.body()->rect(), theme.text, 40), 0);
    EXPECT_EQ(table.body()->paintedRows(), (std::pair<std::size_t, std::size_t>{0, 0}));

    letGo(second());
    EXPECT_EQ(texts(*table.summary()), (std::vector<QString>{"  1 DISK IMAGE", "(1 bootable)"}));
    EXPECT_FALSE(hasFolderRows(*sidebar.tree()));
    testing::render(*table.body(), theme.panel);
    EXPECT_EQ(table.body()->paintedRows(), (std::pair<std::size_t, std::size_t>{0, 1}));
}

// The categories sheet opened before the first scan is in: no counts and no "no subfolders".
TEST_F(FirstScan, CategoriesSheetCountsWaitForTheScan) {
    HubConfig stored;
    stored.cats.push_back({"Games", std::nullopt});
    launchHeld(first());
    f.model->setHubOverride(stored);
    CategoriesSheet sheet(*f.model, false);
    sheet.resize(700, 500);
    auto rows = sheet.findChildren<CategoryRow*>();
    ASSERT_EQ(rows.size(), 1);
    for (int kind = 0; kind < 3; ++kind)
        EXPECT_TRUE(rows[0]->countCell(kind)->text().isEmpty()) << kind;

    letGo(first());
    rows = sheet.findChildren<CategoryRow*>();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->countCell(0)->text(), "1");
    EXPECT_EQ(rows[0]->countCell(1)->text(), "-");
}

} // namespace
} // namespace vusk

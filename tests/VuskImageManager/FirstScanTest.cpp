#include "ModelTestSupport.h"
#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "app/MainWindow.h"
#include "views/ContentView.h"
#include "views/library/LibraryHeader.h"
#include "views/log/LogPane.h"

#include "views/categories/CategoriesSheet.h"
#include "views/library/LibraryBody.h"
#include "views/library/LibraryTable.h"
#include "views/library/SummaryLine.h"
#include "views/sharing/FileTypesRow.h"
#include "views/sharing/ShareCard.h"
#include "views/sidebar/LocalSection.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarTree.h"
#include "views/status/StatusStrip.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vusk {
namespace {

using Row = SidebarTree::Row;

using testing::ScanGate;

// Two libraries of real files: the first with two disk images (one in a folder) and a track,
// the second with one disk image and no folders.
class FirstScan : public ::testing::Test {
public:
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

// The views that state counts or emptiness claim nothing while the first scan is held back, in
// both looks (the summary line says the scan runs), and show the library once it is in.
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
        // The summary line says the scan runs, and states no count.
        EXPECT_EQ(texts(*table.summary()),
                  (std::vector<QString>{QStringLiteral("  ") + SummaryLine::scanningText(theme)}));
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
    const Theme& theme = Theme::of(f.model->uiTheme());
    EXPECT_EQ(texts(*table.summary()),
              (std::vector<QString>{QStringLiteral("  ") + SummaryLine::scanningText(theme)}));
    EXPECT_FALSE(hasFolderRows(*sidebar.tree()));
    const QImage shot = testing::render(*table.body(), theme.panel);
    EXPECT_EQ(testing::countColor(shot, table.body()->rect(), theme.text, 40), 0);
    EXPECT_EQ(table.body()->paintedRows(), (std::pair<std::size_t, std::size_t>{0, 0}));

    letGo(second());
    EXPECT_EQ(texts(*table.summary()), (std::vector<QString>{"  1 DISK IMAGE", "(1 bootable)"}));
    EXPECT_FALSE(hasFolderRows(*sidebar.tree()));
    testing::render(*table.body(), theme.panel);
    EXPECT_EQ(table.body()->paintedRows(), (std::pair<std::size_t, std::size_t>{0, 1}));
}

// Where each named part of the window stands, in the window's own coordinates.
std::map<std::string, QRect> placesOf(MainWindow& window) {
    ContentView& content = *window.content();
    LibraryTable& table = *content.libraryTable();
    ShareCard& card = *content.shareCard();
    const std::map<std::string, QWidget*> parts{
        {"share card", &card},
        {"file types", card.fileTypes()},
        {"legend", card.legend()},
        {"hint", card.hint()},
        {"sidebar", content.sidebar()},
        {"library table", &table},
        {"summary line", table.summary()},
        {"table header", table.header()},
        {"table body", table.body()},
        {"log pane", content.logPane()},
        {"status strip", content.statusStrip()},
    };
    std::map<std::string, QRect> places;
    for (const auto& [name, widget] : parts)
        places[name] = QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    // The sidebar's sections: the kind rows above the folders, the mirror's section below them.
    const SidebarTree& tree = *content.sidebar()->tree();
    for (const Row& row : tree.rows())
        if (row.kind == Row::Kind::kind)
            places["kind row " + row.label.toStdString()] =
                tree.rowRect(row).translated(tree.mapTo(&window, QPoint(0, 0)));
    const auto* mirror = static_cast<const LocalSection*>(content.sidebar()->foot());
    places["mirror section"] = QRect(mirror->mapTo(&window, QPoint(0, 0)), mirror->size());
    for (const auto& row : mirror->rows())
        places["mirror row " + row.entry.label] =
            row.rect.toAlignedRect().translated(mirror->mapTo(&window, QPoint(0, 0)));
    return places;
}

void expectSamePlaces(const std::map<std::string, QRect>& before,
                      const std::map<std::string, QRect>& after) {
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4")
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height())
            .toStdString();
    };
    for (const auto& [name, place] : before)
        EXPECT_EQ(text(after.at(name)), text(place)) << name;
}

// While a library's first scan runs, the real window says so where the summary line's counts
// will stand, in the line's own colour, and every part keeps the place it takes once the lists
// are in: the card keeps the legend's room, so nothing below it moves when the scan ends, and the
// sidebar's folders arrive between its kind rows and the mirror's section without moving either.
// At the launch and on a switch to another library, in each look.
void windowSaysItScansAndNothingMoves(FirstScan& t, UITheme look) {
    auto& f = t.f;
    auto& gate = t.gate;
    const auto first = [&] {
        return t.first();
    };
    const auto second = [&] {
        return t.second();
    };
    const auto letGo = [&](const std::filesystem::path& folder) {
        t.letGo(folder);
    };
    t.launchHeld(first());
    f.model->setUiTheme(look);
    MainWindow window(*f.model);
    window.resize(1100, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SummaryLine& summary = *window.content()->libraryTable()->summary();

    const auto scanShownThenGone = [&](const std::filesystem::path& folder) {
        const Theme& theme = Theme::of(f.model->uiTheme());
        ASSERT_TRUE(testing::drainMainThread());
        EXPECT_EQ(texts(summary),
                  (std::vector<QString>{QStringLiteral("  ") + SummaryLine::scanningText(theme)}));
        const QImage line = testing::render(summary, theme.panel);
        EXPECT_GT(testing::countColor(line, summary.rect(), theme.dim, 40), 0);
        EXPECT_FALSE(window.content()->shareCard()->legend()->isVisible());
        EXPECT_FALSE(hasFolderRows(*window.content()->sidebar()->tree()));
        ASSERT_TRUE(window.content()->sidebar()->foot()->isVisible());
        const auto whileScanning = placesOf(window);

        letGo(folder);
        ASSERT_TRUE(testing::drainMainThread());
        const std::vector<QString> counts = texts(summary);
        ASSERT_FALSE(counts.empty());
        for (const QString& text : counts)
            EXPECT_NE(text.trimmed(), SummaryLine::scanningText(theme));
        EXPECT_TRUE(window.content()->shareCard()->legend()->isVisible());
        EXPECT_TRUE(hasFolderRows(*window.content()->sidebar()->tree()));
        expectSamePlaces(whileScanning, placesOf(window));
    };
    {
        SCOPED_TRACE("launch");
        scanShownThenGone(first());
    }

    f.model->useFolder(second().string());
    ASSERT_TRUE(f.settle());
    gate.hold(first());
    f.model->useFolder(first().string());
    ASSERT_TRUE(testing::waitFor([&] { return gate.waiting(first()); }));
    {
        SCOPED_TRACE("switch");
        scanShownThenGone(first());
    }
}

TEST_F(FirstScan, WindowSaysItScansAndNothingMovesWhenTheListsArriveIIGS) {
    windowSaysItScansAndNothingMoves(*this, UITheme::gs);
}

TEST_F(FirstScan, WindowSaysItScansAndNothingMovesWhenTheListsArrive8Bit) {
    windowSaysItScansAndNothingMoves(*this, UITheme::eightBit);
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

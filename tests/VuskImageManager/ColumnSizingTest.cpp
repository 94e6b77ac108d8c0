#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ModelTestSupport.h"
#include "model/LookFont.h"

namespace vusk {
namespace {

using C = TableColumn;
using namespace std::chrono_literals;

// The width of a text in a look's font, as the table measures it: raised to a whole point.
double measured(const QString& text, UITheme look, double size, bool bold = false) {
    return std::ceil(
        QFontMetricsF(LookFont::of(Theme::of(look), size, bold)).horizontalAdvance(text));
}

double titleWidth(C column, UITheme look) {
    QString title = QString::fromUtf8(headerTitle(column));
    if (look == UITheme::eightBit)
        title = title.toUpper();
    return measured(title, look, 11, true);
}

// A column's fit from its title alone (a table without rows).
double titleFit(C column, UITheme look) {
    const double h = titleWidth(column, look);
    switch (column) {
    case C::type:
        return std::max(std::max(28.0, h + 12) + 12, 30.0);
    case C::boot:
        return std::max(std::max(20.0, h + 12) + 4, 24.0);
    case C::name:
        return std::max(h + 12 + 12, 28.0);
    default:
        return std::max(h + 12 + 20, minWidth(column));
    }
}

DiskImage disk(const std::string& name, const std::string& folder, const std::string& volume) {
    DiskImage image;
    image.fileName = name + ".po";
    image.folder = folder;
    image.displayName = name;
    image.blocks = 280;
    image.bytes = 280 * 512;
    image.volumeName = volume;
    return image;
}

// The library table over lists put in place by hand, as the model hands them over: a new set of
// lists and a look switch lay the columns out again.
class ColumnSizing : public ::testing::Test {
protected:
    void setLook(UITheme theme) {
        look = theme;
        table.autoLayout();
    }

    void show(std::vector<DiskImage> images, std::vector<std::string> folders) {
        library.show(std::move(images), {}, {}, {}, {}, std::move(folders));
        table.autoLayout();
    }

    void showLibrary(std::vector<std::string> folders = {"Games"}) {
        show({disk("Short", "Games", "V"),
              disk("A much longer name of a disk image", "Games", "LONGVOLUMENAME")},
             std::move(folders));
    }

    testing::FakeClock clock;
    UITheme look = UITheme::eightBit;
    LibraryState library;
    TableState table{library, clock.clock(), [this] {
                         return look;
                     }};
};

TEST_F(ColumnSizing, EmptyTableFitsEachTitleInEitherLook) {
    for (const UITheme look : allUIThemes) {
        setLook(look);
        for (const C column : allTableColumns) {
            if (column == C::folder) // without folders the column keeps its width
                EXPECT_EQ(table.cols().width(column), 120);
            else
                EXPECT_EQ(table.cols().width(column), titleFit(column, look))
                    << rawValue(column) << " in " << rawValue(look);
        }
    }
    // The phosphor look measures its upper-cased title in the monospaced font.
    setLook(UITheme::eightBit);
    EXPECT_EQ(table.fitWidth(C::volume),
              measured("VOLUME/LENGTH", UITheme::eightBit, 11, true) + 32);
}

TEST_F(ColumnSizing, ColumnsFitTheirWidestCellWithinTheirCaps) {
    setLook(UITheme::gs);
    showLibrary();
    const double name = measured("A much longer name of a disk image", UITheme::gs, 12);
    EXPECT_EQ(table.cols().width(C::name), name + 12);
    EXPECT_EQ(table.cols().width(C::volume), std::max(titleWidth(C::volume, UITheme::gs) + 12,
                                                      measured("LONGVOLUMENAME", UITheme::gs, 11)) +
                                                 20);
    EXPECT_EQ(table.cols().width(C::folder), titleFit(C::folder, UITheme::gs));

    // The automatic fit holds a folder at 150, a double-click at 360.
    const std::string deep(120, 'f');
    show({disk("Deep", deep, "V")}, {deep});
    EXPECT_EQ(table.cols().width(C::folder), 150);
    EXPECT_TRUE(table.userCols().empty());
    table.fitColumn(C::folder);
    EXPECT_EQ(table.cols().width(C::folder), 360);
    EXPECT_EQ(table.userCols(), std::set<C>{C::folder});
}

TEST_F(ColumnSizing, SpareWidthGrowsTheFittedColumnsAndFillsTheName) {
    setLook(UITheme::gs);
    showLibrary();
    const ColumnLayout fitted = table.cols();
    const double n = fitted.width(C::name);
    double used = 20 + n;
    for (const C column : allTableColumns)
        if (column != C::name)
            used += fitted.width(column);

    table.noteTableWidth(1200);
    const double spare = 1200 - used;
    ASSERT_GT(spare, 0);
    const double each = std::min(spare * 0.66 / 6, 36.0);
    for (const C column : {C::folder, C::volume, C::created, C::modified, C::size, C::blocks})
        EXPECT_DOUBLE_EQ(table.cols().width(column), fitted.width(column) + each)
            << rawValue(column);
    EXPECT_EQ(table.cols().width(C::type), fitted.width(C::type));
    EXPECT_EQ(table.cols().width(C::boot), fitted.width(C::boot));
    EXPECT_DOUBLE_EQ(table.cols().width(C::name), std::max(n + spare - 6 * each, 80.0));

    // Too narrow: nothing grows, the name keeps 80.
    clock.advance(1s);
    table.noteTableWidth(300);
    EXPECT_EQ(table.cols().width(C::volume), fitted.width(C::volume));
    EXPECT_EQ(table.cols().width(C::name), 80);
}

TEST_F(ColumnSizing, HandSizedColumnsStayUntilFitAll) {
    setLook(UITheme::gs);
    showLibrary();
    struct Drag {
        C column;
        double width;
        double held;
    };
    const std::vector<Drag> drags{{C::boot, 5, 24},
                                  {C::type, 5, 30},
                                  {C::volume, 5, 28},
                                  {C::volume, 900, 640},
                                  {C::size, 100.5, 100.5}};
    for (const auto& d : drags) {
        table.setColumnWidth(d.column, d.width);
        EXPECT_EQ(table.cols().width(d.column), d.held) << rawValue(d.column) << " " << d.width;
    }
    EXPECT_EQ(table.userCols(), (std::set<C>{C::type, C::volume, C::size, C::boot}));

    // Relayouts, a look change and a new library keep them.
    table.noteTableWidth(1400);
    setLook(UITheme::eightBit);
    showLibrary();
    EXPECT_EQ(table.cols().width(C::volume), 640);
    EXPECT_EQ(table.cols().width(C::size), 100.5);

    table.fitAllColumns();
    EXPECT_TRUE(table.userCols().empty());
    EXPECT_LT(table.cols().width(C::volume), 640);
    EXPECT_NE(table.cols().width(C::size), 100.5);
}

TEST_F(ColumnSizing, AllGrowableColumnsHandSizedLeaveTheSpareToTheName) {
    setLook(UITheme::gs);
    showLibrary();
    for (const C column : {C::folder, C::volume, C::created, C::modified, C::size, C::blocks})
        table.setColumnWidth(column, 50);
    table.noteTableWidth(1000);
    double used = 20;
    for (const C column : allTableColumns)
        if (column != C::name)
            used += table.cols().width(column);
    const double n = table.fitWidth(C::name);
    EXPECT_DOUBLE_EQ(table.cols().width(C::name), n + (1000 - used - n));
}

TEST_F(ColumnSizing, WithoutFoldersTheFolderColumnIsLeftOut) {
    setLook(UITheme::gs);
    showLibrary({});
    table.noteTableWidth(1200);
    // It keeps its stock width and takes no share of the width.
    EXPECT_EQ(table.cols().width(C::folder), 120);
    double used = 20;
    for (const C column : allTableColumns)
        if (column != C::folder)
            used += table.cols().width(column);
    EXPECT_NEAR(used, 1200, 1e-9);
}

TEST_F(ColumnSizing, WidthChangesOfHalfAPointOrLessAreNone) {
    showLibrary();
    table.noteTableWidth(900);
    EXPECT_EQ(table.tableWidth(), 900);
    clock.advance(1s);
    table.noteTableWidth(900.5);
    EXPECT_EQ(table.tableWidth(), 900);
    table.noteTableWidth(899.6);
    EXPECT_EQ(table.tableWidth(), 900);
    table.noteTableWidth(900.6);
    EXPECT_EQ(table.tableWidth(), 900.6);
}

TEST_F(ColumnSizing, QuickWidthChangesWaitTillTheyPause) {
    setLook(UITheme::gs);
    showLibrary();
    // Widths at which every growable column takes its most, so that the name takes the rest.
    table.noteTableWidth(1400);
    const double first = table.cols().width(C::name);

    // A resize under way: each report within 0.08 s of the last waits.
    clock.advance(20ms);
    table.noteTableWidth(1500);
    clock.advance(20ms);
    table.noteTableWidth(1600);
    EXPECT_EQ(table.cols().width(C::name), first);
    clock.advance(79ms);
    EXPECT_EQ(table.cols().width(C::name), first);
    clock.advance(1ms);
    const double last = table.cols().width(C::name);
    EXPECT_DOUBLE_EQ(last, first + 200);

    // Once the reports pause, the next one is laid out at once.
    clock.advance(1s);
    table.noteTableWidth(1650);
    EXPECT_DOUBLE_EQ(table.cols().width(C::name), last + 50);
    EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(ColumnSizing, UnchangedLayoutPublishesNothing) {
    showLibrary();
    table.noteTableWidth(900);
    int changes = 0;
    QObject::connect(&table, &TableState::columnsChanged, [&] { ++changes; });
    table.autoLayout();
    EXPECT_EQ(changes, 0);
}

TEST_F(ColumnSizing, TheWidestTextWinsWhateverItsLengthOrPlace) {
    // Letters of very different widths: the longest text is not the widest, and texts that
    // come later, or only after a filter is lifted, are still measured when they may be wider.
    setLook(UITheme::gs);
    const std::vector<std::string> names{"iiiiiiiiiiiiiiiiiiii", "WWWWWWWW", "Caf\xc3\xa9 MMMMMM",
                                         "llllllllllllllllllllllll"};
    std::vector<DiskImage> images;
    for (std::size_t i = 0; i < names.size(); ++i)
        images.push_back(disk(names[i], i == 1 ? "B" : "A", "V"));
    show(images, {"A", "B"});
    double widest = 0;
    for (const auto& name : names)
        widest = std::max(widest, measured(QString::fromStdString(name), UITheme::gs, 12));
    EXPECT_EQ(table.fitWidth(C::name), widest + 12);

    table.setSelectedFolder("A");
    double inA = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (i != 1)
            inA = std::max(inA, measured(QString::fromStdString(names[i]), UITheme::gs, 12));
    EXPECT_EQ(table.fitWidth(C::name), inA + 12);
    table.setSelectedFolder(std::nullopt);
    EXPECT_EQ(table.fitWidth(C::name), widest + 12);
}

// The lists of a scanned model put in place of a table's directly, on the main thread.
struct DirectTable {
    explicit DirectTable(UITheme theme) : look(theme) {}

    void setLook(UITheme theme) {
        look = theme;
        table.autoLayout();
    }
    void show(const ShareModel& scanned) {
        library.show(scanned.library().images(), {}, {}, {}, {}, scanned.library().folders());
        table.autoLayout();
    }

    testing::FakeClock clock;
    UITheme look;
    LibraryState library;
    TableState table{library, clock.clock(), [this] {
                         return look;
                     }};
};

// The scan worker measures the texts in both looks: a look switch before the scan's result is in
// fits the columns to the texts in the look switched to, as if the lists had been shown in it
// directly, and so does the switch back.
TEST(ColumnSizingOfAScan, LookSwitchedWhileTheScanRunsFitsTheNewLook) {
    testing::TempFolder temp;
    temp.write("lib/Games/WWWWWWWWWWWW.po", testing::bootableVolume(280, "MMMMMMMM"));
    temp.write("lib/Games/iiiiiiiiiiiiiiiiiiiiiiii.po",
               testing::bootableVolume(1600, "IIIIIIIIIIII"));
    temp.write("lib/Top/Disk.po", testing::bootableVolume(800, "DISK"));
    SettingsStore store = SettingsStore::inMemory();
    store.setValue("folder", (temp.path() / "lib").string());
    ShareModel scanned(testing::testEnvironment(store));
    scanned.noteTableWidth(900);
    ASSERT_TRUE(scanned.scanning());
    scanned.setUiTheme(UITheme::gs);
    ASSERT_TRUE(testing::waitForScans(scanned));
    ASSERT_EQ(scanned.library().images().size(), 3u);

    DirectTable direct(UITheme::gs);
    direct.table.noteTableWidth(900);
    direct.show(scanned);
    EXPECT_TRUE(scanned.table().cols() == direct.table.cols());
    for (const TableColumn column : allTableColumns)
        EXPECT_EQ(scanned.table().fitWidth(column), direct.table.fitWidth(column))
            << rawValue(column);
    scanned.setUiTheme(UITheme::eightBit);
    direct.setLook(UITheme::eightBit);
    EXPECT_TRUE(scanned.table().cols() == direct.table.cols());
    for (const TableColumn column : allTableColumns)
        EXPECT_EQ(scanned.table().fitWidth(column), direct.table.fitWidth(column))
            << rawValue(column);
}

// A scanned library's rows are ranked and measured on the scan worker; the same lists put in
// place directly are on the main thread. Both give the same orders and the same fitted widths,
// in the look the scan ran in and in the other one, for the whole library and for a folder.
TEST(ColumnSizingOfAScan, MatchesTheSameListsShownDirectly) {
    testing::TempFolder temp;
    const std::vector<std::pair<std::string, std::string>> disks{
        {"lib/Zork I.po", "ZORK"},
        {"lib/zork i.po", "zork"},
        {"lib/\xc3\x89mile.po", "EMILE"},
        {"lib/Games/\xc3\x89"
         "clair.po",
         "E"},
        {"lib/games/apple.po", "APPLE"},
        {"lib/Games/A much longer name of a disk image.po", "LONGVOLUMENAME"},
        {"lib/Games/Arcade/10.po", "TEN"},
        {"lib/Games/Arcade/9.po", "NINE"},
        {"lib/Top/WWWWWWWW.po", "W"},
        {"lib/Top/iiiiiiiiiiiiiiiiiiii.po", "I"}};
    for (std::size_t i = 0; i < disks.size(); ++i)
        temp.write(disks[i].first, testing::bootableVolume(280 + 40 * i, disks[i].second));
    const std::vector<TableState::SortKey> keys{
        TableState::SortKey::type,     TableState::SortKey::boot,   TableState::SortKey::name,
        TableState::SortKey::folder,   TableState::SortKey::volume, TableState::SortKey::created,
        TableState::SortKey::modified, TableState::SortKey::size,   TableState::SortKey::blocks};
    const auto order = [](const TableState& table) {
        std::vector<std::string> ids;
        for (const auto& row : table.rows())
            ids.push_back(row.id());
        return ids;
    };

    for (const UITheme scannedIn : allUIThemes) {
        SCOPED_TRACE(rawValue(scannedIn));
        SettingsStore store = SettingsStore::inMemory();
        store.setValue("folder", (temp.path() / "lib").string());
        if (scannedIn == UITheme::gs)
            store.setValue("theme", "gs");
        ShareModel scanned(testing::testEnvironment(store));
        ASSERT_TRUE(testing::waitForScans(scanned));
        ASSERT_EQ(scanned.library().images().size(), disks.size());
        ASSERT_EQ(scanned.uiTheme(), scannedIn);

        DirectTable direct(scannedIn);
        direct.show(scanned);
        EXPECT_TRUE(scanned.table().cols() == direct.table.cols());
        for (const auto key : keys)
            for (const bool ascending : {true, false}) {
                testing::sortBy(scanned, key, ascending);
                direct.table.setSortKey(key);
                direct.table.setSortAscending(ascending);
                EXPECT_EQ(order(scanned.table()), order(direct.table))
                    << TableState::rawValue(key) << (ascending ? " up" : " down");
            }

        const std::vector<std::optional<std::string>> folders{"Games", std::nullopt};
        for (const auto& folder : folders)
            for (const UITheme look : allUIThemes) {
                scanned.selectFolder(folder);
                scanned.setUiTheme(look);
                scanned.fitAllColumns();
                direct.table.setSelectedFolder(folder);
                direct.setLook(look);
                direct.table.fitAllColumns();
                EXPECT_TRUE(scanned.table().cols() == direct.table.cols())
                    << folder.value_or("all") << " in " << rawValue(look);
            }
    }
}

} // namespace
} // namespace vusk

/*
 * Drives the library table as a user would, with clicks, drags, context menus and resizes, and
 * compares what the header, rows and summary line report or paint with the state of the model's
 * table. The fixture shows a LibraryTable in a window; useLibrary() writes files to a temporary
 * folder, has the model scan them and waits until model and widgets have settled, so that a test
 * can read positions straight after it. Positions depend on the sorting, the column widths and the
 * window's size, so they are looked up again after a change. The last test builds its own table,
 * in the mode that does not scroll.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "PaintProbe.h"
#include "ViewTestSupport.h"
#include "views/library/ColumnGrip.h"
#include "views/library/LibraryBody.h"
#include "views/library/LibraryHeader.h"
#include "views/library/LibraryRow.h"
#include "views/library/LibraryTable.h"
#include "views/library/SummaryLine.h"
#include "views/style/A2Button.h"
#include "views/style/Shapes.h"

namespace vusk {
namespace {

using C = TableColumn;
using Key = TableState::SortKey;

// The files of a library, by their paths inside it.
using Files = std::vector<std::pair<std::string, std::string>>;

// A disk image of 280 blocks, bootable or not.
std::string image(bool bootable = false) {
    // A block is 512 bytes, so the plain image is 280 * 512 = 143360 zero bytes, with nothing to
    // boot from.
    return bootable ? testing::bootableVolume(280, "DISK") : std::string(280 * 512, '\0');
}

// A second of the card's sound, as a ".pcm" file of the library is served.
std::string sound() {
    // A sample is one unsigned byte, so as many bytes as the rate make one second. The value 0x80
    // is the middle of the range, which is silence.
    return std::string(AudioTrack::rate, '\x80');
}

// A Super Hi-Res picture, as a ".shr" file of the library is served.
std::string shr() {
    return std::string(StillPic::shrBytes, '\0');
}

// A file that waits for its conversion: no converter makes anything of it.
std::string unconvertible() {
    return "neither a sound nor a picture";
}

// Copies the texts in the order they are shown, so that a whole line can be compared at once.
std::vector<QString> texts(const SummaryLine& line) {
    std::vector<QString> out;
    for (const auto& item : line.items())
        out.push_back(item.text);
    return out;
}

// The table in a window of its own, over a model on a settings store of its own.
class LibraryTableView : public ::testing::Test {
protected:
    // The model has to exist before the table that refers to it. Waiting for the window to be
    // exposed makes sure that the layout is done and that mouse events find the widgets in place.
    void SetUp() override {
        fixture.make();
        table = std::make_unique<LibraryTable>(*fixture.model, false);
        table->resize(1000, 500);
        table->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    }

    // A library of real files: two disk images and a Super Hi-Res picture, in a folder.
    void scanLibrary() {
        useLibrary({{"Games/Alpha.po", testing::bootableVolume(280, "ALPHA")},
                    {"Games/Beta.po", testing::bootableVolume(1600, "BETA")},
                    {"Sky.shr", shr()}});
    }

    // The library's files, in place of those written before, listed as a person would have
    // them listed: by choosing the folder, then by Rescan.
    void useLibrary(const Files& files) {
        // The folder is emptied first, so that no file of an earlier call is listed again, and it
        // is created even for an empty list of files. The first call of a test chooses the folder;
        // later ones find it in use and rescan. An ASSERT that fails here ends this helper, not
        // the test that called it.
        const auto folder = temp.path() / "lib";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (const auto& [path, bytes] : files)
            viewtest::writeFile(folder / path, bytes);
        if (fixture.model->folderPath() == folder.string())
            fixture.model->rescan();
        else
            fixture.model->useFolder(folder.string());
        ASSERT_TRUE(fixture.settle());
        QCoreApplication::processEvents();
    }

    // Disk images named by a number each, at the library's top.
    static Files manyImages(int count, int first) {
        // Each file is a single block of zeros. A first number such as 10000 gives every name the
        // same count of digits.
        Files files;
        for (int i = 0; i < count; ++i)
            files.emplace_back("Disk " + std::to_string(first + i) + ".po", std::string(512, '\0'));
        return files;
    }

    // Takes a fresh copy of the header's cells and returns a reference into it. The next call
    // replaces that copy, so a reference must not be kept across calls. A column that is not shown
    // throws, which fails the test.
    const LibraryHeader::Cell& cellOf(C column) {
        cells = table->header()->cells();
        for (const auto& cell : cells)
            if (cell.column == column)
                return cell;
        throw std::runtime_error("no such cell");
    }

    // Gives the position in the present order of rows, which holds until the next sort, filter or
    // scan. A missing name gives no value rather than an index out of range.
    std::optional<std::size_t> rowNamed(const std::string& name) {
        const auto& rows = fixture.model->table().rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].name() == name)
                return i;
        return std::nullopt;
    }

    // In the coordinates of the body's viewport, which is where the tests send their clicks.
    QPoint rowCentre(std::size_t index) { return table->body()->rowRect(index).center().toPoint(); }

    // Members are destroyed from last to first, so the table goes before the fixture with its
    // model, and the folder on disk goes after both.
    testing::TempFolder temp;
    viewtest::ModelFixture fixture;
    std::unique_ptr<LibraryTable> table;
    std::vector<LibraryHeader::Cell> cells;
};

TEST_F(LibraryTableView, ClickingATitleSortsAndClickingAgainReverses) {
    scanLibrary();
    // At launch: the type column, ascending.
    EXPECT_EQ(cellOf(C::type).arrow, QStringLiteral("\u25B4"));
    // The click goes to the middle of the label, away from the grip at the cell's edge, which
    // would take it as the start of a drag.
    QTest::mouseClick(table->header(), Qt::LeftButton, {},
                      cellOf(C::size).label.center().toPoint());
    EXPECT_EQ(fixture.model->table().sortKey(), Key::size);
    EXPECT_TRUE(fixture.model->table().sortAscending());
    EXPECT_EQ(cellOf(C::size).arrow, QStringLiteral("\u25B4"));
    EXPECT_TRUE(cellOf(C::type).arrow.isEmpty());
    // Kept to tell a real reversal from a changed arrow: the first row must be the last one after
    // the second click.
    const auto before = fixture.model->table().rows().front().name();

    QTest::mouseClick(table->header(), Qt::LeftButton, {},
                      cellOf(C::size).label.center().toPoint());
    EXPECT_FALSE(fixture.model->table().sortAscending());
    EXPECT_EQ(cellOf(C::size).arrow, QStringLiteral("\u25BE"));
    EXPECT_EQ(fixture.model->table().rows().back().name(), before);
}

TEST_F(LibraryTableView, HeaderTitlesAndTheirHelp) {
    // This look writes its titles in capitals, which the expected texts below rely on.
    fixture.model->setUiTheme(UITheme::eightBit);
    useLibrary({{"Top.po", image()}});
    // Without folders: eight cells and no folder grip.
    std::vector<QString> titles;
    for (const auto& cell : table->header()->cells())
        titles.push_back(cell.title);
    EXPECT_EQ(titles, (std::vector<QString>{"TYPE", "NAME", "VOLUME/LENGTH", "CREATED", "MODIFIED",
                                            "SIZE", "BLOCKS", "B"}));
    // The two columns without a usable grip differ: the folder's grip exists but is hidden along
    // with its column, while the boot column has no grip at all, hence the null pointer.
    EXPECT_FALSE(table->header()->grip(C::folder)->isVisible());
    EXPECT_EQ(table->header()->grip(C::boot), nullptr);
    EXPECT_EQ(LibraryHeader::toolTipOf(C::volume), "Sort by volume/length");
    // The help is made from the title in lower case, so the title "B" reads as "b".
    EXPECT_EQ(LibraryHeader::toolTipOf(C::boot), "Sort by b");

    // One item inside a folder is enough to bring the folder column in, as the ninth cell.
    useLibrary({{"Top.po", image()}, {"Games/In.po", image()}});
    EXPECT_EQ(table->header()->cells().size(), 9u);
    EXPECT_TRUE(table->header()->grip(C::folder)->isVisible());
}

TEST_F(LibraryTableView, DraggingAGripSizesItsColumnFromWhereTheDragBegan) {
    scanLibrary();
    ColumnGrip* grip = table->header()->grip(C::name);
    ASSERT_NE(grip, nullptr);
    // Read before the drag, since the width has to end at this value plus the distance moved.
    const double start = fixture.model->table().cols().width(C::name);
    viewtest::drag(grip, QPointF(50, 0));
    EXPECT_DOUBLE_EQ(fixture.model->table().cols().width(C::name), start + 50);
    // A column sized by hand is remembered as the user's own; the others stay out of the set.
    EXPECT_EQ(fixture.model->table().userCols(), std::set<C>{C::name});
    // The width at the start of a drag is held during the drag alone; left over, it would be the
    // base of the next one.
    EXPECT_FALSE(grip->startWidth());
    // The header's cell follows the width, and the rows theirs.
    EXPECT_DOUBLE_EQ(cellOf(C::name).rect.width(), start + 50);

    // A drag right and back in one movement ends where it began, even past the limit.
    const QPointF at = grip->mapToGlobal(QRectF(grip->rect()).center());
    viewtest::sendMouse(grip, QEvent::MouseButtonPress, at, Qt::LeftButton);
    // Far below the smallest width, so the column stops at minWidth. Back at the starting point it
    // must have its old width again, which works when the width is reckoned from the press: start
    // + 50 + 0. Adding up single steps would give minWidth + 900 instead.
    viewtest::sendMouse(grip, QEvent::MouseMove, at + QPointF(-900, 0), Qt::LeftButton);
    EXPECT_EQ(fixture.model->table().cols().width(C::name), minWidth(C::name));
    viewtest::sendMouse(grip, QEvent::MouseMove, at, Qt::LeftButton);
    viewtest::sendMouse(grip, QEvent::MouseButtonRelease, at, Qt::NoButton);
    EXPECT_DOUBLE_EQ(fixture.model->table().cols().width(C::name), start + 50);
}

TEST_F(LibraryTableView, DoubleClickingAGripFitsTheColumnAndFitAllForgetsIt) {
    scanLibrary();
    // Gives the fit a known width to start from, so that the easing can be told from a jump.
    fixture.model->setColumnWidth(C::volume, 400);
    viewtest::doubleClick(table->header()->grip(C::volume));
    EXPECT_EQ(fixture.model->table().userCols(), std::set<C>{C::volume});
    // The width eases from where it was to the fit.
    EXPECT_EQ(fixture.model->table().cols().width(C::volume), 400);
    // The wait compares for equality, so the easing has to land exactly on the fitted width, not
    // just near it.
    const double fitted = fixture.model->table().fitWidth(C::volume);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fixture.model->table().cols().width(C::volume) == fitted; }));
    // Fitting all columns hands the widths back to the table: no column counts as sized by the
    // user any more.
    fixture.model->fitAllColumns();
    EXPECT_TRUE(fixture.model->table().userCols().empty());
}

TEST_F(LibraryTableView, RowMenuMakesADatedCopyThatTheNextScanLists) {
    scanLibrary();
    const auto alpha = rowNamed("Alpha");
    ASSERT_TRUE(alpha);
    const std::size_t before = fixture.model->table().rows().size();
    QWidget* viewport = table->body()->viewport();
    const QPoint at = rowCentre(*alpha);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    // sendEvent() returns when the event has been handled, so the menu has to open without a loop
    // of its own; otherwise the test would stand still here until the menu was closed.
    QApplication::sendEvent(viewport, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    std::vector<QString> items;
    QAction* copy = nullptr;
    for (QAction* action : menu->actions()) {
        items.push_back(action->text());
        if (action->text() == "Snapshot (copy with today's date)")
            copy = action;
    }
    EXPECT_EQ(items,
              (std::vector<QString>{"Show in File Manager", "Snapshot (copy with today's date)"}));
    ASSERT_NE(copy, nullptr);
    // Triggering the action from code leaves the popup open, so it is closed by hand before the
    // wait for the copy and the scan.
    copy->trigger();
    menu->close();
    ASSERT_TRUE(fixture.settle());
    EXPECT_EQ(fixture.model->table().rows().size(), before + 1);
    // The copy's name is the old one, a space and the date, so it begins with "Alpha 20". The
    // original "Alpha.po" has no space there and is not counted.
    int copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp / "lib/Games"))
        copies += entry.path().filename().string().rfind("Alpha 20", 0) == 0 ? 1 : 0;
    EXPECT_EQ(copies, 1);
}

TEST_F(LibraryTableView, MenusByKindOfRow) {
    useLibrary({{"Disk.po", image()},
                {"Song.pcm", sound()},
                {"Wait.mp3", unconvertible()},
                {"Sky.shr", shr()},
                {"Later.png", unconvertible()}});
    // A row by its name and the texts its menu must show, in order; an empty list stands for a row
    // without a menu.
    struct Case {
        std::string row;
        std::vector<QString> items;
    };
    // Rows that wait for a conversion offer nothing, whether they are to become a sound or a
    // picture. Disks and pictures each add one entry of their own to the one that finished items
    // share.
    const std::vector<Case> cases{
        {"Disk", {"Show in File Manager", "Snapshot (copy with today's date)"}},
        {"Song", {"Show in File Manager"}},
        {"Wait", {}},
        {"Sky", {"Show in File Manager", "Preview SHR"}},
        {"Later", {}},
    };
    for (const auto& c : cases) {
        const auto index = rowNamed(c.row);
        ASSERT_TRUE(index) << c.row;
        // Made without a parent, the menu belongs to the caller, so the pointer held here deletes
        // it. It may be null, which counts as no entries.
        std::unique_ptr<QMenu> menu(table->body()->menuFor(*index, nullptr));
        std::vector<QString> items;
        if (menu)
            for (QAction* action : menu->actions())
                items.push_back(action->text());
        EXPECT_EQ(items, c.items) << c.row;
    }
}

TEST_F(LibraryTableView, AClickOnAPictureRowOpensItsPreview) {
    scanLibrary();
    const auto alpha = rowNamed("Alpha");
    const auto sky = rowNamed("Sky");
    ASSERT_TRUE(alpha && sky);
    // A click on a disk's row must not open a preview, which also shows that none was open before
    // the click on the picture.
    QTest::mouseClick(table->body()->viewport(), Qt::LeftButton, {}, rowCentre(*alpha));
    EXPECT_FALSE(fixture.model->conversionState().previewPic());
    // Anywhere on the row, also between its cells.
    QPoint between = rowCentre(*sky);
    // Two points short of where the name column ends, and still on the row's middle line: a place
    // that belongs to the row but not to the text of a short name.
    between.setX(static_cast<int>(LibraryRow::padH + fixture.model->table().cols().width(C::type) +
                                  fixture.model->table().cols().width(C::name) - 2));
    QTest::mouseClick(table->body()->viewport(), Qt::LeftButton, {}, between);
    ASSERT_TRUE(fixture.model->conversionState().previewPic());
    EXPECT_EQ(fixture.model->conversionState().previewPic()->fileName,
              fixture.model->table().rows()[*sky].picture->fileName);
}

TEST_F(LibraryTableView, OnlyRowsInSightArePainted) {
    // Far more rows than fit, so that painting all of them could not pass for painting those in
    // sight.
    useLibrary(manyImages(5000, 10000));
    ASSERT_EQ(fixture.model->table().rows().size(), 5000u);
    // repaint() paints at once, while update() would wait for the event loop and leave
    // paintedRows() out of date.
    table->body()->viewport()->repaint();
    const auto [first, last] = table->body()->paintedRows();
    // The division gives the whole rows that fit; the 2 allows for a row cut at the top and
    // another at the bottom. A height of 450 with rows of 20, for example, gives 22 + 2 = 24.
    const auto inSight =
        static_cast<std::size_t>(table->body()->viewport()->height() / table->body()->rowHeight()) +
        2;
    EXPECT_EQ(first, 0u);
    EXPECT_LE(last - first, inSight);
    // A lower bound as well, since painting nothing would meet the upper one.
    EXPECT_GT(last - first, 5u);

    // The bar's value is a distance, not a row number. The rows start a little below the top, by
    // topGap, so at 2500 row heights the end of row 2499 can still be in sight.
    table->body()->verticalScrollBar()->setValue(
        static_cast<int>(2500 * table->body()->rowHeight()));
    table->body()->viewport()->repaint();
    const auto [from, to] = table->body()->paintedRows();
    EXPECT_GE(from, 2499u);
    EXPECT_LE(to - from, inSight);
}

TEST_F(LibraryTableView, RowsAreStripedEverySecondLine) {
    fixture.model->setUiTheme(UITheme::gs);
    useLibrary({{"A.po", image()}, {"B.po", image()}, {"C.po", image()}});
    const QImage shot = testing::render(*table->body()->viewport(), Qt::white);
    const Theme& theme = Theme::gsFinder();
    // Close to the right edge, so that the row's ground is read and not its text.
    const qreal right = table->body()->viewport()->width() - 3;
    for (std::size_t i = 0; i < 3; ++i) {
        const QPointF probe(right, table->body()->rowRect(i).center().y());
        // Rows count from 0, so of the three the middle one alone has the stripe. The expected
        // colour is the stripe laid over white, the ground the viewport is rendered on.
        if (i % 2 == 1)
            EXPECT_TRUE(testing::sameColor(testing::pixel(shot, probe),
                                           testing::over(theme.stripe, Qt::white)))
                << i;
        else
            EXPECT_TRUE(testing::sameColor(testing::pixel(shot, probe), Qt::white)) << i;
    }
}

TEST_F(LibraryTableView, SummaryLineByKind) {
    fixture.model->setUiTheme(UITheme::gs);
    useLibrary({{"Disk.po", image()},
                {"a.mp3", unconvertible()},
                {"b.mp3", unconvertible()},
                {"A.shr", shr()},
                {"B.shr", shr()},
                {"C.shr", shr()}});
    // A kind, a look, and the texts the summary must then show, from left to right.
    struct Case {
        TableState::KindFilter kind;
        UITheme look;
        std::vector<QString> items;
    };
    using K = TableState::KindFilter;
    // The two sounds that wait are not counted as tracks but named as transcoding, under all and
    // audio, and left out under pictures and disks. The eight-bit look puts the counts in capitals
    // and leaves the notes in brackets as they are.
    const std::vector<Case> cases{
        {K::all,
         UITheme::gs,
         {"  1 disk image", "(0 bootable)", "+ 0 tracks", "+ 3 pictures", "(2 transcoding...)"}},
        {K::all,
         UITheme::eightBit,
         {"  1 DISK IMAGE", "(0 bootable)", "+ 0 TRACKS", "+ 3 PICTURES", "(2 transcoding...)"}},
        {K::audio, UITheme::gs, {"  0 tracks", "(2 transcoding...)"}},
        {K::pictures, UITheme::gs, {"  3 pictures"}},
        {K::disks, UITheme::gs, {"  1 disk image", "(0 bootable)"}},
    };
    // The cases share one table, so each sets both look and kind and takes nothing over from the
    // one before.
    for (const auto& c : cases) {
        fixture.model->setUiTheme(c.look);
        fixture.model->selectKind(c.kind);
        EXPECT_EQ(texts(*table->summary()), c.items) << TableState::rawValue(c.kind);
    }
    EXPECT_TRUE(table->summary()->rescanButton()->isVisible());
}

// The summary line never runs into "Rescan": the first item that does not fit is cut with an
// ellipsis and the rest are left out; where there is room, every item shows whole. Read on the
// drawn line too: nothing of the note's colour lies between the last item and "Rescan".
TEST_F(LibraryTableView, SummaryLineEndsInAnEllipsisBeforeRescan) {
    // One image that is listed and one that is skipped for its suffix, so that the line gets the
    // long note at its end.
    viewtest::writeFile(temp / "lib/Game.po", testing::bootableVolume(280, "GAME"));
    viewtest::writeFile(temp / "lib/Flat.dsk", std::string(143360, '\0'));
    fixture.model->useFolder((temp.path() / "lib").string());
    ASSERT_TRUE(fixture.settle());
    ASSERT_EQ(fixture.model->library().rejected(), 1);
    const QString note = "+ 1 skipped (.dsk/.woz need Disk II emulation, not a block device)";
    for (const UITheme look : {UITheme::gs, UITheme::eightBit}) {
        fixture.model->setUiTheme(look);
        SummaryLine* line = table->summary();
        // Resizes the table, lets the layout run and returns a copy of the items, which therefore
        // stays valid when the line is laid out anew.
        const auto at = [&](int width) {
            table->resize(width, 500);
            QCoreApplication::processEvents();
            return line->items();
        };
        // Wide enough: every item whole. Then narrower, so that the note is cut near its end
        // and in its middle, and so that the note is left out and the count before it is cut.
        auto items = at(1400);
        ASSERT_EQ(items.back().text, note);
        const qreal end = items.back().rect.right();
        const qreal noteLeft = items.back().rect.left();
        // The part of the table's width that the items cannot use. Adding it to a wanted limit
        // gives the width to resize to: if the limit is 1300 at 1400, beside is 100, and a width
        // of 700 puts the limit at 600.
        const int beside = 1400 - static_cast<int>(line->textLimit());
        for (const qreal limit : {end - 30, (noteLeft + end) / 2, noteLeft - 20}) {
            const int width = static_cast<int>(limit) + beside;
            SCOPED_TRACE(width);
            items = at(width);
            ASSERT_FALSE(items.empty());
            const auto& last = items.back();
            EXPECT_LE(last.rect.right(), line->textLimit());
            EXPECT_LT(line->textLimit(), line->rescanButton()->geometry().left());
            ASSERT_TRUE(last.text.endsWith(QChar(0x2026))) << last.text.toStdString();
            // For the two limits to the right of the note's start, the cut item is the note
            // itself. For the third, the note is gone and the item before it carries the ellipsis.
            EXPECT_EQ(last.text.startsWith(QStringLiteral("+ 1 skipped")), limit > noteLeft);
            const QImage shot = testing::render(*line, Theme::of(look).panel, 2);
            // The strip from just after the last item to just before the button, over the line's
            // full height. Text painted beyond its item's rectangle would show here in one of the
            // three colours counted.
            const QRectF gap(last.rect.right() + 1, 0,
                             line->rescanButton()->geometry().left() - last.rect.right() - 1,
                             line->height());
            EXPECT_EQ(testing::countColor(shot, gap, Theme::of(look).warn, 40), 0);
            EXPECT_EQ(testing::countColor(shot, gap, Theme::of(look).text, 40), 0);
            EXPECT_EQ(testing::countColor(shot, gap, Theme::of(look).dim, 40), 0);
        }
    }
}

TEST_F(LibraryTableView, EmptyLibraryStateInPlaceOfRows) {
    // No folder has been chosen yet, which is the state the body explains with its lines.
    fixture.model->setUiTheme(UITheme::eightBit);
    EXPECT_TRUE(table->body()->libraryEmpty());
    const QStringList lines = table->body()->emptyLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "CHOOSE YOUR LIBRARY FOLDER (SUBFOLDERS INCLUDED)");
    // The line of file suffixes keeps its small letters even in the look that puts the first line
    // in capitals.
    EXPECT_EQ(lines[1], ".po  .hdv  .2mg   (ProDOS-order block images, up to 32 MB)");
    // The header stays.
    EXPECT_TRUE(table->header()->isVisible());
    // Without rows, a point near the top belongs to none, so a click there has nothing to act on.
    EXPECT_FALSE(table->body()->rowAt(QPointF(20, 10)));

    // Items that the kind hides leave an empty list, not the empty state.
    useLibrary({{"Disk.po", image()}});
    // The library holds one disk and no sound, so the list is empty while the library is not.
    fixture.model->selectKind(TableState::KindFilter::audio);
    EXPECT_FALSE(table->body()->libraryEmpty());
    EXPECT_TRUE(fixture.model->table().rows().empty());
}

TEST_F(LibraryTableView, HeaderReportsItsWidthAndTheColumnsFillIt) {
    useLibrary({{"Top.po", image()}, {"Games/In.po", image()}});
    table->resize(1100, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.model->table().tableWidth(), table->header()->width());
    // The widths ease to the new size, so the sum is awaited rather than read at once. It starts
    // from 20, so a header 1100 wide needs columns of 1080 in all. The small tolerance takes up
    // rounding in the sum.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        double used = 20;
        for (const C column : allTableColumns)
            used += fixture.model->table().cols().width(column);
        return std::abs(used - table->header()->width()) < 1e-6;
    }));
}

// The grip's bars lie in the 8 points a cell keeps after its label, in both looks and on every
// column that has one: never over the next column's title. Read on the drawn header: the tall
// bar shows where it belongs and nothing is drawn just past the cell's edge, above the titles.
TEST_F(LibraryTableView, GripBarsLieInTheRoomAfterTheLabel) {
    // An item in a folder brings in the folder column, so that its grip is checked too.
    useLibrary({{"Top.po", image()}, {"Games/In.po", image()}});
    for (const UITheme look : {UITheme::gs, UITheme::eightBit}) {
        fixture.model->setUiTheme(look);
        QCoreApplication::processEvents();
        LibraryHeader* header = table->header();
        const QImage shot = testing::render(*header, Theme::of(look).panel, 2);
        for (const auto& cell : header->cells()) {
            const ColumnGrip* grip = header->grip(cell.column);
            // The boot column has no grip and therefore no bars to look for.
            if (!grip)
                continue;
            SCOPED_TRACE(cell.title.toStdString());
            // The bars are 7.5 points wide, centred in the grip.
            const qreal barsLeft = grip->x() + (ColumnGrip::gripWidth - 7.5) / 2;
            EXPECT_GE(barsLeft, cell.rect.right() - LibraryHeader::labelRoom - 1);
            EXPECT_LE(barsLeft + 7.5, cell.rect.right());
            const qreal above = grip->y() + 3; // within the tall bar, above the titles' letters
            // The ground is read near the header's top, at the same distance past the cell's edge
            // as the next probe, so that the two differ only if something is drawn there.
            const QColor ground = testing::pixel(shot, {cell.rect.right() + 2, 1});
            EXPECT_TRUE(
                testing::sameColor(testing::pixel(shot, {cell.rect.right() + 2, above}), ground));
            // The counterpart of the check before: the bar has to be there, or a header that draws
            // no bars at all would pass.
            EXPECT_FALSE(testing::sameColor(
                testing::pixel(shot, {grip->x() + ColumnGrip::gripWidth / 2.0, above}), ground));
        }
    }
}

// The table's scroll bar shows only while rows lie out of sight.
TEST_F(LibraryTableView, ScrollBarOnlyWhileRowsOverflow) {
    // Pending events run first, since the bar appears or goes when the layout is done, not during
    // the scan.
    const auto bar = [&] {
        QCoreApplication::processEvents();
        return table->body()->verticalScrollBar()->isVisible();
    };
    EXPECT_FALSE(bar()) << "the empty library";
    useLibrary({{"A.po", image()}, {"B.po", image()}, {"C.po", image()}});
    EXPECT_FALSE(bar()) << "three rows";
    useLibrary(manyImages(80, 0));
    EXPECT_TRUE(bar()) << "eighty rows";
    // An empty folder after a long list: the bar must go again and not stay from the rows before.
    useLibrary({});
    EXPECT_FALSE(bar()) << "empty again";
}

TEST_F(LibraryTableView, GripLightsUnderThePointer) {
    fixture.model->setUiTheme(UITheme::gs);
    ColumnGrip* grip = table->header()->grip(C::size);
    EXPECT_EQ(grip->gripColor(Theme::gsFinder()), Shapes::faded(Qt::black, 0.32));
    // The events are sent to the grip directly, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(6, 9), QPointF(6, 9), grip->mapToGlobal(QPointF(6, 9)));
    QApplication::sendEvent(grip, &enter);
    EXPECT_TRUE(grip->hot());
    EXPECT_EQ(grip->gripColor(Theme::gsFinder()), Theme::gsFinder().accent);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(grip, &leave);
    EXPECT_FALSE(grip->hot());
    // The colour at rest depends on the theme passed in, not on the model's look, which is still
    // the other one here.
    EXPECT_EQ(grip->gripColor(Theme::phosphor()), Theme::phosphor().dim);
    EXPECT_EQ(grip->toolTip(), "Drag to resize. Double-click to fit.");
    EXPECT_EQ(grip->cursor().shape(), Qt::SizeHorCursor);
}

TEST_F(LibraryTableView, CellColoursAndCutsByKindAndLook) {
    useLibrary({{"Games/Arcade/Boots.po", image(true)},
                {"Plain.po", image()},
                {"Song.pcm", sound()},
                {"Wait.mp3", unconvertible()}});
    // The cases below name rows by index: Boots, Plain, Song and Wait, in the order of the type
    // column that the table starts with. The count is asserted first, so that no index runs past
    // the end.
    const auto& rows = fixture.model->table().rows();
    ASSERT_EQ(rows.size(), 4u);
    // Lays out one row 1000 wide and looks up a column's cell. The cell is returned as a copy,
    // since the list it comes from is gone when the call ends.
    const auto cell = [&](std::size_t row, C column, const Theme& theme) {
        for (const auto& c : LibraryRow::cells(rows[row], theme, fixture.model->table().cols(),
                                               true, QRectF(0, 0, 1000, 20)))
            if (c.column == column)
                return c;
        throw std::runtime_error("no cell");
    };
    const Theme& ph = Theme::phosphor();
    const Theme& gs = Theme::gsFinder();
    // A row's index, a column, a theme and the colour the cell must have. The theme is held by
    // pointer, as the themes outlive the cases.
    struct Case {
        std::size_t row;
        C column;
        const Theme* theme;
        QColor color;
    };
    // Being bootable lifts a name to the accent colour in the phosphor theme; a waiting row is
    // faint there. In the other theme a waiting row's volume cell takes the warning colour, where
    // a finished item has the dim one.
    const std::vector<Case> cases{
        {0, C::name, &ph, ph.accent}, // bootable
        {1, C::name, &ph, ph.dim},     {0, C::name, &gs, gs.text},   {2, C::name, &ph, ph.dim},
        {3, C::name, &ph, ph.faint},   {3, C::volume, &gs, gs.warn}, {0, C::volume, &ph, ph.faint},
        {0, C::volume, &gs, gs.dim},   {0, C::size, &gs, gs.dim},    {3, C::size, &gs, gs.faint},
        {0, C::folder, &ph, ph.faint}, {0, C::created, &gs, gs.dim},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cell(c.row, c.column, *c.theme).color, c.color)
            << rows[c.row].name() << " " << rawValue(c.column);
    const auto folder = cell(0, C::folder, gs);
    EXPECT_EQ(folder.elide, Qt::ElideLeft); // the end of the path stays in sight
    EXPECT_EQ(folder.trailingPad, 10);
    EXPECT_EQ(folder.toolTip, "Games/Arcade");
    EXPECT_EQ(cell(0, C::size, gs).align, Qt::AlignRight);
    EXPECT_EQ(cell(0, C::name, gs).font.pixelSize(), 12);
    EXPECT_EQ(cell(0, C::blocks, gs).font.pixelSize(), 11);
    EXPECT_EQ(LibraryRow::rowToolTip(rows[0]), "Games/Arcade/Boots.po");
    // A sound's help names the library's file and then what it is served as; the two names are
    // equal here, as the file is a ".pcm" already. A waiting row has no help.
    EXPECT_EQ(LibraryRow::rowToolTip(rows[2]), "Song.pcm -> Song.pcm (u8/21973/mono PCM)");
    EXPECT_EQ(LibraryRow::rowToolTip(rows[3]), "");
    // Only the bootable image has a chip; the waiting row has no light.
    const QRectF row(0, 0, 1000, 20);
    EXPECT_TRUE(LibraryRow::bootChip(rows[0], gs, fixture.model->table().cols(), true, row));
    EXPECT_FALSE(LibraryRow::bootChip(rows[1], gs, fixture.model->table().cols(), true, row));
    EXPECT_FALSE(LibraryRow::lightRect(rows[3], gs, fixture.model->table().cols(), row));
}

// The table's second argument is true here, which gives the form that does not scroll: rows that
// do not fit are cut off at the bottom, and no scroll bar takes room.
TEST(LibraryTableSnapshot, RowsStandStillAndAreCutAtTheBottom) {
    testing::TempFolder temp;
    for (int i = 0; i < 200; ++i)
        temp.write("lib/Disk " + std::to_string(1000 + i) + ".po", std::string(512, '\0'));
    viewtest::ModelFixture fixture;
    // Written before make(), so that the model reads this folder in its first scan.
    fixture.settings.setValue("folder", (temp.path() / "lib").string());
    fixture.make();
    ASSERT_TRUE(fixture.settle());
    ASSERT_EQ(fixture.model->library().images().size(), 200u);
    LibraryTable table(*fixture.model, true);
    table.resize(900, 400);
    // The table counts as shown and is laid out, but no window appears on the screen.
    table.setAttribute(Qt::WA_DontShowOnScreen);
    table.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(table.body()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(table.body()->verticalScrollBar()->isVisible());
    EXPECT_EQ(table.body()->rowRect(0).top(), LibraryBody::topGap);
    table.body()->viewport()->repaint();
    const auto [first, last] = table.body()->paintedRows();
    EXPECT_EQ(first, 0u);
    // The range ends before the 200th row, so the rows beyond the lower edge were not painted.
    EXPECT_LT(last, 200u);
    // The columns were laid out for the width before any picture is taken.
    EXPECT_EQ(fixture.model->table().tableWidth(), table.header()->width());
}

} // namespace
} // namespace vusk

#include "LoopbackSupport.h"
#include "ModelTestSupport.h"
#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "app/MainWindow.h"
#include "model/Theme.h"
#include "views/ContentView.h"
#include "views/categories/CategoriesEditors.h"
#include "views/categories/CategoriesSheet.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarTree.h"
#include "views/style/A2Button.h"
#include "views/style/LineText.h"
#include "views/style/ScrollBarLook.h"

#include <QAction>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <map>

#include <gtest/gtest.h>

namespace vusk {
namespace {

// A library with the top-level folders given, each holding one disk image, and one subfolder.
class CategoriesFixture : public ::testing::Test {
protected:
    void make(const std::vector<std::string>& top) {
        for (const auto& folder : top)
            viewtest::writeFile(library() / folder / "disk.po", testing::bootableVolume(280, "X"));
        viewtest::writeFile(library() / "Games/Arcade/pong.po", testing::bootableVolume(280, "P"));
        f.settings.setValue("folder", library().string());
        f.settings.setValue("advertise", false);
        f.make();
        ASSERT_TRUE(f.settle());
    }

    std::filesystem::path library() const { return temp.path() / "lib"; }
    std::string key() const { return "zum.hub." + library().string(); }

    std::vector<std::string> storedPaths() const {
        std::vector<std::string> out;
        if (const auto stored = f.stored(key()))
            for (const auto& cat : stored->at("cats"))
                out.push_back(cat.at("path"));
        return out;
    }

    // More folders than the screen has room for as rows of the sheet, whose rows are at least as
    // tall as their 16-point buttons: the sheet keeps to the screen and its list scrolls.
    static int foldersPastTheScreen() {
        return QGuiApplication::primaryScreen()->availableGeometry().height() / 16;
    }

    // "F01", "F02", ... up to count.
    static std::vector<std::string> numberedFolders(int count) {
        std::vector<std::string> out;
        for (int i = 1; i <= count; ++i)
            out.push_back("F" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        return out;
    }

    // The sheet opened over the window, shown at the size given, once it is on screen.
    CategoriesSheet* openSheet(MainWindow& window, QSize size) {
        window.resize(size);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return nullptr;
        f.model->setShowCategories(true);
        CategoriesSheet* sheet = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                sheet = window.findChild<CategoriesSheet*>();
                return sheet != nullptr && sheet->isVisible();
            },
            10000);
        QApplication::processEvents();
        return shown ? sheet : nullptr;
    }

    static std::vector<std::string> rowPaths(const CategoriesSheet& sheet) {
        std::vector<std::string> out;
        for (const CategoryRow* row : sheet.rows())
            out.push_back(row->path());
        return out;
    }

    testing::TempFolder temp;
    viewtest::ModelFixture f;
};

TEST_F(CategoriesFixture, RowsShowTheCategoriesInForceWithTheirCounts) {
    make({"Demos", "Games"});
    CategoriesSheet sheet(*f.model, false);
    EXPECT_EQ(sheet.title()->fullText(), "APPLE II CATEGORIES");
    EXPECT_EQ(rowPaths(sheet), (std::vector<std::string>{"Demos", "Games"}));
    CategoryRow* games = sheet.row("Games");
    EXPECT_EQ(games->labelField()->label(), "Games");
    EXPECT_EQ(games->labelField()->draft(), "Games");
    EXPECT_EQ(games->labelField()->placeholderText(), "Games");
    EXPECT_EQ(games->countCell(0)->text(), "2");
    EXPECT_EQ(games->countCell(1)->text(), "-");
    EXPECT_EQ(games->countCell(2)->text(), "-");
    // The ends cannot move further.
    EXPECT_FALSE(sheet.row("Demos")->upButton()->isEnabled());
    EXPECT_TRUE(sheet.row("Demos")->downButton()->isEnabled());
    EXPECT_TRUE(games->upButton()->isEnabled());
    EXPECT_FALSE(games->downButton()->isEnabled());
    EXPECT_FALSE(sheet.warning()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.emptyState()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.resetButton()->isEnabled()) << "no choice of the person's yet";
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    EXPECT_EQ(sheet.addButton()->toolTip(), "Put another folder on the Apple II");
    EXPECT_NE(sheet.explanation()->text().indexOf("(30 columns)"), -1);
    EXPECT_NE(sheet.explanation()->text().indexOf("one screen, 12 rows."), -1);
}

TEST_F(CategoriesFixture, ButtonsMoveTakeOffAndReset) {
    make({"A", "B", "C"});
    CategoriesSheet sheet(*f.model, false);
    ASSERT_EQ(rowPaths(sheet), (std::vector<std::string>{"A", "B", "C", "Games"}));
    QTest::mouseClick(sheet.row("A")->downButton(), Qt::LeftButton);
    EXPECT_EQ(rowPaths(sheet), (std::vector<std::string>{"B", "A", "C", "Games"}));
    EXPECT_EQ(storedPaths(), rowPaths(sheet));
    QTest::mouseClick(sheet.row("C")->upButton(), Qt::LeftButton);
    EXPECT_EQ(rowPaths(sheet), (std::vector<std::string>{"B", "C", "A", "Games"}));
    EXPECT_TRUE(sheet.resetButton()->isEnabled());
    QTest::mouseClick(sheet.row("A")->offButton(), Qt::LeftButton);
    EXPECT_EQ(rowPaths(sheet), (std::vector<std::string>{"B", "C", "Games"}));
    EXPECT_EQ(storedPaths(), rowPaths(sheet));
    QTest::mouseClick(sheet.resetButton(), Qt::LeftButton);
    EXPECT_FALSE(f.stored(key()));
    EXPECT_EQ(rowPaths(sheet), (std::vector<std::string>{"A", "B", "C", "Games"}));
    EXPECT_FALSE(sheet.resetButton()->isEnabled());
}

TEST_F(CategoriesFixture, ALabelIsCommittedOnReturnAndOnLeavingTheField) {
    make({"Games"});
    CategoriesSheet sheet(*f.model, false);
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    LabelField* field = sheet.row("Games")->labelField();
    EXPECT_EQ(field->draft(), "Games") << "no label: the folder's name";

    // Cleared and committed: no label, and the field stays empty with the folder's name as
    // its prompt, because the label it shows did not change.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(f.model->folderTree().hubOverride())
        << "a commit that changes nothing stores nothing";
    EXPECT_FALSE(f.model->folderTree().hub().cats[0].label);
    EXPECT_EQ(field->draft(), "");
    EXPECT_EQ(field->placeholderText(), "Games");

    QTest::keyClicks(field, "  Fun and Games ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(f.model->folderTree().hub().label("Games"), "Fun and Games");
    EXPECT_EQ(field->draft(), "Fun and Games") << "the draft follows the trimmed label";

    // Leaving the field commits too.
    field->selectAll();
    QTest::keyClicks(field, "Arcade");
    ASSERT_TRUE(field->hasFocus());
    sheet.doneButton()->setFocus();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(f.model->folderTree().hub().label("Games"), "Arcade");
    EXPECT_EQ(f.stored(key())->at("cats")[0].at("label"), "Arcade");

    // A label the model sets replaces what was typed and not committed.
    field->setFocus();
    QTest::keyClicks(field, " typed");
    f.model->setCategoryLabel("Games", "Other");
    EXPECT_EQ(field->draft(), "Other");
}

TEST_F(CategoriesFixture, TheDraftHoldsThirtyCharactersAtMost) {
    make({"Games"});
    CategoriesSheet sheet(*f.model, false);
    LabelField* field = sheet.row("Games")->labelField();
    field->clear();
    QTest::keyClicks(field, QString(31, 'z'));
    EXPECT_EQ(field->draft(), QString(30, 'z'));
    field->clear();
    // Characters, not bytes or code units: an accented letter made of two scalars is one.
    QTest::keyClicks(field, QString(29, 'a'));
    field->insert(QStringLiteral("e\u0301e\u0301"));
    EXPECT_EQ(field->draft(), QString(29, 'a') + QStringLiteral("e\u0301"));
}

TEST_F(CategoriesFixture, EmptyStatesTellNoFoldersFromNoCategories) {
    make({"Games"});
    {
        CategoriesSheet sheet(*f.model, false);
        QTest::mouseClick(sheet.row("Games")->offButton(), Qt::LeftButton);
        EXPECT_TRUE(sheet.rows().empty());
        EXPECT_TRUE(sheet.emptyState()->isVisibleTo(&sheet));
        EXPECT_EQ(sheet.emptyState()->text(),
                  "NO CATEGORIES. THE APPLE II SHOWS THE PLAIN A-Z LIST.");
    }
    f.model->useFolder((temp.path() / "empty").string());
    ASSERT_TRUE(f.settle());
    f.model->setUiTheme(UITheme::gs);
    CategoriesSheet sheet(*f.model, false);
    EXPECT_EQ(sheet.emptyState()->text(),
              "No subfolders in the library yet. Make some folders and they show up here.");
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    EXPECT_EQ(sheet.addButton()->toolTip(), "Every folder is already a category");
}

TEST_F(CategoriesFixture, TwelveFitTheThirteenthIsWarnedAboutAndFaded) {
    make(numberedFolders(11)); // with Games: twelve
    CategoriesSheet sheet(*f.model, false);
    ASSERT_EQ(sheet.rows().size(), 12u);
    EXPECT_FALSE(sheet.warning()->isVisibleTo(&sheet));
    for (const CategoryRow* row : sheet.rows())
        EXPECT_FALSE(row->faded());

    f.model->toggleCategory("Games/Arcade");
    ASSERT_EQ(sheet.rows().size(), 13u);
    EXPECT_TRUE(sheet.warning()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.warning()->text(),
              "13 CATEGORIES. THE CARD SHOWS THE FIRST 12; THE LAST 1 NEVER REACH THE APPLE II. "
              "TURN SOME OFF OR MOVE THE ONES YOU WANT UP.");
    for (std::size_t i = 0; i < 13; ++i)
        EXPECT_EQ(sheet.rows()[i]->faded(), i == 12);
    // Moved up, the thirteenth row is shown in full and the row it passed fades.
    QTest::mouseClick(sheet.row("Games/Arcade")->upButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.row("Games/Arcade")->faded());
    EXPECT_TRUE(sheet.rows()[12]->faded());
    EXPECT_EQ(CategoriesSheet::warningText(14),
              "14 categories. The card shows the first 12; the last 2 never reach the Apple II. "
              "Turn some off or move the ones you want up.");
}

TEST_F(CategoriesFixture, PrefixOptionFlipsTheModelsFlag) {
    make({"Games"});
    CategoriesSheet sheet(*f.model, false);
    QTest::mouseClick(sheet.prefixOption(), Qt::LeftButton);
    EXPECT_TRUE(f.model->folderTree().hub().prefixSubfolder);
    EXPECT_TRUE(f.stored(key())->at("prefixSubfolder").get<bool>());
    QTest::mouseClick(sheet.prefixOption(), Qt::LeftButton);
    EXPECT_FALSE(f.model->folderTree().hub().prefixSubfolder);
}

TEST_F(CategoriesFixture, AddFolderListsTheOthersAndClosesWhenNoneAreLeft) {
    make({"Games"});
    f.model->toggleCategory("Games");
    CategoriesSheet sheet(*f.model, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet.addShown());
    auto rows = sheet.popover()->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->text(), "Games");
    EXPECT_EQ(rows[1]->text(), "Games/Arcade");
    rows[1]->click();
    EXPECT_EQ(rowPaths(sheet), (std::vector<std::string>{"Games/Arcade"}));
    ASSERT_TRUE(sheet.addShown()) << "open for the next one";
    // Fitted to the rows left: a popup of no size is taken off the display while it stays
    // open, and the next click anywhere goes to closing it.
    EXPECT_GE(sheet.popover()->width(), 220);
    EXPECT_GE(sheet.popover()->height(), sheet.popover()->rows()[0]->sizeHint().height());
    // Its ground is the look's panel colour, painted by the list itself.
    QWidget* viewport = sheet.popover()->findChild<QScrollArea*>()->viewport();
    QApplication::processEvents();
    const QImage img = testing::render(*viewport->parentWidget());
    EXPECT_TRUE(testing::sameColor(
        testing::pixel(img, QPointF(viewport->width() - 3.5, viewport->height() - 2.5)),
        Theme::of(f.model->uiTheme()).panel));
    rows = sheet.popover()->rows();
    ASSERT_EQ(rows.size(), 1u);
    rows[0]->click();
    EXPECT_FALSE(sheet.addShown());
    EXPECT_EQ(rowPaths(sheet), (std::vector<std::string>{"Games/Arcade", "Games"}));
    EXPECT_FALSE(sheet.addButton()->isEnabled());
}

// On a real display a click gives the button the focus; the reset disables it, and the focus
// must not move on into the first row's label, whose focus-out would store the defaults as the
// person's own list.
TEST_F(CategoriesFixture, AResetStaysAResetWhenTheFocusMovesOn) {
    make({"A", "B"});
    CategoriesSheet sheet(*f.model, false);
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QTest::mouseClick(sheet.row("A")->downButton(), Qt::LeftButton);
    ASSERT_TRUE(f.stored(key()));
    sheet.resetButton()->setFocus();
    QTest::mouseClick(sheet.resetButton(), Qt::LeftButton);
    EXPECT_FALSE(f.model->folderTree().hubOverride());
    for (const CategoryRow* row : sheet.rows())
        EXPECT_FALSE(row->labelField()->hasFocus()) << row->path();

    // A field that had the focus and loses it commits its unchanged label: nothing is stored.
    LabelField* field = sheet.row("A")->labelField();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    sheet.doneButton()->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(f.model->folderTree().hubOverride());
    EXPECT_FALSE(f.stored(key()));
    EXPECT_FALSE(sheet.resetButton()->isEnabled());
}

// A label longer than its field shows its start while the field is not being edited, in the
// window and in a snapshot, in both looks.
TEST_F(CategoriesFixture, ALongLabelShowsItsStart) {
    make({"Games"});
    const QString label = QStringLiteral("A Folder With A Really Long Na");
    f.model->setCategoryLabel("Games", label.toStdString());
    for (const UITheme look : {UITheme::eightBit, UITheme::gs}) {
        f.model->setUiTheme(look);
        for (const bool snapshot : {false, true}) {
            SCOPED_TRACE(rawValue(look) + (snapshot ? " snapshot" : " window"));
            CategoriesSheet sheet(*f.model, snapshot);
            sheet.resize(CategoriesSheet::idealWidth, 400);
            sheet.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
            LabelField* field = sheet.row("Games")->labelField();
            ASSERT_EQ(field->text(), label);
            ASSERT_GT(QFontMetrics(field->font()).horizontalAdvance(label), field->width() - 12)
                << "the label is meant to be too long for its field";
            EXPECT_EQ(field->cursorPosition(), 0);
            if (!snapshot) {
                sheet.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
                field->setFocus();
                field->end(false);
                sheet.doneButton()->setFocus();
                EXPECT_EQ(field->cursorPosition(), 0) << "after an edit";
            }
        }
    }
}

TEST_F(CategoriesFixture, FolderCellDimsTheParents) {
    make({"Games"});
    const Theme& theme = Theme::gsFinder();
    FolderCell top(theme, "Games");
    EXPECT_EQ(top.parents(), "");
    EXPECT_EQ(top.name(), "Games");
    EXPECT_EQ(top.indent(), 0);
    FolderCell deep(theme, "Utilities/Project 17/Disk 1");
    EXPECT_EQ(deep.parents(), "Utilities / Project 17 / ");
    EXPECT_EQ(deep.name(), "Disk 1");
    EXPECT_EQ(deep.indent(), 24);
    EXPECT_EQ(deep.toolTip(), "Utilities/Project 17/Disk 1");
}

TEST_F(CategoriesFixture, SnapshotShowsStaticLabelsAndNoScrolling) {
    make({"Games"});
    f.model->setCategoryLabel("Games", "Fun");
    CategoriesSheet sheet(*f.model, true);
    EXPECT_EQ(sheet.listScroll(), nullptr);
    LabelField* field = sheet.row("Games")->labelField();
    EXPECT_TRUE(field->isStatic());
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_EQ(field->text(), "Fun");
}

// The window with a share running on loopback: the card's category list follows a click on a
// folder's chip in the sidebar, then the edits made in the sheet opened from the Help menu.
TEST_F(CategoriesFixture, TheCardSeesEveryEditOfTheWindow) {
    make({"Demos", "Games"});
    MainWindow window(*f.model);
    window.resize(1200, 760);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::uint16_t port = viewtest::freePort();
    f.model->setPort(port);
    f.model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->share().sharing(); }, 30000));
    const auto served = [&] {
        return testing::httpGet(port, "/vusk-your-hub.json").value_or("");
    };
    const auto servedOrder = [&](const std::vector<std::string>& names) {
        const std::string list = served();
        std::size_t at = 0;
        for (const auto& name : names) {
            at = list.find("\"name\": \"" + name + "\"", at);
            if (at == std::string::npos)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(servedOrder({"Demos", "Games"})) << served();
    EXPECT_EQ(served().find("Games/Arcade"), std::string::npos);

    // The chip of Games/Arcade, shown while the pointer is over its row.
    SidebarTree* tree = window.content()->sidebar()->tree();
    const SidebarTree::Row* row = tree->folderRow("Games/Arcade");
    ASSERT_NE(row, nullptr);
    const QPointF onRow(tree->triangleRect(*row).right() + 30, row->top + row->height / 2.0);
    QMouseEvent move(QEvent::MouseMove, onRow, tree->mapToGlobal(onRow), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(tree, &move);
    ASSERT_TRUE(tree->chipShown(*tree->folderRow("Games/Arcade")));
    QTest::mouseClick(tree, Qt::LeftButton, Qt::NoModifier,
                      tree->chipRect(*tree->folderRow("Games/Arcade")).center().toPoint());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return servedOrder({"Demos", "Games", "Arcade"});
        },
        10000))
        << served();

    // The sheet from the Help menu.
    window.categoriesAction()->trigger();
    CategoriesSheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sheet = window.findChild<CategoriesSheet*>();
            return sheet != nullptr && sheet->isVisible();
        },
        10000));
    auto* dialog = qobject_cast<QDialog*>(sheet->window());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &window);

    LabelField* field = sheet->row("Games/Arcade")->labelField();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "Arcade Fun");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(f.stored(key())->at("cats").back().at("label"), "Arcade Fun");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return servedOrder({"Demos", "Games", "Arcade Fun"});
        },
        10000))
        << served();

    QTest::mouseClick(sheet->row("Demos")->downButton(), Qt::LeftButton);
    EXPECT_EQ(storedPaths(), (std::vector<std::string>{"Games", "Demos", "Games/Arcade"}));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return servedOrder({"Games", "Demos", "Arcade Fun"});
        },
        10000))
        << served();

    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(f.model->folderTree().showCategories());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.findChild<CategoriesSheet*>() == nullptr; }, 10000));
    f.model->stop();
}

// The rows' counts are answered from what the model works out once per scan: each equals a pass
// over the library's lists, when the sheet opens, after Done, when it opens again and after the
// library changed beneath it.
TEST_F(CategoriesFixture, RowCountsEqualAPassOverTheLibraryThroughDoneAndReopening) {
    viewtest::writeFile(library() / "Games/Arcade/Old/tune.pcm", std::string(4000, '\x80'));
    viewtest::writeFile(library() / "Games/title.shr", std::string(32768, '\x11'));
    viewtest::writeFile(library() / "Music/song.pcm", std::string(4000, '\x80'));
    viewtest::writeFile(library() / "Music/Live/b.pcm", std::string(4000, '\x80'));
    make({"Demos", "Games", "Zeta"});
    ShareModel& m = *f.model;
    const auto pass = [&](const std::string& of, int kind) {
        const auto n = [&](const auto& items) {
            return static_cast<std::int64_t>(
                std::count_if(items.begin(), items.end(), [&](const auto& i) {
                    return i.folder == of || i.folder.rfind(of + "/", 0) == 0;
                }));
        };
        return kind == 0   ? n(m.library().images())
               : kind == 1 ? n(m.library().tracks())
                           : n(m.library().pictures());
    };
    const auto check = [&](const CategoriesSheet& sheet) {
        std::vector<std::string> expected;
        for (const auto& cat : m.folderTree().hub().cats)
            expected.push_back(cat.path);
        EXPECT_EQ(rowPaths(sheet), expected);
        for (const CategoryRow* row : sheet.rows())
            for (int kind = 0; kind < 3; ++kind) {
                SCOPED_TRACE(row->path() + " kind " + std::to_string(kind));
                const std::int64_t n = pass(row->path(), kind);
                EXPECT_EQ(row->countCell(kind)->text(),
                          n == 0 ? QStringLiteral("-") : QString::number(n));
            }
    };

    MainWindow window(*f.model);
    CategoriesSheet* sheet = openSheet(window, QSize(1240, 900));
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(rowPaths(*sheet), (std::vector<std::string>{"Demos", "Games", "Music", "Zeta"}));
    check(*sheet);
    EXPECT_EQ(sheet->row("Games")->countCell(0)->text(), "2");
    EXPECT_EQ(sheet->row("Games")->countCell(1)->text(), "1");
    EXPECT_EQ(sheet->row("Music")->countCell(1)->text(), "2");
    f.model->toggleCategory("Games/Arcade");
    check(*sheet);
    EXPECT_EQ(sheet->row("Games/Arcade")->countCell(0)->text(), "1");

    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(f.model->folderTree().showCategories());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.findChild<CategoriesSheet*>() == nullptr; }, 10000));

    // The library changes while the sheet is closed; the next sheet counts the new scan.
    viewtest::writeFile(library() / "Games/Arcade/Old/more.po", testing::bootableVolume(280, "M"));
    viewtest::writeFile(library() / "Zeta/pic.shr", std::string(32768, '\x22'));
    f.model->rescan();
    ASSERT_TRUE(f.settle());
    sheet = openSheet(window, QSize(1240, 900));
    ASSERT_NE(sheet, nullptr);
    check(*sheet);
    EXPECT_EQ(sheet->row("Games/Arcade")->countCell(0)->text(), "2");
    EXPECT_EQ(sheet->row("Zeta")->countCell(2)->text(), "1");

    // Reset to Defaults puts back the defaults of this scan, counted the same way.
    QTest::mouseClick(sheet->resetButton(), Qt::LeftButton);
    EXPECT_EQ(rowPaths(*sheet), (std::vector<std::string>{"Demos", "Games", "Music", "Zeta"}));
    check(*sheet);
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.findChild<CategoriesSheet*>() == nullptr; }, 10000));
}

// With room in the window the sheet is as tall as its content: every row shows, nothing scrolls.
TEST_F(CategoriesFixture, TheSheetIsAsTallAsItsContent) {
    make(numberedFolders(13));
    MainWindow window(*f.model);
    CategoriesSheet* sheet = openSheet(window, QSize(1240, 900));
    ASSERT_NE(sheet, nullptr);
    QDialog* dialog = qobject_cast<QDialog*>(sheet->window());
    ASSERT_NE(sheet->listScroll(), nullptr);
    EXPECT_EQ(sheet->listScroll()->verticalScrollBar()->maximum(), 0);
    const CategoryRow* last = sheet->rows().back();
    const QRect r(last->mapTo(dialog, QPoint(0, 0)), last->size());
    EXPECT_TRUE(dialog->rect().contains(r));
    EXPECT_LE(dialog->height(), window.height());
    // Forced taller, the box stays as tall as its rows and the room below it is the sheet's
    // ground.
    dialog->resize(dialog->width(), window.height());
    QApplication::processEvents();
    const QImage img = testing::render(*sheet);
    const QWidget* box = sheet->header()->parentWidget();
    const int boxBottom = box->mapTo(sheet, QPoint(0, box->height())).y();
    const int buttonsTop = sheet->addButton()->mapTo(sheet, QPoint()).y();
    ASSERT_GT(buttonsTop - boxBottom, 40) << "the sheet grew";
    EXPECT_TRUE(testing::sameColor(
        testing::pixel(img, QPointF(sheet->width() / 2.0, (boxBottom + buttonsTop) / 2 + 0.5)),
        Theme::of(f.model->uiTheme()).panel));
}

// Each edit leaves the sheet as tall as its new content while the window has room for it: a
// folder added through "Add Folder...", one taken off, many added, and "Reset to Defaults" back to
// a few. No scroll bar and no blank band under the list, at once after the edit.
TEST_F(CategoriesFixture, TheSheetFollowsItsContentAtEveryEdit) {
    // F01 to F05 and Games are the six categories of the defaults; F01's subfolders wait.
    std::vector<std::string> subfolders;
    for (const auto& name : numberedFolders(14)) {
        subfolders.push_back("F01/S" + name.substr(1));
        viewtest::writeFile(library() / subfolders.back() / "disk.po",
                            testing::bootableVolume(280, "S"));
    }
    make(numberedFolders(5));
    MainWindow window(*f.model);
    CategoriesSheet* sheet = openSheet(window, QSize(1240, 1000));
    ASSERT_NE(sheet, nullptr);
    QDialog* dialog = qobject_cast<QDialog*>(sheet->window());
    ASSERT_NE(dialog, nullptr);
    const auto fits = [&](std::size_t rows, const char* after) {
        SCOPED_TRACE(after);
        QApplication::processEvents();
        ASSERT_EQ(sheet->rowCount(), rows);
        EXPECT_EQ(sheet->listScroll()->verticalScrollBar()->maximum(), 0) << "the list scrolls";
        EXPECT_EQ(dialog->height(), sheet->heightForWidth(dialog->width()))
            << "the height of the content";
        // The item under the list follows it at the layout's spacing.
        const QWidget* box = sheet->header()->parentWidget();
        const int boxBottom = box->mapTo(sheet, QPoint(0, box->height())).y();
        QLayout* column = sheet->layout();
        const int next = sheet->warning()->isVisible()
                             ? sheet->warning()->geometry().top()
                             : column->itemAt(column->count() - 1)->geometry().top();
        EXPECT_EQ(next - boxBottom, 12) << "a band under the list";
        const CategoryRow* last = sheet->rows().back();
        const QRect lastAt(last->mapTo(sheet->listScroll()->viewport(), QPoint()), last->size());
        EXPECT_TRUE(sheet->listScroll()->viewport()->rect().contains(lastAt))
            << "the last row shows whole";
    };
    fits(6, "opening");

    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->addShown());
    const auto candidates = sheet->popover()->rows();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front()->text(), QString::fromStdString(subfolders.front()));
    QTest::mouseClick(candidates.front(), Qt::LeftButton);
    fits(7, "a folder added through the popover");
    sheet->popover()->hide();

    QTest::mouseClick(sheet->row(subfolders.front())->offButton(), Qt::LeftButton);
    fits(6, "a folder taken off");

    for (const auto& folder : subfolders)
        f.model->toggleCategory(folder);
    fits(20, "fourteen added");
    EXPECT_TRUE(sheet->warning()->isVisible());

    QTest::mouseClick(sheet->resetButton(), Qt::LeftButton);
    fits(6, "reset to the defaults");
    EXPECT_FALSE(sheet->warning()->isVisible());
}

// The sheet over the window is exactly as tall as the snapshot draws the same categories, in
// each look and at every edit: rows taken off one after the other shrink it down to the empty
// sheet, which keeps the snapshot's height when reopened, and rows put back grow it again. The
// bottom bar ends the sheet at its padding: no blank band above it.
TEST_F(CategoriesFixture, TheSheetIsAsTallAsTheSnapshotsAtEveryEdit) {
    make({"Demos"}); // two top-level folders, Demos and Games, and Games/Arcade
    MainWindow window(*f.model);
    for (const UITheme look : allUIThemes) {
        SCOPED_TRACE(rawValue(look));
        f.model->setUiTheme(look);
        CategoriesSheet* sheet = openSheet(window, QSize(1160, 600));
        ASSERT_NE(sheet, nullptr);
        QDialog* dialog = qobject_cast<QDialog*>(sheet->window());
        ASSERT_NE(dialog, nullptr);
        std::map<std::size_t, int> heights;
        const auto agrees = [&](const char* state, std::size_t rows) {
            SCOPED_TRACE(state);
            QApplication::processEvents();
            ASSERT_EQ(sheet->rowCount(), rows);
            CategoriesSheet snapshot(*f.model, true);
            const int drawn = snapshot.heightForWidth(CategoriesSheet::idealWidth);
            EXPECT_EQ(dialog->width(), CategoriesSheet::idealWidth);
            EXPECT_EQ(dialog->height(), drawn) << "the snapshot's height";
            EXPECT_EQ(sheet->height(), dialog->height());
            QLayout* column = sheet->layout();
            const int barBottom = column->itemAt(column->count() - 1)->geometry().bottom() + 1;
            EXPECT_EQ(sheet->height() - barBottom, 16) << "a band above the bottom bar";
            heights[rows] = dialog->height();
        };
        agrees("two rows", 2);
        QTest::mouseClick(sheet->rows().front()->offButton(), Qt::LeftButton);
        agrees("one row taken off", 1);
        QTest::mouseClick(sheet->rows().front()->offButton(), Qt::LeftButton);
        agrees("the last row taken off", 0);
        EXPECT_LT(heights[0], heights[1]);
        EXPECT_LT(heights[1], heights[2]);

        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<CategoriesSheet*>() == nullptr; },
                                    10000));
        sheet = openSheet(window, QSize(1160, 600));
        ASSERT_NE(sheet, nullptr);
        dialog = qobject_cast<QDialog*>(sheet->window());
        agrees("reopened empty", 0);

        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        ASSERT_TRUE(sheet->addShown());
        QTest::mouseClick(sheet->popover()->rows().front(), Qt::LeftButton);
        sheet->popover()->hide();
        agrees("one put back", 1);
        QTest::mouseClick(sheet->resetButton(), Qt::LeftButton);
        agrees("reset to the defaults", 2);
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<CategoriesSheet*>() == nullptr; },
                                    10000));
    }
}

// Fifteen categories over a window at its floor: the sheet is as tall as all its rows, taller
// than the window, as the snapshot draws it, whole on the screen; nothing scrolls and the
// fifteenth row shows whole.
TEST_F(CategoriesFixture, TheSheetIsTallerThanItsWindowWhenTheScreenHasRoom) {
    make(numberedFolders(14)); // and Games
    MainWindow window(*f.model);
    CategoriesSheet* sheet = openSheet(window, QSize(1160, 600));
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->rowCount(), 15u);
    QDialog* dialog = qobject_cast<QDialog*>(sheet->window());
    CategoriesSheet snapshot(*f.model, true);
    EXPECT_EQ(dialog->height(), snapshot.heightForWidth(CategoriesSheet::idealWidth));
    EXPECT_GT(dialog->height(), window.height());
    EXPECT_TRUE(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
    EXPECT_EQ(sheet->listScroll()->verticalScrollBar()->maximum(), 0) << "the list scrolls";
    const CategoryRow* last = sheet->rows().back();
    const QRect lastAt(last->mapTo(sheet->listScroll()->viewport(), QPoint()), last->size());
    EXPECT_TRUE(sheet->listScroll()->viewport()->rect().contains(lastAt));
}

// Twenty-one folders to add (ten made the popover scroll in a window of its sheet's height), in
// a sheet of one category far shorter than them: the popover is as tall as all its rows, on the
// screen, and does not scroll.
TEST_F(CategoriesFixture, ThePopoverIsAsTallAsItsRowsUpToTheScreen) {
    std::vector<std::string> below;
    for (const auto& name : numberedFolders(20))
        below.push_back("Games/Arcade/" + name);
    make(below);
    ASSERT_EQ(f.model->folderTree().hubCandidates().size(), 21u);
    CategoriesSheet sheet(*f.model, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QRect screen = sheet.screen()->availableGeometry();
    sheet.move(screen.topLeft());
    QApplication::processEvents();
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet.addShown());
    QApplication::processEvents();
    AddFolderPopover* pop = sheet.popover();
    int rows = 0;
    for (QAbstractButton* row : pop->rows())
        rows += row->sizeHint().height();
    EXPECT_EQ(pop->height(), rows + 2 * AddFolderPopover::padding);
    EXPECT_GT(pop->height(), sheet.height());
    EXPECT_TRUE(screen.contains(pop->geometry()));
    EXPECT_FALSE(pop->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());
    pop->hide();
}

// The popover's edge is drawn all round it in the look's panel border, over its rows, so that it
// stands out from a sheet of the same ground in either look.
TEST_F(CategoriesFixture, ThePopoverHasAnEdgeInTheLook) {
    std::vector<std::string> below;
    for (const auto& name : numberedFolders(3))
        below.push_back("Games/Arcade/" + name);
    make(below);
    for (const UITheme look : allUIThemes) {
        SCOPED_TRACE(rawValue(look));
        f.model->setUiTheme(look);
        const Theme& theme = Theme::of(look);
        ASSERT_FALSE(testing::sameColor(AddFolderPopover::edge(theme), theme.panel, 8))
            << "an edge the ground hides";
        CategoriesSheet sheet(*f.model, false);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
        ASSERT_TRUE(sheet.addShown());
        QApplication::processEvents();
        AddFolderPopover* pop = sheet.popover();
        const QImage img = testing::render(*pop);
        const int w = pop->width();
        const int h = pop->height();
        const int midY = pop->rows().front()->geometry().center().y() + AddFolderPopover::padding;
        for (const QPoint p : {QPoint(0, midY), QPoint(w - 1, midY), QPoint(w / 2, 0),
                               QPoint(w / 2, h - 1), QPoint(0, 0), QPoint(w - 1, h - 1)})
            EXPECT_TRUE(testing::sameColor(img.pixelColor(p), AddFolderPopover::edge(theme)))
                << "the edge at " << p.x() << ", " << p.y();
        for (const QPoint p : {QPoint(1, 2), QPoint(w - 2, h - 2), QPoint(w / 2, 1)})
            EXPECT_TRUE(testing::sameColor(img.pixelColor(p), theme.panel))
                << "the ground inside the edge at " << p.x() << ", " << p.y();
        pop->hide();
    }
}

// The list's scroll bar narrows the rows, not the column header: with a bar and without one, each
// heading stands over its cells.
TEST_F(CategoriesFixture, TheHeadingsStandOverTheirCellsWhenTheRowsScroll) {
    const auto top = numberedFolders(foldersPastTheScreen());
    make(top);
    MainWindow window(*f.model);
    CategoriesSheet* sheet = openSheet(window, QSize(1160, 600));
    ASSERT_NE(sheet, nullptr);
    const auto heading = [&](const QString& raw) -> QLabel* {
        for (QLabel* label : sheet->header()->findChildren<QLabel*>())
            if (label->property("raw").toString() == raw)
                return label;
        return nullptr;
    };
    const auto in = [&](const QWidget* w) {
        return QRect(w->mapTo(sheet, QPoint()), w->size());
    };
    // The count headings stand where the rows' count cells end, less the 4 points by which the
    // take-off button's padding is wider than the header's space above the buttons: the same
    // with the bar as without it.
    const auto offsets = [&](const char* state) {
        SCOPED_TRACE(state);
        QApplication::processEvents();
        const CategoryRow* row = sheet->rows().front();
        std::vector<int> out;
        const char* counts[3] = {"I", "A", "P"};
        for (int kind = 0; kind < 3; ++kind) {
            const QLabel* label = heading(QString::fromLatin1(counts[kind]));
            EXPECT_NE(label, nullptr);
            if (label != nullptr)
                out.push_back(in(label).right() - in(row->countCell(kind)).right());
        }
        EXPECT_EQ(in(heading(QStringLiteral("Label on the Apple II"))).left(),
                  in(row->labelField()).left());
        EXPECT_EQ(in(heading(QStringLiteral("Folder"))).left(), in(row->folderCell()).left());
        return out;
    };
    ASSERT_TRUE(sheet->listScroll()->verticalScrollBar()->isVisible());
    const auto withBar = offsets("with the scroll bar");

    // Taken down to a few, the rows no longer scroll and the bar goes.
    for (std::size_t i = 5; i < top.size(); ++i)
        f.model->toggleCategory(top[i]);
    QApplication::processEvents();
    ASSERT_FALSE(sheet->listScroll()->verticalScrollBar()->isVisible());
    const auto without = offsets("without a scroll bar");
    EXPECT_EQ(withBar, without);
    EXPECT_EQ(without, (std::vector<int>{4, 4, 4}));
}

// Past the screen's height the rows scroll under the list's column header, which stays in place.
TEST_F(CategoriesFixture, TheColumnHeaderStaysWhenTheRowsScroll) {
    make(numberedFolders(foldersPastTheScreen()));
    MainWindow window(*f.model);
    CategoriesSheet* sheet = openSheet(window, QSize(1160, 600));
    ASSERT_NE(sheet, nullptr);
    QScrollBar* bar = sheet->listScroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the list scrolls";
    QWidget* header = sheet->header();
    EXPECT_FALSE(sheet->listScroll()->isAncestorOf(header)) << "the header is not scrolled";
    const QPoint headerAt = header->mapTo(sheet, QPoint());
    const CategoryRow* first = sheet->rows().front();
    const int firstAt = first->mapTo(sheet, QPoint()).y();
    EXPECT_GE(firstAt, headerAt.y() + header->height()) << "the rows start under the header";

    bar->setValue(bar->maximum());
    QApplication::processEvents();
    EXPECT_EQ(header->mapTo(sheet, QPoint()), headerAt);
    EXPECT_TRUE(header->isVisible());
    EXPECT_LT(first->mapTo(sheet, QPoint()).y(), firstAt) << "the rows moved";
    // The last row shows whole, under the header, inside the list.
    const CategoryRow* last = sheet->rows().back();
    const QRect lastOnList(last->mapTo(sheet->listScroll(), QPoint()), last->size());
    EXPECT_TRUE(sheet->listScroll()->rect().contains(lastOnList));
    // The list's bar is the look's.
    EXPECT_EQ(bar->styleSheet(), ScrollBarLook::styleSheet(Theme::of(f.model->uiTheme())));
}

// A long list makes the rows in sight when the sheet opens and the others as they come into
// sight, each at its place; the keyboard goes from label to label in the list's order.
TEST_F(CategoriesFixture, ALongListMakesItsRowsAsTheyComeIntoSight) {
    const auto folders = static_cast<std::size_t>(2 * foldersPastTheScreen());
    make(numberedFolders(static_cast<int>(folders))); // and Games
    MainWindow window(*f.model);
    CategoriesSheet* sheet = openSheet(window, QSize(1160, 600));
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->rowCount(), folders + 1);
    const auto made = [&] {
        std::map<std::string, CategoryRow*> out;
        for (CategoryRow* row : sheet->findChildren<CategoryRow*>())
            out.emplace(row->path(), row);
        return out;
    };
    QScrollArea* list = sheet->listScroll();
    // The rows in the list's sight, and one more on either side.
    ASSERT_TRUE(made().count("F01"));
    const auto inSight =
        static_cast<std::size_t>(list->viewport()->height() / made().at("F01")->height() + 3);
    EXPECT_LE(made().size(), inSight) << "the rows out of sight wait";
    EXPECT_FALSE(made().count("Games"));
    const auto whole = [&](const CategoryRow* row) {
        return list->viewport()->rect().contains(
            QRect(row->mapTo(list->viewport(), QPoint()), row->size()));
    };

    // Scrolled to its end, the list shows its last rows, made at their places.
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    ASSERT_TRUE(made().count("Games"));
    const CategoryRow* last = made().at("Games");
    EXPECT_EQ(last->index(), folders);
    EXPECT_TRUE(whole(last));
    EXPECT_EQ(last->labelField()->draft(), "Games");
    EXPECT_EQ(last->countCell(0)->text(), "1");
    EXPECT_LE(made().size(), 2 * inSight);

    // From the first label, Tab goes down the list one row after the other, each shown whole
    // as it takes the keyboard.
    bar->setValue(0);
    QApplication::processEvents();
    sheet->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet->window()));
    made().at("F01")->labelField()->setFocus();
    std::vector<std::string> order;
    for (const auto& cat : f.model->folderTree().hub().cats)
        order.push_back(cat.path);
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
        const auto rows = made();
        ASSERT_TRUE(rows.count(order[i])) << order[i];
        const CategoryRow* row = rows.at(order[i]);
        ASSERT_TRUE(row->labelField()->hasFocus()) << order[i];
        EXPECT_EQ(row->index(), i);
        EXPECT_TRUE(whole(row)) << order[i];
    }
    // Made in any order, the rows lie one under the other in the list's order.
    const auto rows = sheet->rows();
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]->y(), rows[i - 1]->y() + rows[i - 1]->height()) << i;
}

// Where the add-folder popover goes: under its button when its rows fit there, above it when
// the screen has no room below, shifted to stay on the screen, as tall as its rows wherever it
// goes (over its button when neither side has room for them), and scrolled only when taller
// than the screen.
TEST(AddFolderPopoverPlace, StaysOnTheScreenWhole) {
    const QRect screen(0, 0, 1920, 1200);
    struct Case {
        const char* what;
        QRect button;
        QSize content;
        QRect placed;
    };
    const int pad = 2 * AddFolderPopover::padding;
    const int bar = ScrollBarLook::width;
    const Case cases[] = {
        {"room below", {100, 500, 90, 20}, {240, 88}, {100, 520, 240, 88 + pad}},
        {"no room below: above", {100, 1150, 90, 20}, {240, 88}, {100, 1050, 240, 88 + pad}},
        {"just room below", {100, 1099, 90, 20}, {240, 69}, {100, 1119, 240, 69 + pad}},
        {"one point short below: above",
         {100, 1100, 90, 20},
         {240, 69},
         {100, 1019, 240, 69 + pad}},
        {"at the right edge", {1850, 500, 60, 20}, {240, 88}, {1680, 520, 240, 88 + pad}},
        {"taller than either side: whole, over the button",
         {100, 590, 90, 20},
         {240, 900},
         {100, 288, 240, 900 + pad}},
        {"more room above, too tall for it: whole, from the screen's top",
         {100, 1000, 90, 20},
         {240, 1000},
         {100, 0, 240, 1000 + pad}},
        {"taller than the screen: scrolls",
         {100, 590, 90, 20},
         {240, 2000},
         {100, 0, 240 + bar, 1200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddFolderPopover::place(c.button, screen, c.content), c.placed) << c.what;
    // A screen that does not start at the origin.
    EXPECT_EQ(AddFolderPopover::place({2000, 1150, 90, 20}, QRect(1920, 0, 1920, 1200), {240, 88}),
              QRect(2000, 1050, 240, 88 + pad));
}

// On a real screen, a sheet whose "Add Folder..." button sits near the screen's bottom opens
// the popover above the button, whole and without a scroll bar; after an add it is as tall as
// the rows left, still against the button.
TEST_F(CategoriesFixture, ThePopoverOpensAboveAButtonNearTheScreensBottom) {
    make({"A", "B", "C", "D"});
    for (const char* off : {"A", "B", "C"})
        f.model->toggleCategory(off);
    ASSERT_EQ(f.model->folderTree().hubCandidates().size(), 4u);
    CategoriesSheet sheet(*f.model, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QRect screen = sheet.screen()->availableGeometry();
    sheet.move(screen.left() + 20, screen.bottom() + 1 - sheet.frameGeometry().height());
    QApplication::processEvents();
    const auto buttonRect = [&] {
        return QRect(sheet.addButton()->mapToGlobal(QPoint()), sheet.addButton()->size());
    };
    ASSERT_LT(screen.bottom() - buttonRect().bottom(), 60) << "the button sits low";

    const auto rowsHeight = [&] {
        int h = 0;
        for (QAbstractButton* row : sheet.popover()->rows())
            h += row->sizeHint().height();
        return h + 2 * AddFolderPopover::padding;
    };
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet.addShown());
    QApplication::processEvents();
    AddFolderPopover* pop = sheet.popover();
    ASSERT_EQ(pop->rows().size(), 4u);
    EXPECT_TRUE(screen.contains(pop->geometry())) << "whole on the screen";
    EXPECT_EQ(pop->geometry().bottom() + 1, buttonRect().top()) << "above the button";
    EXPECT_EQ(pop->height(), rowsHeight()) << "as tall as its rows";
    EXPECT_FALSE(pop->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());

    pop->rows().front()->click();
    QApplication::processEvents();
    ASSERT_TRUE(sheet.addShown());
    ASSERT_EQ(pop->rows().size(), 3u);
    EXPECT_EQ(pop->height(), rowsHeight()) << "no blank band where the added folder was";
    EXPECT_EQ(pop->geometry().bottom() + 1, buttonRect().top());
    EXPECT_TRUE(screen.contains(pop->geometry()));
    pop->hide();
}

// With room below the button the popover opens under it, and shrinks to its rows after an add.
TEST_F(CategoriesFixture, ThePopoverUnderItsButtonShrinksToItsRows) {
    make({"A", "B", "C", "D"});
    for (const char* off : {"A", "B", "C"})
        f.model->toggleCategory(off);
    CategoriesSheet sheet(*f.model, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QRect screen = sheet.screen()->availableGeometry();
    sheet.move(screen.topLeft());
    QApplication::processEvents();
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet.addShown());
    AddFolderPopover* pop = sheet.popover();
    const QRect button(sheet.addButton()->mapToGlobal(QPoint()), sheet.addButton()->size());
    EXPECT_EQ(pop->geometry().top(), button.bottom() + 1);
    const int fourRows = pop->height();
    const int rowHeight = pop->rows().front()->sizeHint().height();
    pop->rows().front()->click();
    QApplication::processEvents();
    ASSERT_EQ(pop->rows().size(), 3u);
    EXPECT_EQ(pop->height(), fourRows - rowHeight);
    EXPECT_EQ(pop->geometry().top(), button.bottom() + 1);
    pop->hide();
}

// Hundreds of folders that are no category yet: the popover makes the rows in sight and the
// widest one, is as wide as that, and scrolling to the end makes the last rows at their places.
TEST_F(CategoriesFixture, APopoverOfManyFoldersMakesItsRowsAsTheyComeIntoSight) {
    // The top-level folders are the categories; every folder below them is a candidate.
    std::vector<std::string> below;
    for (const auto& name : numberedFolders(300))
        below.push_back("Sub/" + name);
    const std::string wide = "Sub/F150/A much longer folder name than the others have";
    below.push_back(wide);
    make(below);
    const std::size_t candidates = f.model->folderTree().hubCandidates().size();
    ASSERT_GT(candidates, 300u);

    CategoriesSheet sheet(*f.model, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet.addShown());
    QApplication::processEvents();
    AddFolderPopover* pop = sheet.popover();
    QScrollArea* scroll = pop->findChild<QScrollArea*>();
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // The rows in the list's sight, one more on either side, and the widest.
    const auto inSight = static_cast<std::size_t>(
        scroll->viewport()->height() / pop->findChild<QAbstractButton*>()->height() + 4);
    EXPECT_LT(inSight, candidates / 2);
    EXPECT_LE(pop->madeRows(), inSight) << "the rows out of sight wait";

    // As wide as the widest row, which is made although out of sight.
    const auto made = pop->findChildren<QAbstractButton*>();
    const auto found = std::find_if(made.begin(), made.end(), [&](const QAbstractButton* row) {
        return row->text().toStdString() == wide;
    });
    ASSERT_NE(found, made.end());
    EXPECT_GE(pop->width(), (*found)->sizeHint().width());
    EXPECT_EQ((*found)->width(), scroll->viewport()->width());

    // Scrolled to the end: the last candidate's row is made, whole in sight, and a click on it
    // adds that folder.
    QScrollBar* bar = scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const std::string last = f.model->folderTree().hubCandidates().back();
    QAbstractButton* lastRow = nullptr;
    for (QAbstractButton* row : pop->findChildren<QAbstractButton*>())
        if (row->isVisible() && row->text().toStdString() == last)
            lastRow = row;
    ASSERT_NE(lastRow, nullptr);
    EXPECT_TRUE(scroll->viewport()->rect().contains(
        QRect(lastRow->mapTo(scroll->viewport(), QPoint()), lastRow->size())));
    EXPECT_LE(pop->madeRows(), 2 * inSight);
    QTest::mouseClick(lastRow, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(rowPaths(sheet).back(), last);
    ASSERT_TRUE(sheet.addShown());
    EXPECT_EQ(pop->rows().size(), candidates - 1);
    pop->hide();
}

// More categories than the screen has room for: the sheet keeps to the screen, whole on it, and
// only its list scrolls; the title, the warning and the buttons stay in it. A sheet that grows
// while open near the screen's bottom moves up to stay whole. The add-folder list of as many
// folders keeps to the screen too.
TEST_F(CategoriesFixture, ALongListScrollsInsideTheScreen) {
    const auto top = numberedFolders(foldersPastTheScreen());
    make(top);
    for (std::size_t i = 2; i < top.size(); ++i)
        f.model->toggleCategory(top[i]);
    f.model->toggleCategory("Games");
    MainWindow window(*f.model);
    CategoriesSheet* sheet = openSheet(window, QSize(1160, 600));
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->rowCount(), 2u);
    QDialog* dialog = qobject_cast<QDialog*>(sheet->window());
    const QRect screen = dialog->screen()->availableGeometry();
    dialog->move(dialog->x(), screen.bottom() - dialog->frameGeometry().height() - 10);
    QApplication::processEvents();

    for (std::size_t i = 2; i < top.size(); ++i)
        f.model->toggleCategory(top[i]);
    QApplication::processEvents();
    ASSERT_EQ(sheet->rowCount(), top.size());
    EXPECT_TRUE(screen.contains(dialog->frameGeometry()))
        << "the sheet runs off the screen: " << dialog->frameGeometry().y() << ", "
        << dialog->frameGeometry().height() << " high";
    EXPECT_EQ(dialog->frameGeometry().height(), screen.height()) << "as tall as the screen";
    ASSERT_NE(sheet->listScroll(), nullptr);
    EXPECT_GT(sheet->listScroll()->verticalScrollBar()->maximum(), 0);
    const QRect inside = dialog->rect();
    for (QWidget* w : std::vector<QWidget*>{sheet->doneButton(), sheet->resetButton(),
                                            sheet->addButton(), sheet->warning()}) {
        const QRect r(w->mapTo(dialog, QPoint(0, 0)), w->size());
        EXPECT_TRUE(inside.contains(r)) << w->metaObject()->className();
        EXPECT_TRUE(w->isVisible());
    }

    // The add-folder list of many folders also stays on the screen.
    for (const auto& folder : top)
        f.model->toggleCategory(folder);
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->addShown());
    EXPECT_TRUE(screen.contains(sheet->popover()->geometry()));
    EXPECT_TRUE(sheet->popover()->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());
    sheet->popover()->hide();

    // Closing the dialog itself ends the sheet in the model.
    dialog->reject();
    EXPECT_FALSE(f.model->folderTree().showCategories());
}

} // namespace
} // namespace vusk

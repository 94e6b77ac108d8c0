#include "ModelTestSupport.h"
#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "model/FolderIndex.h"
#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/sidebar/LocalSection.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarTree.h"
#include "views/style/FolderGlyph.h"
#include "views/style/PanelStyle.h"
#include "views/style/ScrollBarLook.h"

#include <QAction>
#include <QFontMetricsF>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>

namespace vusk {
namespace {

using K = TableState::KindFilter;
using Row = SidebarTree::Row;

TEST(FolderIndex, ChildrenAndSubtreeCountsInOnePass) {
    const std::vector<std::string> folders = {"A", "A/B", "A/B/C", "AB", "D", "E/F"};
    const std::vector<std::string> items = {"A", "A/B/C", "A/B/C", "AB", "", "", "E/F"};
    std::vector<const std::string*> itemFolders;
    for (const auto& f : items)
        itemFolders.push_back(&f);
    const FolderIndex index = FolderIndex::build(folders, {itemFolders, {}, {}});
    struct Case {
        std::string folder;
        bool children;
        std::int64_t count;
    };
    const std::vector<Case> cases = {
        {"A", true, 3},    {"A/B", true, 2},   {"A/B/C", false, 2}, {"AB", false, 1},
        {"D", false, 0},   {"", false, 2},     {"E", true, 1}, // an ancestor not listed itself
        {"E/F", false, 1}, {"Nope", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(index.hasChildren(c.folder), c.children);
        EXPECT_EQ(index.count(c.folder), c.count);
    }
}

// A library with the folders A, A/B, A/B/C, AB and D, and a view model over it.
class SidebarFixture : public ::testing::Test {
protected:
    void SetUp() override {
        write("A/one.po");
        write("A/B/C/two.po");
        write("A/B/C/three.po");
        write("AB/four.po");
        write("D/five.pcm", std::string(2000, '\x80'));
        write("D/six.shr", std::string(32768, '\x22'));
        write("top.po");
        f.settings.setValue("folder", library().string());
        f.make();
        ASSERT_TRUE(f.settle());
        ASSERT_EQ(f.model->library().folders(),
                  (std::vector<std::string>{"A", "A/B", "A/B/C", "AB", "D"}));
    }

    void write(const std::string& rel, std::string bytes = {}) {
        viewtest::writeFile(library() / rel,
                            bytes.empty() ? testing::bootableVolume(280, "X") : bytes);
    }

    std::filesystem::path library() const { return temp.path() / "Library Folder"; }

    std::unique_ptr<Sidebar> shown(bool snapshot = false) {
        auto sidebar = std::make_unique<Sidebar>(*f.model, snapshot);
        sidebar->resize(240, 700);
        sidebar->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
        return sidebar;
    }

    static std::vector<std::string> folderRows(const SidebarTree& tree) {
        std::vector<std::string> out;
        for (const Row& row : tree.rows())
            if (row.kind == Row::Kind::folder)
                out.push_back(row.folder);
        return out;
    }

    static void click(SidebarTree* tree, QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(tree, Qt::LeftButton, mods, at.toPoint());
    }

    static void hover(SidebarTree* tree, QPointF at) {
        QMouseEvent move(QEvent::MouseMove, at, tree->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(tree, &move);
    }

    // A point on the row's name, clear of its triangle and chip.
    static QPointF onName(const SidebarTree& tree, const Row& row) {
        return {tree.triangleRect(row).right() + 30, row.top + row.height / 2.0};
    }

    testing::TempFolder temp;
    viewtest::ModelFixture f;
};

TEST_F(SidebarFixture, RowsAreTheTitleTheKindsAndTheVisibleFolders) {
    auto sidebar = shown();
    const SidebarTree& tree = *sidebar->tree();
    const auto& rows = tree.rows();
    ASSERT_EQ(rows.size(), 1u + 4u + 1u + 1u + 5u);
    EXPECT_EQ(rows[0].kind, Row::Kind::title);
    EXPECT_EQ(rows[0].label, "LIBRARY");
    const std::vector<std::pair<K, QString>> kinds = {
        {K::all, "ALL"}, {K::disks, "DISK IMAGES"}, {K::audio, "AUDIO"}, {K::pictures, "PICTURES"}};
    const std::vector<std::int64_t> counts = {7, 5, 1, 1};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(rows[1 + i].filter, kinds[i].first);
        EXPECT_EQ(rows[1 + i].label, kinds[i].second);
        EXPECT_EQ(rows[1 + i].count, counts[i]);
    }
    EXPECT_EQ(rows[5].kind, Row::Kind::foldersHeader);
    ASSERT_NE(tree.folderRow(std::nullopt), nullptr);
    const Row root = *tree.folderRow(std::nullopt);
    EXPECT_EQ(root.name, "Library Folder");
    EXPECT_EQ(root.count, 7);
    EXPECT_EQ(folderRows(tree), f.model->library().folders());
    const Row a = *tree.folderRow("A");
    EXPECT_EQ(a.depth, 1);
    EXPECT_EQ(a.count, 3);
    EXPECT_TRUE(a.hasChildren);
    EXPECT_EQ(tree.folderRow("A/B/C")->depth, 3);
    EXPECT_FALSE(tree.folderRow("AB")->hasChildren);
    EXPECT_EQ(tree.folderRow("AB")->count, 1);
    // The rows stack without gaps.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].top, rows[i - 1].top + rows[i - 1].height);
}

TEST_F(SidebarFixture, WithoutALibraryOnlyTheKindsShowWithNothingCounted) {
    f.model->useFolder("");
    ASSERT_TRUE(f.settle());
    auto sidebar = shown();
    const auto& rows = sidebar->tree()->rows();
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].count, 0);
    EXPECT_EQ(sidebar->tree()->folderRow(std::nullopt), nullptr);
}

TEST_F(SidebarFixture, TheIIGSLookKeepsTheTextsAsTheyAre) {
    f.model->setUiTheme(UITheme::gs);
    auto sidebar = shown();
    EXPECT_EQ(sidebar->tree()->rows()[0].label, "Library");
    EXPECT_EQ(sidebar->tree()->kindRow(K::disks)->label, "Disk Images");
}

TEST_F(SidebarFixture, TrianglesCollapseAFolderOrABranch) {
    auto sidebar = shown();
    SidebarTree* tree = sidebar->tree();
    const auto triangle = [&](const std::optional<std::string>& folder) {
        return tree->triangleRect(*tree->folderRow(folder)).center();
    };

    click(tree, triangle("A/B"));
    EXPECT_EQ(f.model->folderTree().collapsed(), std::set<std::string>{"A/B"});
    EXPECT_EQ(folderRows(*tree), (std::vector<std::string>{"A", "A/B", "AB", "D"}));
    click(tree, triangle("A/B"));
    EXPECT_TRUE(f.model->folderTree().collapsed().empty());

    // Alt applies to the folder and every folder below it that has sub-folders.
    click(tree, triangle("A"), Qt::AltModifier);
    EXPECT_EQ(f.model->folderTree().collapsed(), (std::set<std::string>{"A", "A/B"}));
    EXPECT_EQ(folderRows(*tree), (std::vector<std::string>{"A", "AB", "D"}));
    click(tree, triangle("A"));
    EXPECT_EQ(folderRows(*tree), (std::vector<std::string>{"A", "A/B", "AB", "D"}))
        << "a plain click opens one level: A/B stays collapsed";
    click(tree, triangle("A"), Qt::AltModifier);
    click(tree, triangle("A"), Qt::AltModifier);
    EXPECT_TRUE(f.model->folderTree().collapsed().empty())
        << "Alt-click on a collapsed folder opens all";

    // A folder without sub-folders: nothing happens.
    click(tree, triangle("AB"));
    EXPECT_TRUE(f.model->folderTree().collapsed().empty());

    // The root collapses everything, then opens everything.
    click(tree, triangle(std::nullopt));
    EXPECT_TRUE(f.model->folderTree().allCollapsed());
    EXPECT_TRUE(tree->folderRow(std::nullopt)->collapsed);
    click(tree, triangle(std::nullopt), Qt::AltModifier);
    EXPECT_TRUE(f.model->folderTree().collapsed().empty());
}

TEST_F(SidebarFixture, HeaderButtonsOpenTheSheetAndExpandOrCollapseAll) {
    auto sidebar = shown();
    SidebarTree* tree = sidebar->tree();
    click(tree, tree->tinyRect(SidebarTree::Tiny::collapseAll).center());
    EXPECT_EQ(f.model->folderTree().collapsed(), (std::set<std::string>{"A", "A/B"}));
    click(tree, tree->tinyRect(SidebarTree::Tiny::expandAll).center());
    EXPECT_TRUE(f.model->folderTree().collapsed().empty());
    EXPECT_FALSE(f.model->folderTree().showCategories());
    click(tree, tree->tinyRect(SidebarTree::Tiny::categories).center());
    EXPECT_TRUE(f.model->folderTree().showCategories());

    EXPECT_EQ(tree->toolTipAt(tree->tinyRect(SidebarTree::Tiny::categories).center().toPoint()),
              "Apple II Categories: which folders the card lists under Your source");
    EXPECT_EQ(tree->toolTipAt(tree->tinyRect(SidebarTree::Tiny::expandAll).center().toPoint()),
              "Expand all folders");
}

TEST_F(SidebarFixture, SelectingRowsNarrowsTheTableAndLeavesTheMirror) {
    auto sidebar = shown();
    SidebarTree* tree = sidebar->tree();
    f.model->selectLocal(MirrorState::Sel::of(MirrorState::Sel::Kind::all));

    const Row b = *tree->folderRow("A/B");
    click(tree, onName(*tree, b));
    EXPECT_FALSE(f.model->mirror().sel());
    EXPECT_EQ(f.model->table().selectedFolder(), "A/B");
    // The kind counts follow the folder.
    EXPECT_EQ(tree->kindRow(K::all)->count, 2);
    EXPECT_EQ(tree->kindRow(K::audio)->count, 0);

    const Row audio = *tree->kindRow(K::audio);
    click(tree, QPointF(60, audio.top + audio.height / 2.0));
    EXPECT_EQ(f.model->table().kindFilter(), K::audio);
    EXPECT_EQ(f.model->table().selectedFolder(), "A/B") << "the kind leaves the folder alone";

    // Back to the whole library.
    f.model->selectLocal(MirrorState::Sel::of(MirrorState::Sel::Kind::all));
    click(tree, onName(*tree, *tree->folderRow(std::nullopt)));
    EXPECT_FALSE(f.model->table().selectedFolder());
    EXPECT_FALSE(f.model->mirror().sel());
    EXPECT_EQ(f.model->table().kindFilter(), K::audio);
    EXPECT_EQ(tree->kindRow(K::all)->count, 7);
}

TEST_F(SidebarFixture, SelectedRowsAreDrawnInverse) {
    auto sidebar = shown();
    SidebarTree* tree = sidebar->tree();
    f.model->selectFolder("AB");
    const Theme& theme = Theme::phosphor();
    QImage picture = testing::render(*tree);
    const Row ab = *tree->folderRow("AB");
    const Row d = *tree->folderRow("D");
    // The right end of the row, clear of every text and of the chip slot.
    const QPointF end(tree->width() - 3, ab.top + 1);
    EXPECT_TRUE(testing::sameColor(testing::pixel(picture, end), theme.accent));
    EXPECT_FALSE(
        testing::sameColor(testing::pixel(picture, QPointF(end.x(), d.top + 1)), theme.accent));
    // While the mirror's panel is shown no row is selected.
    f.model->selectLocal(MirrorState::Sel::of(MirrorState::Sel::Kind::all));
    picture = testing::render(*tree);
    EXPECT_FALSE(testing::sameColor(testing::pixel(picture, end), theme.accent));
    const Row all = *tree->kindRow(K::all);
    EXPECT_FALSE(
        testing::sameColor(testing::pixel(picture, QPointF(end.x(), all.top + 1)), theme.accent));
    f.model->selectFolder(std::nullopt);
    f.model->selectFolder(std::nullopt);
    picture = testing::render(*tree);
    EXPECT_TRUE(
        testing::sameColor(testing::pixel(picture, QPointF(end.x(), all.top + 1)), theme.accent));
}

TEST_F(SidebarFixture, HoverShowsTheOutlinedChipAndAClickMakesTheFolderACategory) {
    auto sidebar = shown();
    SidebarTree* tree = sidebar->tree();
    // The defaults: every top-level folder is a category and shows its filled chip.
    EXPECT_TRUE(tree->folderRow("A")->category);
    EXPECT_TRUE(tree->chipShown(*tree->folderRow("A")));
    EXPECT_FALSE(tree->folderRow("A/B")->category);
    EXPECT_FALSE(tree->chipShown(*tree->folderRow("A/B")));
    EXPECT_FALSE(tree->chipShown(*tree->folderRow(std::nullopt)));

    const Row b = *tree->folderRow("A/B");
    hover(tree, onName(*tree, b));
    EXPECT_EQ(tree->hovered(), "A/B");
    ASSERT_TRUE(tree->chipShown(*tree->folderRow("A/B")));
    const QPointF chip = tree->chipRect(*tree->folderRow("A/B")).center();
    EXPECT_EQ(tree->toolTipAt(chip.toPoint()),
              "Click to list this folder on the Apple II as a category.");
    hover(tree, chip);
    click(tree, chip);
    EXPECT_EQ(f.model->folderTree().hub().cats.back().path, "A/B");
    EXPECT_TRUE(tree->folderRow("A/B")->category);
    EXPECT_TRUE(tree->chipShown(*tree->folderRow("A/B")));
    EXPECT_EQ(tree->toolTipAt(chip.toPoint()),
              "On the Apple II as a category. Click to take it off.");

    // Over the root row no folder is hovered.
    hover(tree, onName(*tree, *tree->folderRow(std::nullopt)));
    EXPECT_FALSE(tree->hovered());
    EXPECT_FALSE(tree->chipShown(*tree->folderRow("A/B/C")));

    // A filled chip takes the category off.
    const QPointF chipA = tree->chipRect(*tree->folderRow("A")).center();
    hover(tree, chipA);
    click(tree, chipA);
    EXPECT_FALSE(f.model->folderTree().hub().contains("A"));
    EXPECT_FALSE(tree->folderRow("A")->category);
}

TEST_F(SidebarFixture, TheCategoryLabelShowsWhenItDiffersFromTheName) {
    auto sidebar = shown();
    SidebarTree* tree = sidebar->tree();
    struct Case {
        std::string label;
        QString shown;
    };
    const std::string fortyOne(41, 'y');
    const std::vector<Case> cases = {
        {"Arcade Fun", "Arcade Fun"},
        {"D", ""},   // the folder's own name
        {"d", "d"},  // letter case counts
        {"   ", ""}, // no label
        {fortyOne, QString(30, 'y')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        f.model->setHubOverride(HubConfig{{{"D", c.label}}, false});
        EXPECT_EQ(tree->folderRow("D")->categoryLabel, c.shown);
    }
    f.model->setHubOverride(HubConfig{{{"D", "Arcade Fun"}}, false});
    const Row d = *tree->folderRow("D");
    EXPECT_EQ(
        tree->toolTipAt(QPoint(static_cast<int>(tree->triangleRect(d).right()) + 60, d.top + 5)),
        "Labelled \u201CArcade Fun\u201D on the Apple II");
}

TEST_F(SidebarFixture, ContextMenusFollowTheRow) {
    auto sidebar = shown();
    SidebarTree* tree = sidebar->tree();
    const auto texts = [](QMenu& menu) {
        QStringList out;
        for (QAction* item : menu.actions())
            out << (item->isSeparator() ? QStringLiteral("--") : item->text());
        return out;
    };
    const auto action = [](QMenu& menu, const QString& text) {
        for (QAction* item : menu.actions())
            if (item->text() == text)
                return item;
        return static_cast<QAction*>(nullptr);
    };

    auto root = tree->contextMenu(*tree->folderRow(std::nullopt));
    EXPECT_EQ(texts(*root),
              (QStringList{"Expand All", "Collapse All", "--", "Show in File Manager"}));
    action(*root, "Collapse All")->trigger();
    EXPECT_TRUE(f.model->folderTree().allCollapsed());
    action(*root, "Expand All")->trigger();
    EXPECT_TRUE(f.model->folderTree().collapsed().empty());

    auto a = tree->contextMenu(*tree->folderRow("A"));
    EXPECT_EQ(texts(*a), (QStringList{"Show on Apple II as Category", "Apple II Categories...",
                                      "--", "Expand All Below", "Collapse All Below", "--",
                                      "Show in File Manager"}));
    QAction* toggle = action(*a, "Show on Apple II as Category");
    EXPECT_TRUE(toggle->isChecked());
    toggle->trigger();
    EXPECT_FALSE(f.model->folderTree().hub().contains("A"));
    action(*a, "Collapse All Below")->trigger();
    EXPECT_EQ(f.model->folderTree().collapsed(), (std::set<std::string>{"A", "A/B"}));
    action(*a, "Expand All Below")->trigger();
    EXPECT_TRUE(f.model->folderTree().collapsed().empty());
    action(*a, "Apple II Categories...")->trigger();
    EXPECT_TRUE(f.model->folderTree().showCategories());

    auto ab = tree->contextMenu(*tree->folderRow("AB"));
    EXPECT_EQ(texts(*ab), (QStringList{"Show on Apple II as Category", "Apple II Categories...",
                                       "--", "Show in File Manager"}));
    EXPECT_EQ(tree->contextMenu(*tree->kindRow(K::all)), nullptr);
}

TEST_F(SidebarFixture, HelpTextsOfTheRows) {
    auto sidebar = shown();
    SidebarTree* tree = sidebar->tree();
    const Row root = *tree->folderRow(std::nullopt);
    EXPECT_EQ(tree->toolTipAt(onName(*tree, root).toPoint()),
              QString::fromStdString(library().string()));
    const Row c = *tree->folderRow("A/B/C");
    EXPECT_EQ(tree->toolTipAt(onName(*tree, c).toPoint()), "A/B/C");
    EXPECT_EQ(tree->toolTipAt(tree->triangleRect(c).center().toPoint()), "");
    EXPECT_EQ(tree->toolTipAt(tree->triangleRect(*tree->folderRow("A")).center().toPoint()),
              "Collapse (Alt-click: all below)");
    f.model->toggleCollapsed("A");
    EXPECT_EQ(tree->toolTipAt(tree->triangleRect(*tree->folderRow("A")).center().toPoint()),
              "Expand (Alt-click: all below)");
}

TEST_F(SidebarFixture, CountsFollowARescan) {
    auto sidebar = shown();
    EXPECT_EQ(f.model->library().count(std::string("A/B")), 2);
    write("A/B/seven.po");
    f.model->rescan();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.model->library().count(std::string("A/B")), 3);
    EXPECT_EQ(sidebar->tree()->folderRow("A/B")->count, 3);
    EXPECT_EQ(sidebar->tree()->folderRow(std::nullopt)->count, 8);
}

// The width a text takes in a look's font, as the rows draw it.
double w(const Theme& theme, const QString& text, qreal size, bool bold) {
    return std::ceil(QFontMetricsF(LookFont::of(theme, size, bold)).horizontalAdvance(text));
}

TEST_F(SidebarFixture, FittedWidthMeasuresTheWidestRow) {
    const Theme& gs = Theme::gsFinder();
    const Theme& phosphor = Theme::phosphor();
    // The root row is the widest here: its name is the longest text at depth 0.
    const double root = 0 * 12 + 8 + 10 + 4 + 14 + 5 + w(gs, "Library Folder", 12, true) + 4 +
                        w(gs, "7", 10, false) + 4 + 18 + 8;
    const double kinds = w(gs, "Disk Images", 12, true) + 26 + 4 + w(gs, "5", 10, false) + 8;
    // With a library folder the mirror's section is measured too (its own rows: "Download (about
    // 2 GB)" before the first download).
    const double mirror = LocalSection::fitWidth(*f.model, gs);
    ASSERT_GT(mirror, 0);
    EXPECT_DOUBLE_EQ(Sidebar::fitWidth(*f.model, gs), std::max({root, kinds, mirror}) + 4);
    EXPECT_NE(Sidebar::fitWidth(*f.model, phosphor), Sidebar::fitWidth(*f.model, gs));
    EXPECT_DOUBLE_EQ(Sidebar::kindRowsWidth(*f.model, phosphor),
                     w(phosphor, "DISK IMAGES", 12, true) + 26 + 4 + w(phosphor, "5", 10, false) +
                         8);

    // A long name deep down counts only while its folder is visible.
    write("A/B/C/A folder with a rather long name indeed/x.po");
    f.model->rescan();
    ASSERT_TRUE(f.settle());
    const double deep = 4 * 12 + 8 + 10 + 4 + 14 + 5 +
                        w(gs, "A folder with a rather long name indeed", 12, true) + 4 +
                        w(gs, "1", 10, false) + 4 + 18 + 8;
    EXPECT_DOUBLE_EQ(Sidebar::fitWidth(*f.model, gs), deep + 4);
    f.model->toggleCollapsed("A/B");
    const double rootNow = 8 + 10 + 4 + 14 + 5 + w(gs, "Library Folder", 12, true) + 4 +
                           w(gs, "8", 10, false) + 4 + 18 + 8;
    EXPECT_DOUBLE_EQ(Sidebar::fitWidth(*f.model, gs), std::max({rootNow, kinds, mirror}) + 4);
}

TEST_F(SidebarFixture, FittedWidthWithoutALibraryIsTheWidestKindRow) {
    f.model->useFolder("");
    ASSERT_TRUE(f.settle());
    for (const Theme* theme : {&Theme::phosphor(), &Theme::gsFinder()}) {
        const QString label = theme->isPhosphor ? "DISK IMAGES" : "Disk Images";
        EXPECT_DOUBLE_EQ(Sidebar::fitWidth(*f.model, *theme),
                         w(*theme, label, 12, true) + 26 + 4 + w(*theme, "0", 10, false) + 8 + 4);
    }
}

// The foot (the mirror's section) stands at the panel's foot while the rows leave room for it,
// so that folders that come, go, open or close never move it; once the rows reach down to it,
// it stands 12 points below them (in the window, and in a snapshot of either height).
TEST_F(SidebarFixture, TheFootStandsAtThePanelsFootAndTwelvePointsBelowTheFoldersAtLeast) {
    for (const bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "snapshot" : "window");
        auto sidebar = shown(snapshot);
        auto* foot = new QWidget;
        foot->setFixedHeight(30);
        sidebar->setFoot(foot);
        const auto settle = [&] {
            QApplication::processEvents();
            sidebar->layout()->activate();
            QApplication::processEvents();
        };
        const auto treeBottom = [&] {
            return sidebar->tree()->mapTo(sidebar.get(), QPoint(0, sidebar->tree()->height())).y();
        };
        const auto footTop = [&] {
            return foot->mapTo(sidebar.get(), QPoint(0, 0)).y();
        };
        settle();
        // The foot ends above the rows' 8 points of padding at the panel's bottom edge.
        const QRect panel = sidebar->panel()->panelRect().translated(
            sidebar->panel()->mapTo(sidebar.get(), QPoint()));
        const int atTheFoot = footTop();
        EXPECT_GT(atTheFoot - treeBottom(), 12 + 100) << "a tall panel leaves room";
        EXPECT_LE(atTheFoot + foot->height(), panel.bottom() + 1);
        EXPECT_GE(atTheFoot + foot->height(), panel.bottom() + 1 - 8 - 4);

        // Folders closed and opened again, and the library's folders gone and back: the foot
        // stays.
        const int before = treeBottom();
        f.model->setCollapsed(true, std::nullopt);
        settle();
        ASSERT_LT(treeBottom(), before);
        EXPECT_EQ(footTop(), atTheFoot);
        f.model->setCollapsed(false, std::nullopt);
        settle();
        EXPECT_EQ(treeBottom(), before);
        EXPECT_EQ(footTop(), atTheFoot);

        // Rows that reach the foot push it down, 12 points below them.
        sidebar->resize(240, 200);
        settle();
        EXPECT_EQ(footTop() - treeBottom(), 12);

        foot->hide();
        QApplication::processEvents();
        EXPECT_FALSE(foot->parentWidget()->isVisible()) << "the gap goes with the foot";
        foot->show();
        QApplication::processEvents();
        EXPECT_TRUE(foot->parentWidget()->isVisible());
    }
}

TEST_F(SidebarFixture, RowsScrollInTheWindowAndStandStillInASnapshot) {
    EXPECT_NE(shown(false)->scrollArea(), nullptr);
    EXPECT_EQ(shown(true)->scrollArea(), nullptr);
    auto sidebar = shown(false);
    sidebar->resize(240, 120);
    QApplication::processEvents();
    EXPECT_GT(sidebar->scrollArea()->verticalScrollBar()->maximum(), 0);
}

// On a real display nothing lies beneath the scroll area's viewport but what was drawn there
// before: the rows' ground must be painted by the rows' own widgets, in the look's panel colour.
TEST_F(SidebarFixture, TheRowsPaintThePanelsGroundInEitherLook) {
    auto sidebar = shown(false);
    for (const UITheme look : {UITheme::gs, UITheme::eightBit, UITheme::gs}) {
        SCOPED_TRACE(rawValue(look));
        f.model->setUiTheme(look);
        QApplication::processEvents();
        for (QWidget* w = sidebar->tree(); w != sidebar->panel(); w = w->parentWidget())
            EXPECT_FALSE(w->testAttribute(Qt::WA_TranslucentBackground))
                << w->metaObject()->className();
        // The viewport and what it holds, painted over magenta.
        QWidget* viewport = sidebar->scrollArea()->viewport();
        const QImage img = testing::render(*viewport);
        const Theme& theme = Theme::of(look);
        // Below the last row, on the middle of a scan line's gap.
        const QPointF ground(viewport->width() / 2.0, viewport->height() - 20.5);
        const QColor seen = testing::pixel(img, ground);
        EXPECT_TRUE(testing::sameColor(seen, theme.panel) ||
                    (theme.isPhosphor &&
                     testing::sameColor(seen, testing::over(QColor(0, 0, 0, 56), theme.panel))))
            << "the rows' ground";
        EXPECT_TRUE(testing::sameColor(testing::pixel(img, QPointF(viewport->width() / 2.0, 2.5)),
                                       theme.panel))
            << "above the title";
    }
}

// A snapshot has no scroll bar: rows taller than the panel are cut at its bottom, and the foot
// keeps its own room below the folders instead of being drawn over them.
TEST_F(SidebarFixture, ASnapshotCutsTallRowsInsteadOfSqueezingThem) {
    auto sidebar = shown(true);
    auto* foot = new QWidget;
    foot->setFixedHeight(80);
    sidebar->setFoot(foot);
    sidebar->resize(240, 160);
    QApplication::processEvents();
    sidebar->layout()->activate();
    QApplication::processEvents();
    const SidebarTree* tree = sidebar->tree();
    EXPECT_EQ(tree->height(), tree->sizeHint().height());
    const QPoint treeBottom = tree->mapTo(sidebar.get(), QPoint(0, tree->height()));
    const QPoint footTop = foot->mapTo(sidebar.get(), QPoint(0, 0));
    EXPECT_EQ(footTop.y() - treeBottom.y(), 12);
    EXPECT_EQ(foot->height(), 80);
}

// The window's scroll bar stands beside the rows, at the panel's inner right edge: the rows give
// it their last points and are drawn whole there, as a snapshot as narrow as they are draws them,
// so that no count, chip or button lies under the bar. With room for every row there is no bar
// and the rows are as wide as a snapshot's. The bar is the look's.
TEST_F(SidebarFixture, TheScrollBarStandsBesideTheRows) {
    const auto sized = [](Sidebar& s, int width, int height) {
        s.setFixedSize(width, height);
        s.layout()->activate();
        QApplication::processEvents();
    };
    const auto at = [](const QWidget* w, const QWidget* in) {
        return QRect(w->mapTo(in, QPoint()), w->size());
    };
    for (UITheme look : allUIThemes) {
        f.model->setUiTheme(look);
        const Theme& t = Theme::of(look);
        for (int width : {240, 200, 120, 70, 40}) {
            SCOPED_TRACE(std::string(rawValue(look)) + " at " + std::to_string(width));
            auto live = shown(false);
            sized(*live, width, 140);
            QScrollBar* bar = live->scrollBar();
            ASSERT_NE(bar, nullptr);
            ASSERT_TRUE(bar->isVisible()) << "the rows are taller than the panel";
            const QRect barAt = at(bar, live.get());
            const QRect treeAt = at(live->tree(), live.get());
            const QRect panel =
                live->panel()->panelRect().translated(live->panel()->mapTo(live.get(), QPoint()));
            EXPECT_EQ(bar->width(), ScrollBarLook::width);
            EXPECT_EQ(treeAt.right() + 1, barAt.left()) << "beside the rows, not over them";
            EXPECT_EQ(barAt.right(), panel.right()) << "at the panel's inner right edge";
            EXPECT_EQ(barAt.height(), live->scrollArea()->viewport()->height());

            // The rows are drawn whole in the width left to them.
            auto snap = shown(true);
            sized(*snap, width - ScrollBarLook::width, 140);
            ASSERT_EQ(live->tree()->width(), snap->tree()->width());
            EXPECT_EQ(testing::render(*live->tree(), t.panel),
                      testing::render(*snap->tree(), t.panel))
                << "the rows are drawn as a snapshot of their width draws them";

            EXPECT_EQ(bar->styleSheet(), ScrollBarLook::styleSheet(t));
            const QImage drawn = testing::render(*bar, t.panel);
            EXPECT_TRUE(testing::sameColor(testing::pixel(drawn, {bar->width() / 2.0, 6.5}),
                                           testing::over(ScrollBarLook::thumb(t), t.panel)))
                << "the thumb, at the top";
            EXPECT_TRUE(testing::sameColor(
                testing::pixel(drawn, {bar->width() / 2.0, bar->height() - 3.5}), t.panel))
                << "the groove";

            // It scrolls the rows.
            const int top = live->tree()->mapTo(live.get(), QPoint()).y();
            bar->setValue(bar->maximum());
            QApplication::processEvents();
            EXPECT_GT(bar->maximum(), 0);
            EXPECT_EQ(live->tree()->mapTo(live.get(), QPoint()).y(), top - bar->maximum());

            // With room for every row the bar goes and the rows take the panel's whole width.
            sized(*live, width, 700);
            sized(*snap, width, 700);
            EXPECT_FALSE(bar->isVisible());
            EXPECT_EQ(live->tree()->width(), snap->tree()->width());
        }
    }
}

// The panel's rounded corners show what lies behind the sidebar, the window's ground, never the
// toolkit's own window colour: in the window, with and without its scroll bar, and in a snapshot.
TEST_F(SidebarFixture, ThePanelsCornersShowTheGroundBehindIt) {
    f.model->setUiTheme(UITheme::eightBit);
    const Theme& t = Theme::phosphor();
    for (const bool snapshot : {false, true}) {
        for (const int height : {700, 140}) {
            SCOPED_TRACE(std::string(snapshot ? "snapshot" : "window") + " at " +
                         std::to_string(height));
            auto sidebar = shown(snapshot);
            sidebar->setFixedSize(200, height);
            sidebar->layout()->activate();
            QApplication::processEvents();
            const QImage img = testing::render(*sidebar, t.background);
            const QRect panel = sidebar->panel()->panelRect().translated(
                sidebar->panel()->mapTo(sidebar.get(), QPoint()));
            // The bottom corners of a short panel lie under rows, which are drawn to its edges.
            std::vector<QPointF> corners{QPointF(panel.left() + 0.5, panel.top() + 0.5),
                                         QPointF(panel.right() + 0.5, panel.top() + 0.5)};
            if (height == 700) {
                corners.emplace_back(panel.left() + 0.5, panel.bottom() + 0.5);
                corners.emplace_back(panel.right() + 0.5, panel.bottom() + 0.5);
            }
            for (const QPointF corner : corners) {
                EXPECT_TRUE(testing::sameColor(testing::pixel(img, corner), t.background))
                    << corner.x() << ", " << corner.y();
            }
        }
    }
}

// At its narrowest a folder row keeps its parts in order, as a kind row does: the name gives up
// its room, then the count and the chip are cut at the row's end; nothing is drawn back over the
// triangle and the folder glyph, which stand where a wide row has them.
TEST_F(SidebarFixture, ANarrowFolderRowCutsItsEndInsteadOfDrawingOverItsStart) {
    f.model->setCategoryLabel("A", "Adventures");
    f.model->toggleCategory("A/B/C");
    for (UITheme look : allUIThemes) {
        f.model->setUiTheme(look);
        const Theme& t = Theme::of(look);
        SidebarTree wide(*f.model);
        wide.resize(400, wide.sizeHint().height());
        const QImage whole = testing::render(wide, t.panel);
        for (const int width : {40, 52, 64, 80}) {
            SCOPED_TRACE(std::string(rawValue(look)) + " at " + std::to_string(width));
            SidebarTree narrow(*f.model);
            narrow.resize(width, narrow.sizeHint().height());
            const QImage cut = testing::render(narrow, t.panel);
            int rows = 0;
            for (const Row& row : narrow.rows()) {
                if (row.kind != Row::Kind::root && row.kind != Row::Kind::folder)
                    continue;
                ++rows;
                const qreal textX =
                    narrow.triangleRect(row).right() + 4 + FolderGlyph::boxWidth + 5;
                const int start = std::min(width, static_cast<int>(std::floor(textX)));
                int differ = 0;
                for (int y = row.top; y < row.top + row.height; ++y)
                    for (int x = 0; x < start; ++x)
                        differ += cut.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
                EXPECT_EQ(differ, 0) << (row.folder.empty() ? "the root" : row.folder)
                                     << ": drawn over its triangle or glyph";
                if (narrow.chipShown(row)) {
                    EXPECT_GE(narrow.chipRect(row).left(), textX) << row.folder;
                }
            }
            EXPECT_EQ(rows, 6);
        }
    }
}

} // namespace
} // namespace vusk

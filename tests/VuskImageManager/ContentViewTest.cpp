#include "ModelTestSupport.h"
#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "model/LookFont.h"
#include "views/ContentView.h"
#include "views/PaneHandle.h"
#include "views/library/LibraryHeader.h"
#include "views/library/LibraryTable.h"
#include "views/log/LogBar.h"
#include "views/log/LogPane.h"
#include "views/mirror/LocalIntro.h"
#include "views/mirror/LocalList.h"
#include "views/mirror/LocalPanel.h"
#include "views/sharing/FileTypesRow.h"
#include "views/sharing/ShareCard.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarTree.h"
#include "views/status/StatusStrip.h"
#include "views/style/A2Button.h"
#include "views/style/LineText.h"
#include "views/style/PanelStyle.h"
#include "views/style/ScrollBarLook.h"
#include "views/title/TitleRow.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vusk {
namespace {

using testing::countColor;
using testing::pixel;
using testing::render;
using testing::sameColor;
using viewtest::ModelFixture;

// A window-sized main view on the offscreen screen.
struct WindowFixture : ModelFixture {
    std::unique_ptr<ContentView> view;

    void open(QSize size = {1160, 760}) {
        if (!model) {
            make();
        }
        view = std::make_unique<ContentView>(*model, false);
        view->resize(size);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return view->paneColumnH() > 0; }));
    }

    double storedNumber(const std::string& key) const {
        const auto v = stored(key);
        return v && v->is_number() ? v->get<double>() : -1;
    }
};

TEST(ContentView, VersionText) {
    struct Case {
        const char* what;
        std::optional<QVariantMap> info;
        const char* text;
    };
    const QString shortKey = QStringLiteral("CFBundleShortVersionString");
    const QString buildKey = QStringLiteral("CFBundleVersion");
    const std::vector<Case> cases{
        {"no information", std::nullopt, "v1.5 dev"},
        {"build equal", QVariantMap{{shortKey, "2.0"}, {buildKey, "2.0"}}, "v2.0"},
        {"build differs", QVariantMap{{shortKey, "2.0"}, {buildKey, "312"}}, "v2.0 (b312)"},
        {"no build", QVariantMap{{shortKey, "2.0"}}, "v2.0 dev"},
        {"build not a text", QVariantMap{{shortKey, "2.0"}, {buildKey, 312}}, "v2.0"},
        {"no short version", QVariantMap{{buildKey, "312"}}, "v1.5 (b312)"},
        {"short version not a text", QVariantMap{{shortKey, 2}}, "v1.5 dev"},
        {"nothing in it", QVariantMap{}, "v1.5 dev"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentView::versionString(c.info), QString::fromUtf8(c.text)) << c.what;
    }
    EXPECT_TRUE(ContentView::versionString().startsWith(QStringLiteral("v")));
}

TEST(ContentView, ByteCounts) {
    const std::vector<std::pair<std::uint64_t, const char*>> cases{
        {0, "0 B"},           {1023, "1023 B"},    {1024, "1 KB"},      {1536, "1 KB"},
        {1048575, "1023 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}, {10485760000, "10000.0 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(ContentView::byteString(bytes), QString::fromUtf8(text)) << bytes;
    }
}

TEST(ContentView, ShownLogHeight) {
    struct Case {
        double logHeight, column, shown;
    };
    const std::vector<Case> cases{
        {0, 0, 200},      // not measured yet
        {0, 600, 200},    // a third
        {0, 180, 70},     // never below 70, even when the column is short
        {500, 180, 70},   // the upper bound never goes below 70
        {1000, 500, 360}, // at most the column less 140
        {30, 0, 30},      // no bounds before the column is measured
        {30, 600, 70},    // at least 70 once it is
        {250, 600, 250},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ContentView::logShown(c.logHeight, c.column), c.shown)
            << c.logHeight << " in " << c.column;
    }
}

TEST(ContentView, FirstStartTakesTheDefaults) {
    WindowFixture f;
    f.make();
    ContentView unshown(*f.model, false);
    EXPECT_DOUBLE_EQ(unshown.sidebarWidth(), 200);
    EXPECT_TRUE(unshown.logOpen());
    EXPECT_DOUBLE_EQ(unshown.logHeight(), 0);
    EXPECT_DOUBLE_EQ(unshown.paneColumnH(), 0);
    EXPECT_DOUBLE_EQ(unshown.logShown(), 200);
    EXPECT_FALSE(unshown.dragStartWidth());
    EXPECT_FALSE(unshown.dragStartLog());

    f.open();
    EXPECT_EQ(f.view->sidebar()->width(), 200);
    const double column = f.view->paneColumnH();
    EXPECT_EQ(f.view->paneColumn()->height(), column);
    EXPECT_EQ(f.view->logPane()->height(), std::lround(std::max(column / 3, 70.0)));
    EXPECT_FALSE(f.stored("sidebarWidth")) << "nothing is written before a change";
}

TEST(ContentView, StoredPaneSizesComeBack) {
    WindowFixture f;
    f.settings.setValue("sidebarWidth", 150.0);
    f.settings.setValue("logOpen", false);
    f.settings.setValue("logHeight", 120.0);
    f.open();
    EXPECT_EQ(f.view->sidebar()->width(), 150);
    EXPECT_FALSE(f.view->logOpen());
    EXPECT_EQ(f.view->logPane()->height(), ContentView::closedLog);
    EXPECT_FALSE(f.view->logHandle()->isVisible());

    f.view->setLogOpen(true);
    EXPECT_EQ(f.view->logPane()->height(), 120);
}

TEST(ContentView, TallStoredLogHeightIsHeldWithinTheColumn) {
    WindowFixture f;
    f.settings.setValue("logHeight", 1000.0);
    f.open({1160, 760});
    EXPECT_EQ(f.view->height(), 760) << "the chosen height never stretches the window";
    EXPECT_LT(f.view->minimumSizeHint().height(), 760);
    const double column = f.view->paneColumnH();
    EXPECT_EQ(f.view->logPane()->height(), std::lround(std::max(column - 140, 70.0)));
    EXPECT_DOUBLE_EQ(f.storedNumber("logHeight"), 1000) << "kept until the person drags";
}

TEST(ContentView, DraggingTheLogHandleStoresTheHeightWithinBounds) {
    WindowFixture f;
    f.open();
    const double column = f.view->paneColumnH();
    const double upper = std::max(column - 140, 70.0);

    viewtest::drag(f.view->logHandle(), {0, -500});
    EXPECT_DOUBLE_EQ(f.storedNumber("logHeight"), upper) << "dragging up makes it taller";
    EXPECT_EQ(f.view->logPane()->height(), std::lround(upper));
    EXPECT_FALSE(f.view->dragStartLog()) << "a finished drag forgets where it began";

    viewtest::drag(f.view->logHandle(), {0, 2000});
    EXPECT_DOUBLE_EQ(f.storedNumber("logHeight"), 70);
    EXPECT_EQ(f.view->logPane()->height(), 70);

    viewtest::drag(f.view->logHandle(), {0, -30});
    EXPECT_DOUBLE_EQ(f.storedNumber("logHeight"), 100);

    // A double-click goes back to a third of the column.
    viewtest::doubleClick(f.view->logHandle());
    EXPECT_DOUBLE_EQ(f.storedNumber("logHeight"), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.view->logPane()->height() == std::lround(std::max(column / 3, 70.0)); }));
}

TEST(ContentView, DraggingTheSplitHandleStoresTheWidthWithinBounds) {
    WindowFixture f;
    f.open();
    viewtest::drag(f.view->splitHandle(), {-1000, 0});
    EXPECT_DOUBLE_EQ(f.storedNumber("sidebarWidth"), 40);
    EXPECT_EQ(f.view->sidebar()->width(), 40);
    EXPECT_FALSE(f.view->dragStartWidth());

    viewtest::drag(f.view->splitHandle(), {1000, 0});
    EXPECT_DOUBLE_EQ(f.storedNumber("sidebarWidth"), 420);
    EXPECT_EQ(f.view->sidebar()->width(), 420);

    viewtest::drag(f.view->splitHandle(), {-100, 0});
    EXPECT_DOUBLE_EQ(f.storedNumber("sidebarWidth"), 320);

    // A press and release without movement is no drag.
    viewtest::drag(f.view->splitHandle(), {0, 0});
    EXPECT_DOUBLE_EQ(f.storedNumber("sidebarWidth"), 320);

    // A double-click fits the sidebar, within the same bounds.
    const double fitted =
        std::clamp(Sidebar::fitWidth(*f.model, Theme::of(f.model->uiTheme())), 40.0, 420.0);
    viewtest::doubleClick(f.view->splitHandle());
    EXPECT_DOUBLE_EQ(f.storedNumber("sidebarWidth"), fitted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->sidebar()->width() == std::lround(fitted); }));
}

TEST(ContentView, HandlesShowTheirCursorsTipsAndGrips) {
    WindowFixture f;
    f.open();
    PaneHandle* split = f.view->splitHandle();
    PaneHandle* log = f.view->logHandle();
    EXPECT_EQ(split->width(), 12);
    EXPECT_EQ(split->gripRect().size(), QSize(2, 28));
    EXPECT_EQ(split->cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(split->toolTip(), "Drag to resize the Library column. Double-click to fit.");
    EXPECT_EQ(log->height(), 10);
    EXPECT_EQ(log->gripRect().size(), QSize(28, 2));
    EXPECT_EQ(log->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(log->toolTip(), "Drag to resize the log. Double-click for a third of the pane.");

    const Theme& ph = Theme::phosphor();
    QImage img = render(*split, ph.background, 2);
    EXPECT_TRUE(sameColor(pixel(img, QRectF(split->gripRect()).center()),
                          testing::over(ph.faint, ph.background, 0.6)));
    f.model->setUiTheme(UITheme::gs);
    const Theme& gs = Theme::gsFinder();
    img = render(*split, gs.background, 2);
    EXPECT_TRUE(sameColor(pixel(img, QRectF(split->gripRect()).center()),
                          testing::over(Qt::black, gs.background, 0.25)));
}

TEST(ContentView, ClosingTheLogKeepsItsHeight) {
    WindowFixture f;
    f.open();
    viewtest::drag(f.view->logHandle(), {0, -40});
    const double chosen = f.storedNumber("logHeight");
    ASSERT_GT(chosen, 70);

    QTest::mouseClick(f.view->logPane()->bar(), Qt::LeftButton);
    EXPECT_FALSE(f.view->logOpen());
    ASSERT_TRUE(f.stored("logOpen"));
    EXPECT_EQ(*f.stored("logOpen"), false);
    EXPECT_EQ(f.view->logPane()->height(), 22);
    EXPECT_FALSE(f.view->logHandle()->isVisible());
    EXPECT_EQ(f.view->logPane()->geometry().top() - f.view->libraryTable()->geometry().bottom() - 1,
              ContentView::closedLogGap);
    EXPECT_DOUBLE_EQ(f.storedNumber("logHeight"), chosen);

    QTest::mouseClick(f.view->logPane()->bar(), Qt::LeftButton);
    EXPECT_TRUE(f.view->logOpen());
    EXPECT_EQ(*f.stored("logOpen"), true);
    EXPECT_TRUE(f.view->logHandle()->isVisible());
    EXPECT_EQ(f.view->logPane()->height(), std::lround(chosen));
}

TEST(ContentView, MirrorSelectionTakesTheTablesPlace) {
    WindowFixture f;
    f.open();
    EXPECT_TRUE(f.view->libraryTable()->isVisible());
    EXPECT_FALSE(f.view->localPanel()->isVisible());
    f.model->selectLocal(MirrorState::Sel::of(MirrorState::Sel::Kind::all));
    EXPECT_FALSE(f.view->libraryTable()->isVisible());
    EXPECT_TRUE(f.view->localPanel()->isVisible());
    f.model->selectFolder(std::nullopt);
    EXPECT_TRUE(f.view->libraryTable()->isVisible());
    EXPECT_FALSE(f.view->localPanel()->isVisible());
}

TEST(ContentView, OpeningOffersTheConversionHelpOnce) {
    struct Case {
        const char* what;
        bool snapshot;
        bool dismissed;
        bool offered;
    };
    for (const Case& c : {Case{"window", false, false, true}, Case{"snapshot", true, false, false},
                          Case{"dismissed before", false, true, false}}) {
        WindowFixture f;
        if (c.dismissed) {
            f.settings.setValue("zum.conversionHelpDismissed", true);
        }
        f.make();
        ContentView view(*f.model, c.snapshot);
        EXPECT_FALSE(f.model->conversionState().showHelp()) << c.what;
        view.show();
        EXPECT_EQ(f.model->conversionState().showHelp(), c.offered) << c.what;
        f.model->setShowConversionHelp(false);
        view.hide();
        view.show();
        EXPECT_FALSE(f.model->conversionState().showHelp())
            << c.what << ": only at the first showing";
    }
}

TEST(ContentView, TableTitleFollowsKindAndFolder) {
    WindowFixture f;
    f.make();
    using Kind = TableState::KindFilter;
    const std::vector<std::pair<Kind, const char*>> kinds{
        {Kind::all, "Disk Images, Audio & Pictures"},
        {Kind::disks, "Disk Images"},
        {Kind::audio, "Audio"},
        {Kind::pictures, "Pictures"},
    };
    for (const auto& [kind, title] : kinds) {
        f.model->selectKind(kind);
        EXPECT_EQ(LibraryTable::tableTitle(*f.model), QString::fromUtf8(title));
    }
    f.model->selectKind(Kind::disks);
    f.model->selectFolder("Games/Arcade");
    EXPECT_EQ(LibraryTable::tableTitle(*f.model), "Disk Images in Arcade");
}

// A colour as drawn on a panel: the phosphor look's scan lines darken every third row.
bool plainOrScanned(const QColor& actual, const QColor& expected) {
    QColor line(Qt::black);
    line.setAlphaF(0.22f);
    return sameColor(actual, expected) || sameColor(actual, testing::over(line, expected));
}

// Both looks drawn whole, judged at named places: the window's edge, the title, the card's
// panel, the Start button, the tables' frames, the log's bar and the status light.
TEST(ContentView, BothLooksArePainted) {
    for (UITheme look : allUIThemes) {
        WindowFixture f;
        f.settings.setValue("theme", rawValue(look));
        f.open();
        const Theme& t = Theme::of(look);
        ContentView& v = *f.view;
        const QImage img = render(v, QColor(255, 0, 255), 2);
        const char* name = look == UITheme::gs ? "gs" : "8bit";

        EXPECT_TRUE(sameColor(pixel(img, {2, 2}), t.background)) << name;
        EXPECT_TRUE(sameColor(pixel(img, {v.width() - 3.0, v.height() - 3.0}), t.background))
            << name;

        LineText* title = v.titleRow()->titleText();
        const QRect titleRect(title->mapTo(&v, QPoint()), title->size());
        EXPECT_GT(countColor(img, titleRect, t.titleText), 20) << name;

        PanelStyle* card = v.shareCard()->panel();
        const QPoint cardAt = card->mapTo(&v, QPoint());
        // Inside the card, below its title bar, left of its content: the panel's fill (the
        // phosphor look's scan lines lie on every third row).
        const QPointF inside = cardAt + QPointF(5, 25.25);
        EXPECT_TRUE(plainOrScanned(pixel(img, inside), t.panel)) << name;
        if (!t.isPhosphor) {
            EXPECT_TRUE(sameColor(pixel(img, cardAt + QPointF(3, 5.25)), t.titleBar)) << name;
        }

        // No library folder yet: Start Sharing cannot be used and shows faded over the card.
        A2Button* start = v.shareCard()->startStopButton();
        ASSERT_FALSE(start->isEnabled());
        const QPoint startAt = start->mapTo(&v, QPoint());
        EXPECT_TRUE(plainOrScanned(pixel(img, startAt + QPointF(4, start->height() / 2.0)),
                                   testing::over(t.accent, t.panel, A2Button::disabledOpacity)))
            << name;

        StatusStrip* strip = v.statusStrip();
        const QPointF light = strip->mapTo(&v, QPoint()) + strip->lightRect().center();
        EXPECT_TRUE(sameColor(pixel(img, light), t.faint)) << name;

        LogBar* bar = v.logPane()->bar();
        const QRect barTitle(bar->mapTo(&v, bar->titleRect().topLeft()), bar->titleRect().size());
        EXPECT_GT(countColor(img, barTitle, t.isPhosphor ? t.accent : t.text), 5) << name;
    }
}

// At the window's floor the log keeps its shown height (a third of the pane column, at least
// 70 points) whatever the main area holds: the mirror's introduction scrolls in the window (a
// snapshot cuts it at its bottom) rather than squeezing the log.
TEST(ContentView, TheMirrorIntroductionLeavesTheLogItsHeight) {
    for (UITheme look : allUIThemes) {
        const char* name = look == UITheme::gs ? "gs" : "8bit";
        for (const QSize size : {QSize(1160, 560), QSize(1160, 600), QSize(1160, 760)}) {
            WindowFixture f;
            f.settings.setValue("theme", rawValue(look));
            f.open(size);
            const double column = f.view->paneColumnH();
            const long shown = std::lround(ContentView::logShown(0, column));
            EXPECT_EQ(f.view->logPane()->height(), shown) << name << " in the library state";

            f.model->selectLocal(MirrorState::Sel::of(MirrorState::Sel::Kind::all));
            // Laid out and painted as the window shows it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->localPanel()->height() > 0; }));
            QTest::qWait(100);
            ASSERT_TRUE(f.view->localPanel()->isVisible());
            EXPECT_EQ(f.view->paneColumnH(), column) << name;
            EXPECT_EQ(f.view->logPane()->height(), shown)
                << name << " with the mirror's introduction, " << size.height() << " high";
            EXPECT_GE(f.view->logPane()->height(), 70) << name;
            // The panel ends where the log's handle begins; nothing lies over anything.
            const QWidget* panel = f.view->localPanel();
            const QWidget* handle = f.view->logHandle();
            EXPECT_EQ(panel->y() + panel->height(), handle->y()) << name;
            EXPECT_EQ(handle->y() + handle->height(), f.view->logPane()->y()) << name;
            // The introduction keeps its own height, its lines never squeezed over each other.
            const QWidget* intro = f.view->localPanel()->intro();
            EXPECT_GE(intro->height(), intro->heightForWidth(intro->width())) << name;
        }
    }
}

// Where the widgets it watches lie in the window at each of their paints.
class PaintPlaces : public QObject {
public:
    PaintPlaces(QWidget* root, std::vector<QWidget*> watched)
        : root_(root), watched_(std::move(watched)) {
        for (QWidget* w : watched_)
            w->installEventFilter(this);
    }
    ~PaintPlaces() override {
        for (QWidget* w : watched_)
            w->removeEventFilter(this);
    }

    struct Seen {
        QWidget* widget;
        QRect at;
    };
    std::vector<Seen> seen;

    QRect now(const QWidget* w) const { return {w->mapTo(root_, QPoint()), w->size()}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* w = static_cast<QWidget*>(watched);
            seen.push_back({w, now(w)});
        }
        return false;
    }

private:
    QWidget* root_;
    std::vector<QWidget*> watched_;
};

// A look switch paints one frame, its final one: the file types row, whose text wraps onto
// another number of lines in the other look's font, and everything below it are painted only
// where the new look's layout puts them, never first where the old one had them.
TEST(ContentView, ALookSwitchPaintsItsFinalFrameFirst) {
    for (UITheme from : allUIThemes) {
        const UITheme to = from == UITheme::gs ? UITheme::eightBit : UITheme::gs;
        const char* name = from == UITheme::gs ? "from gs" : "from 8bit";
        WindowFixture f;
        f.settings.setValue("theme", rawValue(from));
        f.open({1240, 860});
        ContentView& v = *f.view;
        QWidget* text = v.shareCard()->fileTypes()->text();
        // A window as wide as puts the row's text on one line in the IIGS look's font and on two
        // in the 8-bit look's wider one.
        const QString plain = FileTypesRow::plainText();
        const double eightBitLine =
            QFontMetricsF(LookFont::of(Theme::phosphor(), 11)).horizontalAdvance(plain);
        const double gsLine =
            QFontMetricsF(LookFont::of(Theme::gsFinder(), 11, true)).horizontalAdvance(plain);
        ASSERT_GT(eightBitLine, gsLine + 60);
        const int around = v.width() - text->width();
        v.resize(static_cast<int>((eightBitLine + gsLine) / 2) + around, 860);
        // Laid out and painted at that width before the switch.
        QTest::qWait(100);
        const int before = text->height();

        PaintPlaces places(&v, {text, v.sidebar(), v.libraryTable(), v.logPane(), v.statusStrip()});
        f.model->setUiTheme(to);
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            QTest::qWait(10);
        }
        EXPECT_NE(text->height(), before)
            << name << ": the row wraps onto the same lines in both looks; the test shows nothing";
        ASSERT_FALSE(places.seen.empty()) << name << ": nothing was painted";
        for (const PaintPlaces::Seen& seen : places.seen)
            EXPECT_EQ(seen.at, places.now(seen.widget))
                << name << ": " << seen.widget->metaObject()->className()
                << " was painted away from its final place";
    }
}

// A look switch paints the sidebar's scroll bar in its final state only: the rows take another
// height in the other look's fonts, and the bar's place, range and thumb follow them before the
// switch's first frame.
TEST(ContentView, ALookSwitchPaintsTheSidebarsScrollBarInItsFinalState) {
    testing::TempFolder temp;
    for (int i = 0; i < 40; ++i)
        viewtest::writeFile(temp.path() / "lib" / ("Folder " + std::to_string(i)) / "disk.po",
                            testing::bootableVolume(280, "X"));
    struct State {
        QRect at;
        int maximum;
        int pageStep;
        int value;
        bool operator==(const State&) const = default;
    };
    // The bar's state at each of its paints.
    class BarPaints : public QObject {
    public:
        BarPaints(QScrollBar* bar, QWidget* root) : bar_(bar), root_(root) {
            bar_->installEventFilter(this);
        }
        ~BarPaints() override { bar_->removeEventFilter(this); }
        State now() const {
            return {QRect(bar_->mapTo(root_, QPoint()), bar_->size()), bar_->maximum(),
                    bar_->pageStep(), bar_->value()};
        }
        std::vector<State> seen;

    protected:
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                seen.push_back(now());
            return false;
        }

    private:
        QScrollBar* bar_;
        QWidget* root_;
    };

    for (const UITheme from : allUIThemes) {
        const UITheme to = from == UITheme::gs ? UITheme::eightBit : UITheme::gs;
        SCOPED_TRACE(rawValue(from));
        WindowFixture f;
        f.settings.setValue("theme", rawValue(from));
        f.settings.setValue("folder", (temp.path() / "lib").string());
        f.make();
        ASSERT_TRUE(f.settle());
        f.open({1240, 860});
        QScrollBar* bar = f.view->sidebar()->scrollBar();
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }))
            << "the rows are taller than the panel";
        bar->setValue(bar->maximum() / 2);
        QTest::qWait(100);

        BarPaints paints(bar, f.view.get());
        f.model->setUiTheme(to);
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            QTest::qWait(10);
        }
        ASSERT_FALSE(paints.seen.empty()) << "the bar was not painted again";
        const State last = paints.now();
        for (const State& seen : paints.seen) {
            EXPECT_EQ(seen.at, last.at);
            EXPECT_EQ(seen.maximum, last.maximum);
            EXPECT_EQ(seen.pageStep, last.pageStep);
            EXPECT_EQ(seen.value, last.value);
        }
    }
}

// Each change repaints the views that show what changed and leaves the others alone: a
// mirror's choices while the table is shown paint nothing, a column's width paints the table
// and not the sidebar nor the sharing card, a fold of the folder tree paints the sidebar and
// not the table nor the sharing card, a sharing setting paints the card and not the table. A
// click on a column's title paints the table alone; a kind or a folder picked in the sidebar
// paints the table and the sidebar, and a category the sidebar, never the card nor the strip.
TEST(ContentView, EachChangeRepaintsOnlyTheViewsThatShowIt) {
    QTemporaryDir temp;
    const std::filesystem::path library = std::filesystem::path(temp.path().toStdString()) / "Lib";
    viewtest::writeFile(library / "A/one.po", testing::bootableVolume(280, "ONE"));
    viewtest::writeFile(library / "A/B/two.po", testing::bootableVolume(280, "TWO"));
    WindowFixture f;
    // The IIGS look: no blinking prompt paints on its own.
    f.settings.setValue("theme", "gs");
    f.settings.setValue("folder", library.string());
    f.make();
    ASSERT_TRUE(f.settle());
    f.open();
    ContentView& v = *f.view;
    QWidget* tree = v.sidebar()->tree();
    QWidget* table = v.libraryTable();
    QWidget* card = v.shareCard();
    QWidget* strip = v.statusStrip();
    QTest::qWait(100);

    testing::PaintCount paints({tree, table, card, strip, v.logPane()});
    // Runs one change and the frames after it, with the paints counted afresh.
    auto change = [&](const std::function<void()>& step) {
        testing::runFramesUntilQuiet(paints);
        paints.clear();
        step();
        testing::runFramesUntilQuiet(paints);
    };

    change([&] { f.model->setLocalSortStatus(!f.model->mirror().sortStatus()); });
    for (QWidget* w : {tree, table, card, strip, static_cast<QWidget*>(v.logPane())})
        EXPECT_EQ(paints.of(w), 0) << "mirror choice: " << w->metaObject()->className();

    change([&] {
        f.model->setColumnWidth(TableColumn::name,
                                f.model->table().cols().widths.at(TableColumn::name) + 30);
    });
    EXPECT_GT(paints.of(table), 0) << "column width";
    for (QWidget* w : {tree, card, strip})
        EXPECT_EQ(paints.of(w), 0) << "column width: " << w->metaObject()->className();

    change([&] { f.model->toggleCollapsed("A"); });
    EXPECT_GT(paints.of(tree), 0) << "fold";
    for (QWidget* w : {table, card, strip})
        EXPECT_EQ(paints.of(w), 0) << "fold: " << w->metaObject()->className();

    change([&] { f.model->setAdvertise(!f.model->advertise()); });
    EXPECT_GT(paints.of(card), 0) << "announce";
    for (QWidget* w : {tree, table})
        EXPECT_EQ(paints.of(w), 0) << "announce: " << w->metaObject()->className();

    // Clicks in the window, as the person makes them.
    LibraryHeader* header = v.libraryTable()->header();
    const auto click = [](QWidget* w, QPoint at) {
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
    };
    const auto titleOf = [&](TableColumn column) {
        for (const auto& cell : header->cells())
            if (cell.column == column)
                return cell.label.center().toPoint();
        ADD_FAILURE() << "no title for the column";
        return QPoint();
    };
    const auto sideRow = [&](const SidebarTree::Row* row) {
        EXPECT_NE(row, nullptr);
        return row ? v.sidebar()->tree()->rowRect(*row).center() : QPoint();
    };
    const struct {
        const char* name;
        std::function<void()> step;
        std::vector<QWidget*> painted;
        std::vector<QWidget*> untouched;
    } clicks[] = {
        {"sort by name",
         [&] { click(header, titleOf(TableColumn::name)); },
         {table},
         {tree, card, strip}},
        {"sort reversed",
         [&] { click(header, titleOf(TableColumn::name)); },
         {table},
         {tree, card, strip}},
        {"disks only",
         [&] { click(tree, sideRow(v.sidebar()->tree()->kindRow(TableState::KindFilter::disks))); },
         {table, tree},
         {card, strip}},
        {"a folder",
         [&] { click(tree, sideRow(v.sidebar()->tree()->folderRow("A"))); },
         {table, tree},
         {card, strip}},
        {"a category", [&] { f.model->toggleCategory("A"); }, {tree}, {table, card, strip}},
    };
    for (const auto& c : clicks) {
        change(c.step);
        for (QWidget* w : c.painted)
            EXPECT_GT(paints.of(w), 0) << c.name << ": " << w->metaObject()->className();
        for (QWidget* w : c.untouched)
            EXPECT_EQ(paints.of(w), 0) << c.name << ": " << w->metaObject()->className();
    }
    EXPECT_EQ(f.model->table().sortKey(), TableState::SortKey::name);
    EXPECT_FALSE(f.model->table().sortAscending());
    EXPECT_EQ(f.model->table().kindFilter(), TableState::KindFilter::disks);
    EXPECT_EQ(f.model->table().selectedFolder(), "A");
}

// Every list of the main window wears the look's scroll bar, as the library table does: a thin
// thumb on no groove, not the platform's grey bar.
TEST(ContentView, EveryListWearsTheLooksScrollBar) {
    for (UITheme look : allUIThemes) {
        const char* name = look == UITheme::gs ? "gs" : "8bit";
        WindowFixture f;
        f.settings.setValue("theme", rawValue(look));
        f.open();
        for (int i = 0; i < 300; ++i)
            f.model->appendLog("line " + std::to_string(i));
        QApplication::processEvents();
        const Theme& t = Theme::of(look);
        const QString sheet = ScrollBarLook::styleSheet(t);
        QListView* log = f.view->logPane()->list();
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->verticalScrollBar()->styleSheet(), sheet) << name << ": the log";
        f.model->selectLocal(MirrorState::Sel::of(MirrorState::Sel::Kind::all));
        QApplication::processEvents();
        EXPECT_EQ(f.view->localPanel()->list()->verticalScrollBar()->styleSheet(), sheet)
            << name << ": the mirror's list";

        // The log's bar as drawn: the thumb at the newest lines, the groove the pane's ground.
        QScrollBar* bar = log->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible()) << name;
        EXPECT_EQ(bar->width(), ScrollBarLook::width) << name;
        const QImage img = testing::render(*bar, t.panel);
        EXPECT_TRUE(sameColor(pixel(img, {bar->width() / 2.0, bar->height() - 6.5}),
                              testing::over(ScrollBarLook::thumb(t), t.panel)))
            << name << ": the thumb";
        EXPECT_TRUE(sameColor(pixel(img, {bar->width() / 2.0, 4.5}), t.panel))
            << name << ": the groove";

        // Another look restyles it.
        const UITheme other = look == UITheme::gs ? UITheme::eightBit : UITheme::gs;
        f.model->setUiTheme(other);
        QApplication::processEvents();
        EXPECT_EQ(bar->styleSheet(), ScrollBarLook::styleSheet(Theme::of(other))) << name;
    }
}

} // namespace
} // namespace vusk

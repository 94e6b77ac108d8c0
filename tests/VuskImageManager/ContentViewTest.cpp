#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "views/ContentView.h"
#include "views/PaneHandle.h"
#include "views/library/LibraryTable.h"
#include "views/log/LogBar.h"
#include "views/log/LogPane.h"
#include "views/mirror/LocalPanel.h"
#include "views/sharing/ShareCard.h"
#include "views/sidebar/Sidebar.h"
#include "views/status/StatusStrip.h"
#include "views/style/A2Button.h"
#include "views/style/LineText.h"
#include "views/style/PanelStyle.h"
#include "views/title/TitleRow.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    f.model->setLocalSel(ShareModel::LocalSel::of(ShareModel::LocalSel::Kind::all));
    EXPECT_FALSE(f.view->libraryTable()->isVisible());
    EXPECT_TRUE(f.view->localPanel()->isVisible());
    f.model->setLocalSel(std::nullopt);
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
        EXPECT_FALSE(f.model->showConversionHelp()) << c.what;
        view.show();
        EXPECT_EQ(f.model->showConversionHelp(), c.offered) << c.what;
        f.model->setShowConversionHelp(false);
        view.hide();
        view.show();
        EXPECT_FALSE(f.model->showConversionHelp()) << c.what << ": only at the first showing";
    }
}

TEST(ContentView, TableTitleFollowsKindAndFolder) {
    WindowFixture f;
    f.make();
    using Kind = ShareModel::KindFilter;
    const std::vector<std::pair<Kind, const char*>> kinds{
        {Kind::all, "Disk Images, Audio & Pictures"},
        {Kind::disks, "Disk Images"},
        {Kind::audio, "Audio"},
        {Kind::pictures, "Pictures"},
    };
    for (const auto& [kind, title] : kinds) {
        f.model->setKindFilter(kind);
        EXPECT_EQ(LibraryTable::tableTitle(*f.model), QString::fromUtf8(title));
    }
    f.model->setKindFilter(Kind::disks);
    f.model->setSelectedFolder("Games/Arcade");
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

} // namespace
} // namespace vusk

/*
 * Checks the log pane: a bar with title and detail text, and below it a divider and the lines, or
 * a notice while there are none. Lines appended to the model reach both the bar and the list.
 * Open, the bar's detail counts the lines; closed, it shows the newest one. A click on the bar
 * only emits a request, and setOpen() makes the change. In snapshot mode a static drawing of the
 * last lines takes the place of the list view.
 */
#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "views/log/LogBar.h"
#include "views/log/LogPane.h"
#include "views/log/StaticLogLines.h"
#include "views/style/Disclosure.h"

#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vusk {
namespace {

using testing::countColor;
using testing::render;
using viewtest::ModelFixture;

// The pane refers to the model inherited from the base; as a member of the derived struct it is
// destroyed first.
struct PaneFixture : ModelFixture {
    std::unique_ptr<LogPane> pane;

    // Settings that the model should start with, such as the theme, must be stored before this
    // call, because it makes the model. Closed, the pane is 22 points high, just the bar.
    void open(bool isOpen, bool snapshot = false) {
        make();
        pane = std::make_unique<LogPane>(*model, isOpen, snapshot);
        pane->resize(600, isOpen ? 300 : 22);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
};

TEST(LogPane, EmptyLogClosedAndOpen) {
    PaneFixture f;
    f.open(false);
    LogBar* bar = f.pane->bar();
    EXPECT_EQ(bar->height(), 22);
    EXPECT_EQ(bar->titleText(), "LOG");
    EXPECT_EQ(bar->detailText(), "");
    EXPECT_FALSE(f.pane->divider()->isVisible());
    EXPECT_FALSE(f.pane->list()->isVisible());
    EXPECT_EQ(bar->toolTip(), "Show the running log");
    EXPECT_FALSE(bar->disclosure()->isOpen());

    f.pane->setOpen(true);
    EXPECT_EQ(bar->detailText(), "") << "no count without lines";
    EXPECT_TRUE(f.pane->divider()->isVisible());
    EXPECT_TRUE(f.pane->emptyText()->isVisible());
    EXPECT_EQ(f.pane->emptyText()->text(), "NOTHING YET");
    EXPECT_EQ(bar->toolTip(), "Hide the log");
    EXPECT_TRUE(bar->disclosure()->isOpen());

    // The look changes while the pane is open, and the texts must follow without it being rebuilt:
    // capitals in the first look, mixed case in gs.
    f.model->setUiTheme(UITheme::gs);
    EXPECT_EQ(bar->titleText(), "Log");
    EXPECT_EQ(f.pane->emptyText()->text(), "Nothing yet");
}

TEST(LogPane, BarAsksToOpenAndClose) {
    PaneFixture f;
    f.open(true);
    QSignalSpy asked(f.pane.get(), &LogPane::openRequested);
    // Anywhere on the bar, also away from its texts.
    QTest::mouseClick(f.pane->bar(), Qt::LeftButton, {}, QPoint(f.pane->bar()->width() - 30, 11));
    // Stops the test before the next line indexes into a signal that never came. The argument is
    // the wanted state, so an open pane sends false.
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked[0][0].toBool(), false);
    EXPECT_TRUE(f.pane->isOpen()) << "the window decides";
}

TEST(LogPane, LinesCountAndNewestLine) {
    PaneFixture f;
    f.open(true);
    f.model->appendLog("first");
    LogBar* bar = f.pane->bar();
    EXPECT_EQ(bar->detailText(), "1 LINES") << "plural for one line too";
    f.model->appendLog("second");
    f.model->appendLog("third");
    EXPECT_EQ(bar->detailText(), "3 LINES");
    ASSERT_TRUE(f.pane->list()->isVisible());
    EXPECT_FALSE(f.pane->emptyText()->isVisible());
    EXPECT_EQ(f.pane->list()->model()->rowCount(), 3);
    // The newest line is the last row. Only the end of its text is compared, since other text
    // stands before the two spaces.
    EXPECT_TRUE(f.pane->list()->model()->index(2, 0).data().toString().endsWith("  third"));

    f.model->setUiTheme(UITheme::gs);
    EXPECT_EQ(bar->detailText(), "3 lines");

    // Closing swaps the count for the newest line.
    f.pane->setOpen(false);
    EXPECT_TRUE(bar->detailText().endsWith("  third"));
    EXPECT_FALSE(bar->detailText().contains("LINES"));
}

TEST(LogPane, ListFollowsTheNewestLine) {
    PaneFixture f;
    f.open(true);
    for (int i = 0; i < 150; ++i) {
        f.model->appendLog("line " + std::to_string(i));
    }
    QScrollBar* bar = f.pane->list()->verticalScrollBar();
    // Without a scroll range, value and maximum would both be 0 and the next check would pass for
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // A line added while the person looks elsewhere brings the list back to the end.
    bar->setValue(0);
    // No events are processed before the check, so the list has to scroll within the append
    // itself.
    f.model->appendLog("newest");
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(LogPane, LongLinesAreCutWithAnEllipsis) {
    PaneFixture f;
    f.open(false);
    // In a pane 600 points wide, 400 characters would fit only at 1.5 points each, so the text
    // must be cut.
    f.model->appendLog(std::string(400, 'x'));
    LogBar* bar = f.pane->bar();
    EXPECT_LT(bar->detailRect().right(), bar->width());
    EXPECT_EQ(f.pane->list()->textElideMode(), Qt::ElideRight);
    EXPECT_EQ(f.pane->list()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST(LogPane, LinesDrawnInTheLooksColours) {
    for (UITheme look : allUIThemes) {
        PaneFixture f;
        // Stored before open(), so the model starts in this look instead of switching to it.
        f.settings.setValue("theme", rawValue(look));
        f.open(true);
        for (int i = 0; i < 5; ++i) {
            f.model->appendLog("served block " + std::to_string(i));
        }
        const Theme& t = Theme::of(look);
        QListView* list = f.pane->list();
        const QImage img = render(*f.pane, t.background, 2);
        // The image is of the whole pane, so the list's rectangle is mapped into the pane's
        // coordinates.
        const QRect area(list->mapTo(f.pane.get(), QPoint()), list->size());
        EXPECT_GT(countColor(img, area, LogPane::lineColor(t)), 20);
        // The divider under the bar.
        QWidget* divider = f.pane->divider();
        // At a scale of 2, a quarter point is half a pixel, so the sample falls in the middle of
        // the divider's first pixel row.
        const QPointF on = divider->mapTo(f.pane.get(), QPoint(40, 0)) + QPointF(0.25, 0.25);
        // In gs the divider is black at alpha 89 of 255, about 35 percent: a panel channel of 255
        // would come out near 166.
        const QColor want = t.isPhosphor ? t.faint : testing::over(QColor(0, 0, 0, 89), t.panel);
        const QColor got = testing::pixel(img, on);
        QColor line(Qt::black);
        line.setAlphaF(0.22f);
        // Either the plain divider colour passes, or that colour with a further 22 percent black
        // over it; 166 would become about 129.
        EXPECT_TRUE(testing::sameColor(got, want) ||
                    testing::sameColor(got, testing::over(line, want)))
            << (t.isPhosphor ? "8bit" : "gs");
    }
}

TEST(LogPane, SnapshotDrawsTheLastLinesAtTheBottom) {
    PaneFixture f;
    f.open(true, true);
    EXPECT_EQ(f.pane->list(), nullptr);
    ASSERT_NE(f.pane->staticLines(), nullptr);
    EXPECT_TRUE(f.pane->emptyText()->isVisible()) << "nothing yet, as in the window";

    // Appended after the pane is shown, so the static lines have to replace the empty notice while
    // it is open.
    for (int i = 0; i < 5; ++i) {
        f.model->appendLog("line " + std::to_string(i));
    }
    StaticLogLines* lines = f.pane->staticLines();
    EXPECT_TRUE(lines->isVisible());
    const Theme& t = Theme::phosphor();
    const QImage img = render(*lines, t.panel, 2);
    const int h = lines->height();
    EXPECT_EQ(countColor(img, QRectF(0, 0, lines->width(), h / 2.0), t.dim), 0)
        << "five lines leave the top empty";
    // The same colour must appear in the lowest 30 points, which shows that the lines are set from
    // the bottom up.
    EXPECT_GT(countColor(img, QRectF(0, h - 30, lines->width(), 30), t.dim), 20);
}

} // namespace
} // namespace vusk

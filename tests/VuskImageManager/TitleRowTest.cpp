/*
 * Drives the title row inside a real, shown ContentView: its mark and title in each look, the
 * toggle that switches looks, the button for the conversion tools, and how the title fits a narrow
 * space. Each test makes its own RowFixture and calls open() before it touches the row. Clicks go
 * through the widgets, and the results are read from the model, the stored settings, the row's
 * widgets or a drawn image.
 */
#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "views/ContentView.h"
#include "views/style/A2Button.h"
#include "views/style/LineText.h"
#include "views/style/PromptCursor.h"
#include "views/style/RainbowStripes.h"
#include "views/title/LookToggle.h"
#include "views/title/TitleRow.h"

#include <gtest/gtest.h>

namespace vusk {
namespace {

using testing::pixel;
using testing::render;
using testing::sameColor;
using viewtest::ModelFixture;

// Members go before the base class, so the view is destroyed while the ModelFixture part it was
// built on still exists.
struct RowFixture : ModelFixture {
    std::unique_ptr<ContentView> view;
    // Belongs to the view and is null until open() has run.
    TitleRow* row = nullptr;

    // The view is built on *model, so make() comes first. The window has to be exposed before a
    // test relies on visibility, clicks or the blink timer.
    void open() {
        make();
        view = std::make_unique<ContentView>(*model, false);
        view->resize(1160, 700);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        row = view->titleRow();
    }

    // Clicks the middle of the look's segment, in the toggle's own coordinates, so the toggle's
    // mouse handling is tested along with the change of look.
    void clickSegment(UITheme look) {
        LookToggle* toggle = row->lookToggle();
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->segmentRect(look).center());
    }
};

TEST(TitleRow, EachLookHasItsMarkAndTitle) {
    RowFixture f;
    f.open();
    EXPECT_TRUE(f.row->prompt()->isVisible());
    EXPECT_FALSE(f.row->stripes()->isVisible());
    EXPECT_EQ(f.row->titleText()->fullText(), "VUSK IMAGE AND AUDIO MANAGER");
    EXPECT_EQ(f.row->titleText()->font().family(), "DejaVu Sans Mono");

    // The row has to follow the model at once: the checks below run without waiting for events.
    // Both marks stay in the row and only their visibility changes.
    f.model->setUiTheme(UITheme::gs);
    EXPECT_FALSE(f.row->prompt()->isVisible());
    EXPECT_TRUE(f.row->stripes()->isVisible());
    EXPECT_EQ(f.row->stripes()->width(), 26);
    EXPECT_EQ(f.row->titleText()->fullText(), "Vusk Image and Audio Manager");
    EXPECT_EQ(f.row->titleText()->font().family(), "DejaVu Sans");
    // Compared with versionString() and not a fixed text, so a new build number does not break the
    // test.
    EXPECT_EQ(f.row->versionText()->fullText(), ContentView::versionString());
    EXPECT_EQ(f.row->versionText()->toolTip(), "Version and build number (commits in the tree)");
}

TEST(TitleRow, LookToggleClickSwitchesAndStoresTheLook) {
    RowFixture f;
    f.open();
    EXPECT_EQ(LookToggle::label(UITheme::eightBit), "8-BIT");
    EXPECT_EQ(LookToggle::label(UITheme::gs), "IIGS");
    EXPECT_EQ(f.row->lookToggle()->toolTip(), "Switch the look: 8-bit phosphor or IIGS Finder");
    EXPECT_LT(f.row->lookToggle()->segmentRect(UITheme::eightBit).left(),
              f.row->lookToggle()->segmentRect(UITheme::gs).left());

    f.clickSegment(UITheme::gs);
    EXPECT_EQ(f.model->uiTheme(), UITheme::gs);
    // Asserted because the next line dereferences the result.
    ASSERT_TRUE(f.stored("theme"));
    EXPECT_EQ(*f.stored("theme"), "gs");
    EXPECT_TRUE(f.row->stripes()->isVisible());

    f.clickSegment(UITheme::eightBit);
    EXPECT_EQ(f.model->uiTheme(), UITheme::eightBit);
    EXPECT_EQ(*f.stored("theme"), "8bit");

    // The current look's segment stores it again.
    f.settings.remove("theme");
    f.clickSegment(UITheme::eightBit);
    EXPECT_EQ(f.model->uiTheme(), UITheme::eightBit);
    // The look was already 8-bit, so the model's value would be the same without a click; the text
    // being back in the settings is what shows that the click was handled.
    ASSERT_TRUE(f.stored("theme"));
    EXPECT_EQ(*f.stored("theme"), "8bit");
}

TEST(TitleRow, LookToggleColours) {
    RowFixture f;
    f.open();
    struct Case {
        UITheme look;
        QColor currentFill, otherFill;
    };
    const Theme& ph = Theme::phosphor();
    const Theme& gs = Theme::gsFinder();
    // The other segment is filled with the set's background in the 8-bit look but with plain white
    // in the gs look.
    for (const Case& c : {Case{UITheme::eightBit, ph.accent, ph.background},
                          Case{UITheme::gs, gs.accent, Qt::white}}) {
        f.model->setUiTheme(c.look);
        LookToggle* toggle = f.row->lookToggle();
        // Magenta is none of the expected fills, so a spot the toggle leaves unpainted cannot
        // pass.
        const QImage img = render(*toggle, Qt::magenta, 2);
        const UITheme other = c.look == UITheme::gs ? UITheme::eightBit : UITheme::gs;
        // Just inside each segment's padding, away from the label and the outline.
        const QRect cur = toggle->segmentRect(c.look);
        const QRect oth = toggle->segmentRect(other);
        EXPECT_TRUE(
            sameColor(pixel(img, {cur.left() + 3.0, cur.center().y() + 0.5}), c.currentFill));
        EXPECT_TRUE(sameColor(pixel(img, {oth.left() + 3.0, oth.center().y() + 0.5}), c.otherFill));
    }
}

TEST(TitleRow, BlinkTimerRunsOnlyWhileThePromptIsShown) {
    RowFixture f;
    f.open();
    PromptCursor* prompt = f.row->prompt();
    EXPECT_TRUE(prompt->blinking());
    // The blink timer is the one timer running in the whole view, so the count also shows a second
    // one started by mistake.
    EXPECT_EQ(viewtest::runningTimers(*f.view), 1);
    // Several rounds, because a timer added on each return to the 8-bit look would show only as
    // the count grows.
    for (int round = 0; round < 3; ++round) {
        f.clickSegment(UITheme::gs);
        EXPECT_FALSE(prompt->blinking());
        EXPECT_EQ(viewtest::runningTimers(*f.view), 0) << "round " << round;
        f.clickSegment(UITheme::eightBit);
        EXPECT_TRUE(prompt->blinking());
        EXPECT_TRUE(prompt->blockShown());
        EXPECT_EQ(viewtest::runningTimers(*f.view), 1) << "round " << round;
    }
    // Still blinking after all that switching.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompt->blockShown(); }, 5000));
    // Hidden and then shown again: the timer repeats and does not stop after one change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt->blockShown(); }, 5000));
}

TEST(TitleRow, ConversionToolsButtonProbesAndShowsTheSheet) {
    RowFixture f;
    f.open();
    A2Button* button = f.row->conversionButton();
    EXPECT_EQ(button->text(), "Conversion tools...");
    EXPECT_EQ(button->toolTip(), "ffmpeg for audio, python3 + numpy + Pillow for pictures");
    // Clears the flag first, so that finding it set later can only come from the click.
    f.model->setShowConversionHelp(false);
    // Earlier probes, such as one while the view opens, must not count, so the test compares with
    // the number before the click.
    const int before = f.probes;
    QTest::mouseClick(button, Qt::LeftButton);
    // The sheet need not appear within the click itself, so the event loop runs until the flag is
    // set. The probe is counted only afterwards and must have happened by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->conversionState().showHelp(); }, 10000));
    EXPECT_EQ(f.probes, before + 1) << "the tools are looked for again first";
}

TEST(TitleRow, NarrowWindowShrinksTheTitleBeforeCuttingIt) {
    RowFixture f;
    f.open();
    LineText* title = f.row->titleText();
    // The width wanted at the full 20 pixel font, taken before the title is narrowed, since the
    // widths below are fractions of it.
    const int natural = title->sizeHint().width();
    // Three quarters of the width needs a font of about 15 pixels, between the floor of 11 and the
    // full 20, so shrinking alone is enough.
    title->resize(natural * 3 / 4, title->height());
    EXPECT_LT(title->font().pixelSize(), 20);
    EXPECT_GE(title->font().pixelSize(), 11);
    EXPECT_EQ(title->text(), title->fullText()) << "shrunk, not cut";

    // A quarter would need about 5 pixels. The font stops at 11 and the rest of the text is cut,
    // ending in an ellipsis, U+2026.
    title->resize(natural / 4, title->height());
    EXPECT_EQ(title->font().pixelSize(), 11);
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();

    // With room again both steps are undone, so neither the small font nor the cut text may be
    // kept as the new starting point.
    title->resize(natural + 10, title->height());
    EXPECT_EQ(title->font().pixelSize(), 20);
    EXPECT_EQ(title->text(), title->fullText());
}

} // namespace
} // namespace vusk

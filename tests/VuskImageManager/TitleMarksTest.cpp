/*
 * Checks the two marks of the title by drawing them into images and probing single pixels: the
 * striped block and the prompt with its blinking cursor. The prompt's tests also put it on a real
 * window, because its blink timer runs only while it is shown, and wait in the event loop for the
 * block to change.
 */
#include "PaintProbe.h"

#include "model/Theme.h"
#include "views/style/PromptCursor.h"
#include "views/style/RainbowStripes.h"

#include <QTest>

#include <gtest/gtest.h>

namespace vusk {
namespace {

using testing::countColor;
using testing::pixel;
using testing::render;
using testing::sameColor;

// The height follows from the stripes: six of 3 points each make 18, whatever corner rounding
// takes away.
TEST(RainbowStripes, SixStripesOfThreePointsInRoundedBlock) {
    RainbowStripes stripes(26);
    EXPECT_EQ(stripes.size(), QSize(26, 18));
    const QColor under(Qt::white);
    const QImage img = render(stripes, under, 2);
    const std::vector<QColor> want{
        QColor::fromRgbF(0.38f, 0.72f, 0.28f), QColor::fromRgbF(0.99f, 0.79f, 0.20f),
        QColor::fromRgbF(0.96f, 0.55f, 0.14f), QColor::fromRgbF(0.89f, 0.24f, 0.16f),
        QColor::fromRgbF(0.58f, 0.23f, 0.58f), QColor::fromRgbF(0.19f, 0.42f, 0.79f),
    };
    for (int i = 0; i < 6; ++i) {
        // Top and bottom row of each stripe, across the whole width.
        for (qreal y : {3.0 * i + 0.25, 3.0 * i + 2.75}) {
            // At a scale of 2 a stripe is six pixel rows, and the two heights fall in its first
            // and last: 3.25 and 5.75 for the second stripe. The points at x = 3 and 23 stay clear
            // of the corners, which reach 2 points in from either side of the 26.
            EXPECT_TRUE(sameColor(pixel(img, {13, y}), want[i])) << "stripe " << i;
            EXPECT_TRUE(sameColor(pixel(img, {3, y}), want[i])) << "stripe " << i;
            EXPECT_TRUE(sameColor(pixel(img, {23, y}), want[i])) << "stripe " << i;
        }
    }
    // Rounded corners, radius 2: the very corner shows what lies beneath.
    EXPECT_TRUE(sameColor(pixel(img, {0, 0}), under));
    EXPECT_TRUE(sameColor(pixel(img, {25.5, 17.5}), under));
}

TEST(PromptCursor, BlockShowsOnScreenAndBlinksEveryFiftyFiveHundredths) {
    const Theme& t = Theme::phosphor();
    PromptCursor prompt(t);
    prompt.resize(prompt.sizeHint());
    EXPECT_FALSE(prompt.blinking()) << "no timer before the prompt is on screen";

    prompt.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
    EXPECT_TRUE(prompt.blinking());
    EXPECT_TRUE(prompt.blockShown());
    const QRect block = prompt.blockRect();
    EXPECT_EQ(block.size(), QSize(11, 18));
    // The area left of the block without the gap between them, so that pixels of the block are
    // never counted as the bracket's.
    const QRectF bracket(0, 0, block.left() - PromptCursor::spacing, prompt.height());

    QImage shown = render(prompt, t.background, 2);
    EXPECT_TRUE(sameColor(pixel(shown, block.center()), t.accent));
    const int bracketPixels = countColor(shown, bracket, t.accent);
    // Without this, an undrawn bracket would pass the later comparison as 0 equal to 0.
    EXPECT_GT(bracketPixels, 0);

    const auto* timer = prompt.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 550);

    // One interval is enough in principle; the long limit only matters on a slow machine, as the
    // wait ends as soon as the block is hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompt.blockShown(); }, 5000));
    QImage hidden = render(prompt, t.background, 2);
    EXPECT_TRUE(sameColor(pixel(hidden, block.center()), t.background));
    EXPECT_EQ(prompt.blockRect(), block) << "the hidden block keeps its place";
    EXPECT_EQ(countColor(hidden, bracket, t.accent), bracketPixels) << "the ] never moves";

    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt.blockShown(); }, 5000));
}

TEST(PromptCursor, TimerStopsWhenThePromptLeavesTheScreen) {
    QWidget window;
    // The window is the parent and deletes the prompt, hence the plain pointer.
    auto* prompt = new PromptCursor(Theme::phosphor(), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(prompt->blinking());

    // Qt delivers show and hide events to a widget at once, so the timer can be checked without
    // running the event loop.
    for (int round = 0; round < 3; ++round) {
        prompt->hide();
        EXPECT_FALSE(prompt->blinking());
        prompt->show();
        EXPECT_TRUE(prompt->blinking());
        EXPECT_TRUE(prompt->blockShown()) << "each appearance starts with the block shown";
    }
    // The prompt itself is not told to hide here: it gets its hide event because its parent leaves
    // the screen.
    window.hide();
    EXPECT_FALSE(prompt->blinking());
}

} // namespace
} // namespace vusk

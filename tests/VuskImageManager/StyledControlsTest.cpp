/*
 * Checks the controls, panels and fonts of the phosphor and Finder looks, largely by what they
 * paint. A control is rendered into an image, often at two device pixels per point, and single
 * pixels or counts of a colour are compared with the theme's values. Translucent paint is
 * predicted with over(), which blends it with the backdrop the image started from. Tests that
 * depend on real window events first show a window and wait until it is exposed, while the others
 * send events straight to the widget or merely draw it.
 */
#include "PaintProbe.h"

#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/A2Button.h"
#include "views/style/A2Toggle.h"
#include "views/style/ActivityLight.h"
#include "views/style/CategoryBadge.h"
#include "views/style/Disclosure.h"
#include "views/style/FontWarmUp.h"
#include "views/style/GSTitleBar.h"
#include "views/style/InverseChip.h"
#include "views/style/PanelStyle.h"
#include "views/style/Scanlines.h"
#include "views/style/TypeChip.h"
#include "views/style/WrapLabel.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontInfo>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace vusk {
namespace {

using testing::countColor;
using testing::over;
using testing::pixel;
using testing::render;
using testing::sameColor;

// A backdrop of magenta: a pixel that still has it was left unpainted, and translucent paint shows
// up as a mix with it.
const QColor under(255, 0, 255);

// Black at 22 % leaves 78 % of the colour beneath, so a channel of 100 becomes 78.
QColor scanlineOver(const QColor& c) {
    QColor line(Qt::black);
    line.setAlphaF(0.22f);
    return over(line, c);
}

// A panel of a fixed size whose content is a transparent widget, so that the frame alone shows.
struct PanelFixture {
    // Tests read its geometry to see how much room the title bar and the shadow take from the
    // panel.
    QWidget* content = new QWidget;
    PanelStyle panel;
    PanelFixture(const Theme& theme, std::optional<QString> title)
        : panel(theme, std::move(title)) {
        panel.setContent(content);
        // The sample points in the panel tests follow from this size: x 199.5 is the last device
        // column at 2x, and y 98.5 lies in the bottom two points.
        panel.resize(200, 100);
    }
};

TEST(LookFont, MonospacedInThePhosphorLookOneLogicalPixelPerPoint) {
    const QFont mono = LookFont::of(Theme::phosphor(), 12, true);
    // QFontInfo reports the font that was really found, so this fails where the DejaVu fonts are
    // not installed, even if the right family was asked for.
    EXPECT_EQ(QFontInfo(mono).family(), "DejaVu Sans Mono");
    EXPECT_EQ(mono.pixelSize(), 12);
    EXPECT_TRUE(mono.bold());
    const QFont sans = LookFont::of(Theme::gsFinder(), 11);
    EXPECT_EQ(QFontInfo(sans).family(), "DejaVu Sans");
    EXPECT_EQ(sans.pixelSize(), 11);
    EXPECT_FALSE(sans.bold());
}

// The heights a wrapped label keeps for a layout's passes are those a plain label gives, after
// every kind of change that moves its lines.
TEST(WrapLabel, KeptHeightsFollowEveryChange) {
    const QString words = QStringLiteral("Put disk images, music and pictures in this folder; "
                                         "the card lists them by category.");
    // The changes add up: each one acts on the labels as the one before left them, so the order
    // matters. The shorter text, for example, is still laid out as rich text, in the bold font and
    // with the wide margins. The first entry changes nothing and checks the labels as they were
    // set up.
    const std::vector<std::pair<const char*, std::function<void(QLabel&)>>> changes = {
        {"as made",
         [](QLabel&) {
         }},
        {"longer text",
         [&](QLabel& l) {
             l.setText(words + QLatin1Char(' ') + words);
         }},
        {"larger font",
         [](QLabel& l) {
             l.setFont(LookFont::of(Theme::gsFinder(), 16));
         }},
        {"other look",
         [](QLabel& l) {
             l.setFont(LookFont::of(Theme::phosphor(), 12, true));
         }},
        {"margins",
         [](QLabel& l) {
             l.setContentsMargins(30, 4, 30, 4);
         }},
        {"rich text",
         [&](QLabel& l) {
             l.setTextFormat(Qt::RichText);
             l.setText(QStringLiteral("<b>") + words + QStringLiteral("</b> ") + words);
         }},
        {"shorter text",
         [](QLabel& l) {
             l.setText(QStringLiteral("Ready."));
         }},
    };
    WrapLabel label;
    QLabel plain;
    // WrapLabel gets no such call, so it has to wrap by itself for the heights to agree.
    plain.setWordWrap(true);
    plain.setTextFormat(Qt::PlainText);
    for (QLabel* l : {static_cast<QLabel*>(&label), &plain}) {
        l->setFont(LookFont::of(Theme::gsFinder(), 11));
        l->setText(words);
    }
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change(label);
        change(plain);
        // 120 and 260 come back after another width was asked for, so a height kept for one width
        // and wrongly given for another would show.
        for (const int width : {120, 260, 120, 500, 260})
            EXPECT_EQ(label.heightForWidth(width), plain.heightForWidth(width)) << width;
    }
}

// The fonts asked of either look are noted; the other look's are drawn once the window has
// painted, and the warm-up then ends itself.
TEST(FontWarmUp, DrawsTheFontsAskedForThenEnds) {
    (void)LookFont::of(Theme::gsFinder(), 37, true);
    const auto used = LookFont::used();
    // Looks for one entry instead of comparing the whole list, since fonts asked for earlier in
    // the same process may be listed too.
    EXPECT_TRUE(std::any_of(used.begin(), used.end(),
                            [](const LookFont::Used& u) { return u.pixelSize == 37 && u.bold; }));
    QWidget window;
    FontWarmUp::start(window, Theme::phosphor());
    // The window has no other children, so finding any child object means the warm-up is still
    // alive, and finding none means it has ended.
    EXPECT_NE(window.findChild<QObject*>(), nullptr);
    // Waiting runs the event loop, which the warm-up needs to get its work done; ten seconds is
    // the upper limit, not a fixed delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<QObject*>() == nullptr; }, 10000))
        << "the warm-up is still there";
}

TEST(PanelStyle, PhosphorPanelShowsNoTitleButScanLinesAndItsBorder) {
    const Theme& t = Theme::phosphor();
    PanelFixture f(t, QStringLiteral("Sharing"));
    const QImage img = render(f.panel, under, 2);

    EXPECT_EQ(f.panel.panelRect(), f.panel.rect()) << "no room for a shadow in this look";
    EXPECT_EQ(f.content->geometry().top(), 0) << "no title inset";
    // Lines every 3 points from the top edge, the panel's fill between them.
    EXPECT_TRUE(sameColor(pixel(img, {100, 30.25}), scanlineOver(t.panel)));
    // At 2x a point covers two device rows and the quarter picks the first: y 30.25 is row 60.
    // Point 30 is a multiple of 3 and carries a line, 31 and 32 are not, and 33 carries the next.
    EXPECT_TRUE(sameColor(pixel(img, {100, 31.25}), t.panel));
    EXPECT_TRUE(sameColor(pixel(img, {100, 32.25}), t.panel));
    EXPECT_TRUE(sameColor(pixel(img, {100, 33.25}), scanlineOver(t.panel)));
    // The inner half of the 1-point border: one device pixel at 2x.
    EXPECT_TRUE(sameColor(pixel(img, {0, 50.75}), t.panelStroke));
    // x 0 is the first device column and x 0.5 the second, which the border no longer reaches. The
    // height 50.75 was chosen between scan lines, at 48 and 51, so that they do not change the
    // colours read here.
    EXPECT_TRUE(sameColor(pixel(img, {0.5, 50.75}), t.panel));
    EXPECT_TRUE(sameColor(pixel(img, {199.5, 50.75}), t.panelStroke));
    // Rounded corners leave what lies under the panel.
    EXPECT_TRUE(sameColor(pixel(img, {0, 0}), under));
}

TEST(PanelStyle, FinderPanelWithTitleShowsItsStripedBarAndShadow) {
    const Theme& t = Theme::gsFinder();
    PanelFixture f(t, QStringLiteral("Sharing"));
    const QImage img = render(f.panel, under, 2);

    const QRect panel = f.panel.panelRect();
    // The shadow takes 2 points at the right and at the bottom, which leaves 198 by 98 of the 200
    // by 100.
    EXPECT_EQ(panel, QRect(0, 0, 198, 98));
    EXPECT_EQ(f.content->geometry().top(), GSTitleBar::barHeight);
    // The bar's fill at its left end, where no stripe reaches, and a stripe near its end.
    EXPECT_TRUE(sameColor(pixel(img, {3, 5.25}), t.titleBar));
    QColor stripe(Qt::black);
    stripe.setAlphaF(0.45f);
    EXPECT_TRUE(sameColor(pixel(img, {10, 2.25}), over(stripe, t.titleBar)));
    EXPECT_TRUE(sameColor(pixel(img, {10, 3.25}), t.titleBar));
    // The black line under the bar, then the panel's fill without scan lines.
    EXPECT_TRUE(sameColor(pixel(img, {100, 17.25}), Qt::black));
    // Point 30 would be darker than point 31 if this look drew scan lines, since 30 is a multiple
    // of 3.
    EXPECT_TRUE(sameColor(pixel(img, {100, 30.25}), t.panel));
    EXPECT_TRUE(sameColor(pixel(img, {100, 31.25}), t.panel));
    // Border: the inner half of 1.5 points.
    EXPECT_TRUE(sameColor(pixel(img, {0, 60}), Qt::black));
    // The border reaches 0.75 points into the panel. x 1 is the device column from 1.0 to 1.5, the
    // first one clear of it; the column before is partly covered and is not read.
    EXPECT_TRUE(sameColor(pixel(img, {1, 60}), t.panel));
    // The hard shadow 2 points right and down, black at 35 %.
    QColor shadow(Qt::black);
    shadow.setAlphaF(0.35f);
    // The panel ends at x 198 and y 98, so both points lie on the strip that only the shadow
    // covers. The shadow is translucent, so the backdrop shows through it.
    EXPECT_TRUE(sameColor(pixel(img, {198.5, 60}), over(shadow, under)));
    EXPECT_TRUE(sameColor(pixel(img, {100, 98.5}), over(shadow, under)));
    EXPECT_TRUE(sameColor(pixel(img, {0.5, 98.5}), under)) << "the shadow is offset";
}

TEST(PanelStyle, TitleBarFollowsLookAndTitle) {
    struct Case {
        const char* what;
        const Theme* theme;
        std::optional<QString> title;
        int contentTop;
    };
    // A missing title and an empty one differ: without a title there is no bar, while an empty
    // QString still gets its 18 points in the Finder look. In the phosphor look a title takes no
    // room.
    const std::vector<Case> cases{
        {"phosphor with title", &Theme::phosphor(), QStringLiteral("Sharing"), 0},
        {"finder with title", &Theme::gsFinder(), QStringLiteral("Sharing"), 18},
        {"finder without title", &Theme::gsFinder(), std::nullopt, 0},
        {"finder with empty title", &Theme::gsFinder(), QString(), 18},
    };
    for (const Case& c : cases) {
        PanelFixture f(*c.theme, c.title);
        // The image is dropped; the call gives the panel the chance to lay out its content before
        // the geometry is read.
        render(f.panel);
        EXPECT_EQ(f.content->geometry().top(), c.contentTop) << c.what;
    }
    // Without a title the Finder panel keeps its shadow and its border.
    PanelFixture plain(Theme::gsFinder(), std::nullopt);
    const QImage img = render(plain.panel, under, 2);
    // Five points down would lie inside a title bar, so finding the panel's fill there shows that
    // none was drawn.
    EXPECT_TRUE(sameColor(pixel(img, {100, 5}), Theme::gsFinder().panel));
    EXPECT_TRUE(sameColor(pixel(img, {0, 60}), Qt::black));
    EXPECT_FALSE(sameColor(pixel(img, {198.5, 60}), under));
}

TEST(PanelStyle, SwitchingTheLookMovesTheContent) {
    PanelFixture f(Theme::phosphor(), QStringLiteral("Sharing"));
    render(f.panel);
    EXPECT_EQ(f.content->geometry().top(), 0);
    f.panel.setTheme(Theme::gsFinder());
    render(f.panel);
    EXPECT_EQ(f.content->geometry().top(), 18);
    // QRect::right() is left + width - 1, so content 198 wide from x 0 ends at 197, clear of the
    // shadow.
    EXPECT_EQ(f.content->geometry().right(), 197);
}

TEST(PanelStyle, ClicksReachControlsUnderTheScanLines) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* button = new A2Button(QStringLiteral("Copy"), {Theme::phosphor()});
    layout->addWidget(button);
    PanelStyle panel(Theme::phosphor(), std::nullopt);
    panel.setContent(content);
    panel.resize(200, 80);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    const QPoint centre = button->mapTo(&panel, button->rect().center());
    // An overlay that took the mouse would be returned here in place of the button.
    EXPECT_EQ(panel.childAt(centre), button);
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // Sent to the window and not to the button, so that Qt looks up the receiver as it does for a
    // real click. This needs the native window that show() creates.
    QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(Scanlines, LinesLieEveryThreePointsFromTheTop) {
    // With 6 rows the last one, row 5, is no line; with 7 the last one, row 6, is. Both ways for
    // the drawing to end at the lower edge are covered.
    for (int height : {6, 7}) {
        QImage img(10, height, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        Scanlines::paint(p, QRectF(0, 0, 10, height));
        p.end();
        for (int y = 0; y < height; ++y) {
            const bool line = y % 3 == 0;
            EXPECT_EQ(img.pixelColor(5, y) != QColor(Qt::white), line)
                << "height " << height << ", row " << y;
        }
    }
}

// A button's pixels: the fill in the padding left of its label, its border at its left edge and
// the label's colour somewhere inside.
struct ButtonProbe {
    QColor fill;
    QColor border;
    // Counted inside the padding, so that a border in the label's own colour, as on the ordinary
    // phosphor button, does not count as text.
    int labelPixels;
};

// Paints the style without a widget, into an image of exactly the button's size at 2x, over the
// magenta backdrop.
ButtonProbe probeButton(const A2ButtonStyle& style, bool pressed = false) {
    const QString label = QStringLiteral("Start Sharing");
    const QSizeF size = style.sizeFor(label);
    QImage img((size * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(under);
    QPainter p(&img);
    style.paint(p, QRectF(QPointF(), size), label, pressed);
    p.end();
    // At half the height the rounded corners are out of the way. x 4 lies past the border and
    // inside the left padding, which is 8 at its narrowest, so no letter reaches it.
    const qreal midY = size.height() / 2;
    return {pixel(img, {4, midY}), pixel(img, {0, midY}),
            countColor(img, QRectF(QPointF(), size).marginsRemoved(style.padding()),
                       style.labelColor())};
}

TEST(A2ButtonStyle, LooksAndProminence) {
    const Theme& ph = Theme::phosphor();
    const Theme& gs = Theme::gsFinder();
    struct Case {
        const char* what;
        A2ButtonStyle style;
        QColor fill, border, label;
        qreal fontSize;
        QMarginsF padding;
    };
    // The third value of a style takes the place of the accent. In the phosphor look it colours
    // the border and either the fill or the label, depending on prominence. On the prominent
    // Finder button it colours the fill alone, while the border stays black and the label white.
    const std::vector<Case> cases{
        {"phosphor prominent",
         {ph, true, std::nullopt},
         ph.accent,
         ph.accent,
         ph.background,
         12,
         {14, 6, 14, 6}},
        {"phosphor ordinary",
         {ph, false, std::nullopt},
         ph.background,
         ph.accent,
         ph.accent,
         11,
         {8, 3, 8, 3}},
        {"finder prominent",
         {gs, true, std::nullopt},
         gs.accent,
         Qt::black,
         Qt::white,
         12,
         {14, 6, 14, 6}},
        {"finder ordinary",
         {gs, false, std::nullopt},
         Qt::white,
         Qt::black,
         Qt::black,
         11,
         {8, 3, 8, 3}},
        {"phosphor ordinary in warn",
         {ph, false, ph.warn},
         ph.background,
         ph.warn,
         ph.warn,
         11,
         {8, 3, 8, 3}},
        {"phosphor prominent in warn",
         {ph, true, ph.warn},
         ph.warn,
         ph.warn,
         ph.background,
         12,
         {14, 6, 14, 6}},
        {"finder prominent in warn",
         {gs, true, gs.warn},
         gs.warn,
         Qt::black,
         Qt::white,
         12,
         {14, 6, 14, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.style.font().pixelSize(), c.fontSize) << c.what;
        EXPECT_TRUE(c.style.font().bold()) << c.what;
        // QFont::family() gives the name asked for, whether or not such a font is installed.
        EXPECT_EQ(c.style.font().family(),
                  c.style.theme->isPhosphor ? "DejaVu Sans Mono" : "DejaVu Sans")
            << c.what;
        EXPECT_EQ(c.style.padding(), c.padding) << c.what;
        EXPECT_EQ(c.style.labelColor(), c.label) << c.what;
        const ButtonProbe probe = probeButton(c.style);
        EXPECT_TRUE(sameColor(probe.fill, c.fill)) << c.what;
        EXPECT_TRUE(sameColor(probe.border, c.border)) << c.what;
        EXPECT_GT(probe.labelPixels, 0) << c.what;
    }
}

TEST(A2ButtonStyle, FinderProminentBorderIsTwoPoints) {
    const Theme& gs = Theme::gsFinder();
    for (bool prominent : {true, false}) {
        const A2ButtonStyle style{gs, prominent, std::nullopt};
        const QSizeF size = style.sizeFor(QStringLiteral("Go"));
        QImage img((size * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(2);
        img.fill(under);
        QPainter p(&img);
        style.paint(p, QRectF(QPointF(), size), QStringLiteral("Go"), false);
        p.end();
        // The inner half of the border: one point (two pixels) when prominent, half a point
        // otherwise.
        const int y = img.height() / 2;
        EXPECT_TRUE(sameColor(img.pixelColor(0, y), Qt::black));
        // Column 1 runs from 0.5 to 1 point. The ordinary border ends where it begins, so the
        // white fill shows there, while the prominent one still covers it.
        EXPECT_EQ(sameColor(img.pixelColor(1, y), Qt::black), prominent);
    }
}

TEST(A2ButtonStyle, PressedButtonShowsAtSixtyPercent) {
    const Theme& gs = Theme::gsFinder();
    const ButtonProbe pressed = probeButton({gs, true, std::nullopt}, true);
    // The button fades as a whole, so its fill keeps 60 % of the accent and takes 40 % of the
    // backdrop.
    EXPECT_TRUE(sameColor(pressed.fill, over(gs.accent, under, 0.6)));
    const ButtonProbe released = probeButton({gs, true, std::nullopt}, false);
    EXPECT_TRUE(sameColor(released.fill, gs.accent));
}

TEST(A2Button, ClickRunsItsActionAndPressShows) {
    A2Button button(QStringLiteral("Copy"), {Theme::gsFinder()});
    button.resize(button.sizeHint());
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mousePress(&button, Qt::LeftButton);
    // Rendered while the mouse button is still held, as the faded look lasts just until the
    // release.
    const QImage down = render(button, under);
    // White at 60 % over magenta keeps red and blue at 255 and brings green to 153, well apart
    // from both the plain white and the backdrop.
    EXPECT_TRUE(sameColor(pixel(down, {4, button.height() / 2.0}), over(Qt::white, under, 0.6)));
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    const QImage up = render(button, under);
    EXPECT_TRUE(sameColor(pixel(up, {4, button.height() / 2.0}), Qt::white));
}

// A control that cannot be used is drawn at 40 % over what lies beneath, in both looks; the
// fill of a button and the IIGS look's white box are read where no text lies.
TEST(A2Button, DisabledButtonShowsAtFortyPercent) {
    for (const Theme* theme : {&Theme::phosphor(), &Theme::gsFinder()}) {
        A2Button button(QStringLiteral("Start Sharing"), {*theme, true, std::nullopt});
        button.resize(button.sizeHint());
        const QPointF fill(4, button.height() / 2.0);
        // The same point is read before the button is disabled, which shows that it lies on the
        // fill and that the fill starts out opaque.
        EXPECT_TRUE(sameColor(pixel(render(button, under), fill), theme->accent));
        button.setEnabled(false);
        EXPECT_TRUE(sameColor(pixel(render(button, under), fill), over(theme->accent, under, 0.4)));
    }
}

TEST(A2Toggle, DisabledToggleShowsAtFortyPercent) {
    const Theme& t = Theme::gsFinder();
    A2Toggle toggle(QStringLiteral("Announce on LAN"), {t});
    toggle.resize(toggle.sizeHint());
    // The middle of the box is where the X would cross; the toggle is left unchecked, so the white
    // is free to be read.
    const QPointF box(A2ToggleStyle::boxSize / 2, toggle.height() / 2.0);
    EXPECT_TRUE(sameColor(pixel(render(toggle, under), box), Qt::white));
    toggle.setEnabled(false);
    EXPECT_TRUE(sameColor(pixel(render(toggle, under), box), over(Qt::white, under, 0.4)));

    const Theme& ph = Theme::phosphor();
    A2Toggle bracket(QStringLiteral("Announce on LAN"), {ph});
    bracket.setChecked(true);
    bracket.resize(bracket.sizeHint());
    const QRectF whole(QPointF(), bracket.size());
    // The bracket mark consists of thin strokes with no sure point to read, so the pixels near the
    // accent are counted over the whole toggle.
    EXPECT_GT(countColor(render(bracket, ph.background, 2), whole, ph.accent, 2), 0);
    bracket.setEnabled(false);
    const QImage faded = render(bracket, ph.background, 2);
    // No pixel may keep the full accent once disabled, and the faded accent must appear in its
    // place. The second count allows more difference, as the blend is rounded.
    EXPECT_EQ(countColor(faded, whole, ph.accent, 2), 0);
    EXPECT_GT(countColor(faded, whole, over(ph.accent, ph.background, 0.4), 4), 0);
}

TEST(A2Toggle, ClickOnMarkOrLabelFlipsIt) {
    for (const Theme* theme : {&Theme::phosphor(), &Theme::gsFinder()}) {
        A2Toggle toggle(QStringLiteral("Writable"), {*theme});
        toggle.resize(toggle.sizeHint());
        const int midY = toggle.height() / 2;
        // The first click lands on the mark and the second near the end of the label. The state
        // must go on and then off again, so a dead area at either place fails the test.
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(3, midY));
        EXPECT_TRUE(toggle.isChecked());
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(toggle.width() - 3, midY));
        EXPECT_FALSE(toggle.isChecked());
    }
}

TEST(A2Toggle, PhosphorMarkIsBracketsInAccentOrDim) {
    const Theme& t = Theme::phosphor();
    A2Toggle toggle(QStringLiteral("Writable"), {t});
    toggle.resize(toggle.sizeHint());
    const A2ToggleStyle style{t};
    // Splits the toggle at the mark's width and skips the spacing, so that the dim label is not
    // counted as part of the mark. Both parts span the full height, as the vertical position is
    // not under test.
    const QRectF mark(0, 0, style.markSize().width(), toggle.height());
    const QRectF label(mark.right() + A2ToggleStyle::spacing, 0,
                       toggle.width() - mark.right() - A2ToggleStyle::spacing, toggle.height());

    QImage img = render(toggle, t.background, 2);
    EXPECT_EQ(countColor(img, mark, t.accent), 0);
    EXPECT_GT(countColor(img, mark, t.dim), 0);
    EXPECT_GT(countColor(img, label, t.dim), 0);

    toggle.setChecked(true);
    img = render(toggle, t.background, 2);
    EXPECT_GT(countColor(img, mark, t.accent), 0);
    EXPECT_GT(countColor(img, label, t.dim), 0) << "the label keeps its colour";
}

TEST(A2Toggle, FinderMarkIsAWhiteBoxWithAnX) {
    const Theme& t = Theme::gsFinder();
    A2Toggle toggle(QStringLiteral("Writable"), {t});
    toggle.resize(toggle.sizeHint());
    // The box is centred in the height of the toggle, which may be taller because of its label.
    const qreal top = (toggle.height() - A2ToggleStyle::boxSize) / 2.0;
    const QRectF box(0, top, A2ToggleStyle::boxSize, A2ToggleStyle::boxSize);

    QImage img = render(toggle, t.panel, 2);
    EXPECT_TRUE(sameColor(pixel(img, box.center()), Qt::white));
    EXPECT_TRUE(sameColor(pixel(img, {box.left(), box.center().y()}), Qt::black));
    // Two points are cut from each side to leave the black border out of the count. The wide
    // tolerance takes in the softened pixels of the X, so that zero really means an empty box.
    EXPECT_EQ(countColor(img, box.adjusted(2, 2, -2, -2), Qt::black, 40), 0);

    toggle.setChecked(true);
    img = render(toggle, t.panel, 2);
    EXPECT_GT(countColor(img, box.adjusted(2, 2, -2, -2), Qt::black, 40), 0);
}

TEST(InverseChip, UpperCasesInThePhosphorLookOnly) {
    EXPECT_EQ(InverseChip::shownText(QStringLiteral("Image Source URL"), Theme::phosphor()),
              "IMAGE SOURCE URL");
    EXPECT_EQ(InverseChip::shownText(QStringLiteral("Image Source URL"), Theme::gsFinder()),
              "Image Source URL");
}

TEST(InverseChip, FillBorderAndTextColours) {
    for (const Theme* theme : {&Theme::phosphor(), &Theme::gsFinder()}) {
        InverseChip chip(QStringLiteral("Library"), *theme);
        chip.resize(chip.sizeHint());
        const qreal midY = chip.height() / 2.0;
        QImage img = render(chip, under, 2);
        // x 2.5 lies between the border and the text, so it shows the plain fill.
        EXPECT_TRUE(sameColor(pixel(img, {2.5, midY}), theme->chipBG));
        // The phosphor chip has no edge of its own colour; what lies at x 0 is its fill.
        EXPECT_TRUE(sameColor(pixel(img, {0, midY}),
                              theme->isPhosphor ? theme->chipBG : QColor(Qt::black)));
        EXPECT_GT(countColor(img, chip.rect(), theme->chipFG), 0);

        // Only a text colour given: the fill stays chipBG.
        chip.setColors(std::nullopt, theme->warn);
        img = render(chip, under, 2);
        EXPECT_TRUE(sameColor(pixel(img, {2.5, midY}), theme->chipBG));
        EXPECT_GT(countColor(img, chip.rect(), theme->warn), 0);

        // The reverse case, a fill without a text colour; the fill alone is checked.
        chip.setColors(theme->error, std::nullopt);
        img = render(chip, under, 2);
        EXPECT_TRUE(sameColor(pixel(img, {2.5, midY}), theme->error));
    }
}

TEST(TypeChip, ColoursFollowLookAndDimming) {
    const Theme& ph = Theme::phosphor();
    const Theme& gs = Theme::gsFinder();
    // Dimming in the Finder look is done with translucent colours, while the phosphor look swaps
    // in other theme colours. The comparison below includes the alpha.
    QColor dimHalf = gs.dim;
    dimHalf.setAlphaF(0.5f);
    QColor whiteMost(Qt::white);
    whiteMost.setAlphaF(0.6f);
    struct Case {
        const Theme* theme;
        bool dimmed;
        QColor fill, text;
    };
    const std::vector<Case> cases{
        {&ph, false, ph.chipBG, ph.chipFG},
        {&ph, true, ph.faint, ph.background},
        {&gs, false, gs.accent, Qt::white},
        {&gs, true, dimHalf, whiteMost},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeChip::fill(*c.theme, c.dimmed), c.fill);
        EXPECT_EQ(TypeChip::textColor(*c.theme, c.dimmed), c.text);
    }
    // The colours above come from static functions; this one painted chip shows that the widget
    // uses the fill they give.
    TypeChip chip(QStringLiteral("i"), ph, false);
    chip.resize(chip.sizeHint());
    const QImage img = render(chip, under, 2);
    EXPECT_TRUE(sameColor(pixel(img, {2.5, chip.height() / 2.0}), ph.chipBG));
}

TEST(CategoryBadge, OnIsFilledOffIsOutlined) {
    const Theme& t = Theme::gsFinder();
    CategoryBadge badge(t, true);
    badge.resize(badge.sizeHint());
    // Past the outline and left of the text, so it tells a filled badge from an outlined one.
    const QPointF inside(1.5, badge.height() / 2.0);

    QImage img = render(badge, Qt::white, 2);
    EXPECT_TRUE(sameColor(pixel(img, inside), t.category));
    EXPECT_GT(countColor(img, badge.rect(), t.categoryFG), 0);
    EXPECT_EQ(badge.toolTip(), "On the Apple II as a category. Click to take it off.");

    badge.setOn(false);
    img = render(badge, Qt::white, 2);
    EXPECT_TRUE(sameColor(pixel(img, inside), Qt::white)) << "transparent inside";
    // x 0.25 is the first device column at 2x, on the outline. The badge is off and not hovered,
    // so it is drawn at 60 %.
    EXPECT_TRUE(
        sameColor(pixel(img, {0.25, badge.height() / 2.0}), over(t.category, Qt::white, 0.6)));
    EXPECT_EQ(badge.toolTip(), "Click to list this folder on the Apple II as a category.");
}

TEST(CategoryBadge, HoverChangesOpacityAndClickRunsTheActionOnly) {
    CategoryBadge badge(Theme::phosphor(), false);
    badge.resize(badge.sizeHint());
    badge.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&badge));
    // Brings the badge to a known state, as the pointer may happen to lie over the window that was
    // just shown.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&badge, &leave);
    EXPECT_DOUBLE_EQ(badge.opacity(), 0.6);

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&badge, &enter);
    EXPECT_TRUE(badge.isHot());
    EXPECT_DOUBLE_EQ(badge.opacity(), 1.0);
    badge.setOn(true);
    // Hovering works in opposite directions: an off badge goes from 0.6 up to 1.0, an on badge
    // from 1.0 down to 0.75.
    EXPECT_DOUBLE_EQ(badge.opacity(), 0.75);

    QSignalSpy clicked(&badge, &QAbstractButton::clicked);
    QTest::mouseClick(&badge, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    // Unlike A2Toggle, the badge does not flip on a click. It just emits the signal, and whoever
    // handles it calls setOn().
    EXPECT_TRUE(badge.isOn()) << "its user decides the state";

    // sendEvent() does not take ownership, so the event on the stack can be sent a second time.
    QApplication::sendEvent(&badge, &leave);
    EXPECT_FALSE(badge.isHot());
    EXPECT_DOUBLE_EQ(badge.opacity(), 1.0);
}

TEST(Disclosure, PointsRightClosedAndDownOpen) {
    const QColor color(Qt::black);
    Disclosure d(false, color);
    QImage img = render(d, Qt::white, 4);
    // Closed: the triangle's tip is at the right, (8, 5); open, turned about (5, 5), at the
    // bottom, (5, 8).
    EXPECT_TRUE(sameColor(pixel(img, {7, 5}), color));
    EXPECT_TRUE(sameColor(pixel(img, {5, 7.5}), Qt::white));

    d.setOpen(true);
    // Comes back at once if the angle is already 90, and otherwise lets a running turn finish
    // before the picture is taken.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.angle() == 90; }));
    img = render(d, Qt::white, 4);
    EXPECT_TRUE(sameColor(pixel(img, {5, 6.5}), color));
    EXPECT_TRUE(sameColor(pixel(img, {7.5, 5}), Qt::white));
}

// A triangle changed before it is shown takes its state at once: a window or a picture made in
// the other state never shows it turning.
TEST(Disclosure, ChangedBeforeItShowsItTurnsAtOnce) {
    for (const bool open : {false, true}) {
        // Starts in the opposite state, so that setOpen() has a real change to make in both
        // directions.
        Disclosure d(!open, Qt::black);
        d.setOpen(open);
        // No events are processed in between, so a turn that had been started as an animation
        // would still show its old angle.
        EXPECT_EQ(d.angle(), open ? 90 : 0);
    }
    QWidget window;
    auto* shown = new Disclosure(false, Qt::black, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    shown->setOpen(true);
    // Read straight after the call, before an animation has had time to finish.
    EXPECT_LT(shown->angle(), 90) << "a triangle on screen turns";
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->angle() == 90; }));
}

TEST(Disclosure, ClearColourDrawsNothingButKeepsItsFrame) {
    Disclosure d(false, Qt::transparent);
    // A clear triangle still takes up its 10 by 10 points, so what is laid out beside it does not
    // move.
    EXPECT_EQ(d.size(), QSize(10, 10));
    const QImage img = render(d, Qt::white, 2);
    // 10 by 10 points at 2x are 20 by 20 pixels, which is 100 * 4; every one must be exactly
    // white.
    EXPECT_EQ(countColor(img, d.rect(), Qt::white, 0), 100 * 4);
}

TEST(ActivityLight, ColoursGlowAndTips) {
    using Activity = ShareState::Activity;
    // Reading shows the same green in both looks, whereas the writing colour comes from the theme.
    const QColor green = QColor::fromRgbF(0.25f, 0.86f, 0.40f);
    for (const Theme* theme : {&Theme::phosphor(), &Theme::gsFinder()}) {
        QColor faint = theme->faint;
        // The idle light is translucent, and fainter in the Finder look: 0.35 against 0.5.
        faint.setAlphaF(theme->isPhosphor ? 0.5f : 0.35f);
        struct Case {
            Activity activity;
            QColor fill;
            const char* tip;
            bool glows;
        };
        for (const Case& c : {Case{Activity::read, green, "Card is reading", true},
                              Case{Activity::write, theme->warn, "Card is writing", true},
                              Case{Activity::none, faint, "", false}}) {
            EXPECT_EQ(ActivityLight::fill(c.activity, *theme), c.fill);
            ActivityLight light(c.activity, *theme);
            EXPECT_EQ(light.toolTip(), c.tip);
            const QImage img = render(light, Qt::white, 2);
            const QPointF centre = QRectF(light.rect()).center();
            // The blend matters for the idle fill; the opaque green comes through it unchanged.
            EXPECT_TRUE(sameColor(pixel(img, centre), over(c.fill, Qt::white)));
            // Just outside the 6-point dot.
            const QColor halo = pixel(img, centre + QPointF(3.75, 0));
            // The dot's radius is 3, so this point lies 0.75 points outside it. Colour there can
            // come from the glow alone, and an idle light must leave it white.
            EXPECT_EQ(!sameColor(halo, Qt::white), c.glows);
        }
    }
}

} // namespace
} // namespace vusk

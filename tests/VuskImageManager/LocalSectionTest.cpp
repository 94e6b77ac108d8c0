/*
 * Drives the sidebar's local section against a mirror fed by a fake catalog site and checks its
 * rows, clicks, colours, width and gear. A test publishes titles, makes the model and then builds
 * the section on that model. Clicks are real mouse events aimed at rectangles the section itself
 * reports, and their effect is read back from the model's mirror. A finished download changes the
 * set of rows, so rows and height are fetched again after it. Colour and width rules are also
 * checked through static functions, which need no shown widget.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "MirrorTestSupport.h"
#include "PaintProbe.h"
#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/sidebar/LocalSection.h"

#include <QApplication>
#include <QFontMetricsF>

#include <cmath>

namespace vusk {
namespace {

using testing::MirrorWorld;
using testing::SiteTitle;
using Kind = MirrorState::Sel::Kind;
using Sel = MirrorState::Sel;
using SideRow = MirrorState::SideRow;

// The second title alone names a host, "8", which gives the section a host row to click after the
// download.
std::vector<SiteTitle> titles() {
    return {{"Alpha Quest", "alpha.po", "G", "", true}, {"Beta Paint", "beta.po", "C", "8"}};
}

// The section is built on the world's model, so it is declared after the world and therefore
// destroyed before it.
struct SectionFixture {
    MirrorWorld world;
    std::unique_ptr<LocalSection> section;

    // Returns void because the ASSERT macros need that. Titles must be published before a job
    // runs, since the job fetches the catalog from the site.
    void open() {
        world.make();
        section = std::make_unique<LocalSection>(*world.model);
        // The height fits the rows of this moment only; a test that gains rows afterwards has to
        // resize again.
        section->resize(220, section->sizeHint().height());
        section->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(section.get()));
    }
    void click(const QRectF& rect) {
        QTest::mouseClick(section.get(), Qt::LeftButton, {}, rect.center().toPoint());
    }
};

TEST(LocalSection, BeforeTheDownloadOneRowOpensThePanel) {
    SectionFixture f;
    f.world.publish(titles());
    f.open();
    ShareModel& model = *f.world.model;
    auto rows = f.section->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].entry.label, "Download (about 2 GB)");
    EXPECT_FALSE(rows[0].selected);
    // A pick is set first so that the click has something to clear; without it the check on
    // picked() would prove nothing.
    model.setLocalPicked("alpha.po");
    f.click(rows[0].rect);
    EXPECT_EQ(model.mirror().sel(), Sel::of(Kind::all));
    EXPECT_FALSE(model.mirror().picked());
    // The earlier list is a copy from before the click, so its selected flag would be stale.
    rows = f.section->rows();
    EXPECT_TRUE(rows[0].selected);
    // A second click keeps the selection and clears the pick again.
    model.setLocalPicked("alpha.po");
    f.click(rows[0].rect);
    EXPECT_EQ(model.mirror().sel(), Sel::of(Kind::all));
    EXPECT_FALSE(model.mirror().picked());
    EXPECT_TRUE(f.section->headerHelp().contains(QString::fromStdString(MirrorState::siteHost())));
}

TEST(LocalSection, HeaderAndRowsSelectWhatTheyStandFor) {
    SectionFixture f;
    f.world.publish(titles());
    f.open();
    ShareModel& model = *f.world.model;
    ASSERT_TRUE(f.world.runJob("download"));
    // The section was sized for the single row before the download. It grows here so that the
    // lower rows lie inside it when they are clicked and painted.
    f.section->resize(220, f.section->sizeHint().height());
    const auto rows = f.section->rows();
    ASSERT_GE(rows.size(), 6u);
    // Looked up by its selection, not by index, so the test does not depend on the order of the
    // rows.
    const auto host8 = std::find_if(rows.begin(), rows.end(),
                                    [](const auto& r) { return r.entry.sel == Sel::host("8"); });
    ASSERT_NE(host8, rows.end());
    f.click(host8->rect);
    EXPECT_EQ(model.mirror().sel(), Sel::host("8"));
    model.setLocalPicked("beta.po");
    f.click(f.section->headerRect());
    EXPECT_EQ(model.mirror().sel(), Sel::of(Kind::all));
    EXPECT_FALSE(model.mirror().picked());
    EXPECT_TRUE(f.section->rows()[0].selected); // "All titles"

    // The selected row is painted on the accent.
    model.setUiTheme(UITheme::gs);
    const QImage img = testing::render(*f.section, Theme::gsFinder().panel);
    const QRectF all = f.section->rows()[0].rect;
    // The sample sits two points inside the left edge at half height, to meet the row's ground and
    // not its label.
    EXPECT_TRUE(testing::sameColor(testing::pixel(img, {all.left() + 2, all.center().y()}),
                                   Theme::gsFinder().accent));
}

// Selection overrides both colour and weight. Otherwise a count of 0 turns the newer and yours
// rows back to the plain text colour, while the added row keeps its own colour at 0. Of the
// unselected rows here, only newer with a count is bold: 3 gives warn and bold, 0 gives text and
// regular.
TEST(LocalSection, RowColoursAndWeights) {
    const Theme& gs = Theme::gsFinder();
    const Theme& ph = Theme::phosphor();
    struct Case {
        SideRow row;
        bool selected;
        QColor gsColor;
        bool bold;
    };
    const std::vector<Case> cases = {
        {{Sel::of(Kind::newer), "Newer on a2vusk", 3, "!"}, false, gs.warn, true},
        {{Sel::of(Kind::newer), "Newer on a2vusk", 0, "!"}, false, gs.text, false},
        {{Sel::of(Kind::yours), "Yours (Local)", 2, "*"}, false, gs.category, false},
        {{Sel::of(Kind::yours), "Yours (Local)", 0, "*"}, false, gs.text, false},
        {{Sel::of(Kind::added), "Added (Local)", 0, "+"}, false, gs.added, false},
        {{Sel::of(Kind::all), "Download (about 2 GB)", std::nullopt, " "}, false, gs.text, false},
        {{Sel::of(Kind::added), "Added (Local)", 4, "+"}, true, Qt::white, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.label + (c.selected ? " selected" : ""));
        EXPECT_EQ(LocalSection::rowColor(c.row, c.selected, gs), c.gsColor);
        EXPECT_EQ(LocalSection::rowBold(c.row, c.selected), c.bold);
    }
    // The last case is the selected one: its text is white in the gs look but takes the background
    // colour in phosphor.
    EXPECT_EQ(LocalSection::rowColor(cases.back().row, true, ph), ph.background);
}

TEST(LocalSection, HiddenAndUnmeasuredWithoutALibrary) {
    SectionFixture f;
    // The world's constructor stores a library folder, so the setting has to go before the model
    // is made.
    f.world.store.remove("folder");
    f.world.make();
    LocalSection section(*f.world.model);
    EXPECT_TRUE(section.isHidden());
    EXPECT_EQ(LocalSection::fitWidth(*f.world.model, Theme::phosphor()), 0);
}

// Rebuilds the expected width from font metrics. Header and row each add 38 points of fixed space,
// so the wider text decides. If the name measured 130.2 and the working text 45.5, the header
// would need 131 + 46 + 38 = 215; a label of 150.4 would need 151 + 38 = 189, and 215 would win.
TEST(LocalSection, FitWidthMeasuresTheWidestRowInEachLook) {
    SectionFixture f;
    f.world.publish(titles());
    f.world.make();
    const ShareModel& model = *f.world.model;
    for (const Theme* theme : {&Theme::phosphor(), &Theme::gsFinder()}) {
        // Before the download: the header (with "working" always counted) and the Download row.
        const double fitted = LocalSection::fitWidth(model, *theme);
        const QString name = theme->isPhosphor ? QStringLiteral("VUSK CATALOG LOCAL R/W")
                                               : QStringLiteral("Vusk Catalog Local R/W");
        const QString working =
            theme->isPhosphor ? QStringLiteral("WORKING") : QStringLiteral("working");
        const QFontMetricsF nameFm(LookFont::of(*theme, 10, true));
        const QFontMetricsF workFm(LookFont::of(*theme, 9));
        const double header = std::ceil(nameFm.horizontalAdvance(name)) + 8 + 4 +
                              std::ceil(workFm.horizontalAdvance(working)) + 4 + 14 + 8;
        const QString download = theme->isPhosphor ? QStringLiteral("DOWNLOAD (ABOUT 2 GB)")
                                                   : QStringLiteral("Download (about 2 GB)");
        // Measured in bold because a selected row is bold, so selecting it must not outgrow the
        // fitted width.
        const double row =
            std::ceil(QFontMetricsF(LookFont::of(*theme, 12, true)).horizontalAdvance(download)) +
            26 + 4 + 8;
        // Exact comparison of doubles holds here because each text width is rounded up to a whole
        // number before the sum.
        EXPECT_EQ(fitted, std::max(header, row)) << theme->isPhosphor;
    }
    EXPECT_NE(LocalSection::fitWidth(model, Theme::phosphor()),
              LocalSection::fitWidth(model, Theme::gsFinder()));
}

// The mirror header's gear is a filled gear the size of an 11-point glyph, centred in its
// 14-point box, in the look's dim colour, in both looks.
TEST(LocalSection, TheGearIsAFilledElevenPointGlyphInItsBox) {
    SectionFixture f;
    f.world.publish(titles());
    f.open();
    for (UITheme look : allUIThemes) {
        SCOPED_TRACE(rawValue(look));
        f.world.model->setUiTheme(look);
        // Lets events posted by the change of look run before the geometry is read.
        QApplication::processEvents();
        const Theme& t = Theme::of(look);
        const QRectF box = f.section->gearRect();
        EXPECT_EQ(box.size(), QSizeF(14, 14));
        EXPECT_EQ(box.right(), f.section->headerLine().right()) << "at the header's right end";
        constexpr qreal dpr = 2;
        const QImage img = testing::render(*f.section, t.panel, dpr);
        // The box is in points and the image in pixels, so at a scale of 2 the 14-point box covers
        // 28 by 28 pixels.
        const QRect pixels = QRectF(box.topLeft() * dpr, box.size() * dpr).toAlignedRect();
        QRect ink;
        int inked = 0;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                if (testing::sameColor(img.pixelColor(x, y), t.dim, 8)) {
                    ++inked;
                    // Grows the bounding box of the matching pixels; the empty rectangle it starts
                    // from adds nothing to the union.
                    ink |= QRect(x, y, 1, 1);
                }
        // As wide and as tall as the glyph, within the box, and filled, not outlined.
        EXPECT_GE(ink.width(), 10 * dpr);
        EXPECT_GE(ink.height(), 10 * dpr);
        EXPECT_LE(ink.width(), 12 * dpr);
        EXPECT_LE(ink.height(), 12 * dpr);
        // The bounding box alone would accept an outline, so the pixels are counted too: 40 square
        // points are 160 pixels at this scale.
        EXPECT_GT(inked, 40 * dpr * dpr) << "the gear's body is filled";
        // QRect's right() is the last pixel inside, hence the + 1. Ink from 20 to 41 has its
        // centre at 62 / 2 = 31 pixels, or 15.5 points.
        EXPECT_NEAR((ink.left() + ink.right() + 1) / 2.0 / dpr, box.center().x(), 1.0);
        EXPECT_NEAR((ink.top() + ink.bottom() + 1) / 2.0 / dpr, box.center().y(), 1.0);
        // Its hole shows the ground.
        EXPECT_TRUE(testing::sameColor(testing::pixel(img, box.center()), t.panel));
    }
}

} // namespace
} // namespace vusk

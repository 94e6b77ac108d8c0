/*
 * Checks how a look is written as text and read back, the order of the looks, and the colours each
 * look's set holds. The colour test walks one table of fields and compares each field in both
 * sets, so a changed colour is reported by its field's name.
 */
#include "model/Theme.h"

#include <gtest/gtest.h>

#include <vector>

namespace vusk {
namespace {

TEST(Theme, RawValuesNameTheLooks) {
    EXPECT_EQ(rawValue(UITheme::eightBit), "8bit");
    EXPECT_EQ(rawValue(UITheme::gs), "gs");

    struct Case {
        const char* raw;
        std::optional<UITheme> look;
    };
    // Reading is exact: no change of case and no trimming, so " gs" is refused. The enumerator's
    // own name, eightBit, is not the stored text either.
    const std::vector<Case> cases{
        {"8bit", UITheme::eightBit}, {"gs", UITheme::gs},        {"GS", std::nullopt},
        {"Gs", std::nullopt},        {"eightBit", std::nullopt}, {"", std::nullopt},
        {"8BIT", std::nullopt},      {" gs", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uiThemeFromRawValue(c.raw), c.look) << c.raw;
    }
}

TEST(Theme, AllLooksStartWithThePhosphorLook) {
    // Asserted, since the lines below index the list.
    ASSERT_EQ(allUIThemes.size(), 2u);
    EXPECT_EQ(allUIThemes[0], UITheme::eightBit);
    EXPECT_EQ(allUIThemes[1], UITheme::gs);
}

TEST(Theme, EachLookHasItsSet) {
    // Compares addresses: of() has to return the shared set itself, not an equal copy.
    EXPECT_EQ(&Theme::of(UITheme::eightBit), &Theme::phosphor());
    EXPECT_EQ(&Theme::of(UITheme::gs), &Theme::gsFinder());
    EXPECT_TRUE(Theme::phosphor().isPhosphor);
    EXPECT_FALSE(Theme::gsFinder().isPhosphor);
}

// Channels run from 0 to 1, as in QColor's floating-point getters.
struct Rgba {
    double r, g, b, a;
};

// The pointer to member lets one row of the table read the same colour from both sets.
struct FieldCase {
    const char* name;
    QColor Theme::*field;
    Rgba phosphor;
    Rgba gsFinder;
};

// QColor keeps 16 bits a channel, so values come back slightly off and are compared within 1e-4.
// That is still strict enough to notice 8-bit rounding: 0.045 would become 11/255 = 0.0431.
void expectColor(const QColor& c, const Rgba& want, const char* what) {
    EXPECT_NEAR(c.redF(), want.r, 1e-4) << what;
    EXPECT_NEAR(c.greenF(), want.g, 1e-4) << what;
    EXPECT_NEAR(c.blueF(), want.b, 1e-4) << what;
    EXPECT_NEAR(c.alphaF(), want.a, 1e-4) << what;
}

TEST(Theme, ColourSetsHoldTheirValues) {
    const Rgba black{0, 0, 0, 1};
    const Rgba white{1, 1, 1, 1};
    const std::vector<FieldCase> cases{
        {"background", &Theme::background, {0.045, 0.055, 0.045, 1}, {0.22, 0.36, 0.65, 1}},
        {"panel", &Theme::panel, {0.07, 0.09, 0.07, 1}, {0.93, 0.93, 0.93, 1}},
        {"panelStroke", &Theme::panelStroke, {0.10, 0.30, 0.16, 1}, black},
        {"titleBar", &Theme::titleBar, {0.07, 0.09, 0.07, 1}, {0.80, 0.80, 0.82, 1}},
        {"text", &Theme::text, {0.25, 0.86, 0.40, 1}, black},
        {"dim", &Theme::dim, {0.16, 0.52, 0.26, 1}, {0.30, 0.30, 0.33, 1}},
        {"faint", &Theme::faint, {0.10, 0.30, 0.16, 1}, {0.55, 0.55, 0.58, 1}},
        {"accent", &Theme::accent, {0.25, 0.86, 0.40, 1}, {0.10, 0.25, 0.75, 1}},
        {"warn", &Theme::warn, {0.95, 0.70, 0.16, 1}, {0.75, 0.42, 0.02, 1}},
        {"error", &Theme::error, {0.95, 0.35, 0.30, 1}, {0.75, 0.10, 0.08, 1}},
        {"chipBG", &Theme::chipBG, {0.25, 0.86, 0.40, 1}, {0.80, 0.80, 0.82, 1}},
        {"chipFG", &Theme::chipFG, {0.045, 0.055, 0.045, 1}, black},
        {"stripe", &Theme::stripe, {1, 1, 1, 0.02}, {0, 0, 0, 0.045}},
        {"titleText", &Theme::titleText, {0.25, 0.86, 0.40, 1}, white},
        {"category", &Theme::category, {1.0, 0.69, 0.0, 1}, {0.55, 0.24, 0.64, 1}},
        {"categoryFG", &Theme::categoryFG, {0.045, 0.055, 0.045, 1}, white},
        {"added", &Theme::added, {0.40, 0.85, 1.0, 1}, {0.0, 0.50, 0.47, 1}},
    };
    for (const FieldCase& c : cases) {
        expectColor(Theme::phosphor().*c.field, c.phosphor, c.name);
        expectColor(Theme::gsFinder().*c.field, c.gsFinder, c.name);
    }
}

} // namespace
} // namespace vusk

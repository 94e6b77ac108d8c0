/*
 * Supplies the colours of the two looks and converts a look to and from its stored text. Theme::of
 * picks one of two constant sets, each built on first use and kept until the program ends, so
 * callers may hold a reference or pointer to one. Switching looks means asking for the other set;
 * the colours of a set never change in place.
 */
#include "model/Theme.h"

namespace vusk {

namespace {

QColor rgb(double r, double g, double b) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
}

// An opacity of 0.02 lets 98 % of the colour underneath show through.
QColor withOpacity(Qt::GlobalColor c, double opacity) {
    QColor q(c);
    q.setAlphaF(static_cast<float>(opacity));
    return q;
}

} // namespace

std::string rawValue(UITheme look) {
    return look == UITheme::gs ? "gs" : "8bit";
}

// Compares with rawValue for each entry of allUIThemes, so both directions share one spelling;
// "GS" matches neither and gives nullopt.
std::optional<UITheme> uiThemeFromRawValue(std::string_view raw) {
    for (UITheme look : allUIThemes) {
        if (rawValue(look) == raw) {
            return look;
        }
    }
    return std::nullopt;
}

// The designated initialisers must follow the field order of Theme; a colour left out would still
// compile, as an invalid QColor.
const Theme& Theme::phosphor() {
    // One green serves text, accent, chips and titles; the background colour serves the text
    // on chips.
    static const Theme set{
        .isPhosphor = true,
        .background = rgb(0.045, 0.055, 0.045),
        .panel = rgb(0.07, 0.09, 0.07),
        .panelStroke = rgb(0.10, 0.30, 0.16),
        .titleBar = rgb(0.07, 0.09, 0.07),
        .text = rgb(0.25, 0.86, 0.40),
        .dim = rgb(0.16, 0.52, 0.26),
        .faint = rgb(0.10, 0.30, 0.16),
        .accent = rgb(0.25, 0.86, 0.40),
        .warn = rgb(0.95, 0.70, 0.16),
        .error = rgb(0.95, 0.35, 0.30),
        .chipBG = rgb(0.25, 0.86, 0.40),
        .chipFG = rgb(0.045, 0.055, 0.045),
        .stripe = withOpacity(Qt::white, 0.02),
        .titleText = rgb(0.25, 0.86, 0.40),
        .category = rgb(1.0, 0.69, 0.0),
        .categoryFG = rgb(0.045, 0.055, 0.045),
        .added = rgb(0.40, 0.85, 1.0),
    };
    return set;
}

const Theme& Theme::gsFinder() {
    static const Theme set{
        .isPhosphor = false,
        .background = rgb(0.22, 0.36, 0.65),
        .panel = rgb(0.93, 0.93, 0.93),
        .panelStroke = QColor(Qt::black),
        .titleBar = rgb(0.80, 0.80, 0.82),
        .text = QColor(Qt::black),
        .dim = rgb(0.30, 0.30, 0.33),
        .faint = rgb(0.55, 0.55, 0.58),
        .accent = rgb(0.10, 0.25, 0.75),
        .warn = rgb(0.75, 0.42, 0.02),
        .error = rgb(0.75, 0.10, 0.08),
        .chipBG = rgb(0.80, 0.80, 0.82),
        .chipFG = QColor(Qt::black),
        .stripe = withOpacity(Qt::black, 0.045),
        .titleText = QColor(Qt::white),
        .category = rgb(0.55, 0.24, 0.64),
        .categoryFG = QColor(Qt::white),
        .added = rgb(0.0, 0.50, 0.47),
    };
    return set;
}

const Theme& Theme::of(UITheme look) {
    return look == UITheme::gs ? gsFinder() : phosphor();
}

// Upper-casing can lengthen a text, as "ß" becomes "SS", so widths need measuring on the result.
QString Theme::cased(const QString& text) const {
    return isPhosphor ? text.toUpper() : text;
}

} // namespace vusk

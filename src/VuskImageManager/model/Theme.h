#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vusk {

// The look the user chose; stored under "theme" by its raw value.
enum class UITheme { eightBit, gs };

// Every look, the phosphor look first.
inline constexpr std::array<UITheme, 2> allUIThemes{UITheme::eightBit, UITheme::gs};

// "8bit" or "gs": the text stored in the settings.
std::string rawValue(UITheme look);

// The look of a stored text; only exactly "8bit" and "gs" name one.
std::optional<UITheme> uiThemeFromRawValue(std::string_view raw);

// The colour set of one look. Views name their colours by these fields and never build a Theme of
// their own: there are exactly the two constant sets below.
struct Theme {
    bool isPhosphor;
    QColor background;
    QColor panel;
    QColor panelStroke;
    QColor titleBar;
    QColor text;
    QColor dim;
    QColor faint;
    QColor accent;
    QColor warn;
    QColor error;
    QColor chipBG;
    QColor chipFG;
    QColor stripe;
    QColor titleText;
    QColor category;
    QColor categoryFG;
    QColor added;

    // The green 8-bit phosphor look.
    static const Theme& phosphor();
    // The Apple IIGS Finder look.
    static const Theme& gsFinder();
    // The set that belongs to a look: gsFinder for gs, else phosphor.
    static const Theme& of(UITheme look);

    // A text as this look writes chips, titles, tags and some labels: upper-cased in the
    // phosphor look, as it is in the IIGS look.
    QString cased(const QString& text) const;
};

} // namespace vusk

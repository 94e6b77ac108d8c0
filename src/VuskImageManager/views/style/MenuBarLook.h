#pragma once

#include <QString>

class QMenuBar;

namespace vusk {

struct Theme;

// The window's menu bar and its open menus in a look, as a panel of that look: the panel's fill
// under a line of its border, the look's text and font, the item under the pointer drawn inverse
// in the accent colour. Both looks lay the bar out alike, so that a look switch moves nothing.
namespace MenuBarLook {

// The bar's text size in points.
inline constexpr int textSize = 12;

QString styleSheet(const Theme& theme);

// Styles a bar and every menu it opens in a look; a bar already in that look is left alone.
void apply(QMenuBar* bar, const Theme& theme);

} // namespace MenuBarLook

} // namespace vusk

#pragma once

#include <QColor>
#include <QString>

class QScrollBar;

namespace vusk {

struct Theme;

// The looks' one vertical scroll bar: a thin rounded thumb on no groove, in the look's faint
// colour (phosphor) or a light black (IIGS), with no arrows. Every list of the window wears it.
namespace ScrollBarLook {

// The bar's width in points.
inline constexpr int width = 10;

QString styleSheet(const Theme& theme);

// The colour of the thumb.
QColor thumb(const Theme& theme);

// Styles a bar in a look; a bar already in that look is left alone.
void apply(QScrollBar* bar, const Theme& theme);

} // namespace ScrollBarLook

} // namespace vusk

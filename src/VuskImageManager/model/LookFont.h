#pragma once

#include <QFont>

namespace vusk {

struct Theme;

// The fonts of the two looks: DejaVu Sans Mono in the phosphor look, DejaVu Sans in the IIGS look,
// sized so that one point of the design is one logical pixel.
namespace LookFont {

QFont of(const Theme& theme, qreal size, bool bold = false);
QFont mono(qreal size, bool bold = false);
QFont sans(qreal size, bool bold = false);

} // namespace LookFont

} // namespace vusk

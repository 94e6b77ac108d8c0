#pragma once

#include <QFont>

#include <vector>

namespace vusk {

struct Theme;

// The fonts of the two looks: DejaVu Sans Mono in the phosphor look, DejaVu Sans in the IIGS look,
// sized so that one point of the design is one logical pixel.
namespace LookFont {

QFont of(const Theme& theme, qreal size, bool bold = false);
QFont mono(qreal size, bool bold = false);
QFont sans(qreal size, bool bold = false);

// A size in pixels and a weight asked of either look so far, in any thread.
struct Used {
    int pixelSize;
    bool bold;
};
std::vector<Used> used();

} // namespace LookFont

} // namespace vusk

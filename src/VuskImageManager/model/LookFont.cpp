#include "model/LookFont.h"

#include "model/Theme.h"

#include <cmath>

namespace vusk::LookFont {

namespace {

QFont make(const QString& family, qreal size, bool bold) {
    QFont f(family);
    // Pixel sizes keep the design's points independent of the screen's dots per inch; a fraction
    // (a title shrunk to fit) rounds to the nearest pixel.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    f.setBold(bold);
    f.setStyleHint(family.contains(QLatin1String("Mono")) ? QFont::Monospace : QFont::SansSerif);
    f.setKerning(true);
    return f;
}

} // namespace

QFont mono(qreal size, bool bold) {
    return make(QStringLiteral("DejaVu Sans Mono"), size, bold);
}

QFont sans(qreal size, bool bold) {
    return make(QStringLiteral("DejaVu Sans"), size, bold);
}

QFont of(const Theme& theme, qreal size, bool bold) {
    return theme.isPhosphor ? mono(size, bold) : sans(size, bold);
}

} // namespace vusk::LookFont

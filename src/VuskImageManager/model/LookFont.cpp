#include "model/LookFont.h"

#include "model/Theme.h"

#include <array>
#include <atomic>
#include <cmath>

namespace vusk::LookFont {

namespace {

// Whether a pixel size (up to the largest noted) has been asked for, plain and bold.
constexpr int largestNoted = 63;
std::array<std::atomic<bool>, 2 * (largestNoted + 1)> asked{};

QFont make(const QString& family, qreal size, bool bold) {
    QFont f(family);
    // Pixel sizes keep the design's points independent of the screen's dots per inch; a fraction
    // (a title shrunk to fit) rounds to the nearest pixel.
    const int pixels = std::max(1, static_cast<int>(std::lround(size)));
    if (pixels <= largestNoted)
        asked[static_cast<std::size_t>(2 * pixels + (bold ? 1 : 0))].store(
            true, std::memory_order_relaxed);
    f.setPixelSize(pixels);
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

std::vector<Used> used() {
    std::vector<Used> all;
    for (int pixels = 1; pixels <= largestNoted; ++pixels)
        for (const bool bold : {false, true})
            if (asked[static_cast<std::size_t>(2 * pixels + (bold ? 1 : 0))].load(
                    std::memory_order_relaxed))
                all.push_back({pixels, bold});
    return all;
}

} // namespace vusk::LookFont

/*
 * Paints the colours of one shared table as stripes from top to bottom, clipped to a block with
 * corners of radius 2. The caller picks the width; the height follows from the table, 6 stripes of
 * 3 making 18.
 */
#include "views/style/RainbowStripes.h"

#include "views/style/Shapes.h"

#include <QPainter>

namespace vusk {

const std::array<QColor, 6>& RainbowStripes::colors() {
    // Built at the first call and shared by all instances; the order is the painting order.
    static const std::array<QColor, 6> stripes{
        QColor::fromRgbF(0.38f, 0.72f, 0.28f), QColor::fromRgbF(0.99f, 0.79f, 0.20f),
        QColor::fromRgbF(0.96f, 0.55f, 0.14f), QColor::fromRgbF(0.89f, 0.24f, 0.16f),
        QColor::fromRgbF(0.58f, 0.23f, 0.58f), QColor::fromRgbF(0.19f, 0.42f, 0.79f),
    };
    return stripes;
}

RainbowStripes::RainbowStripes(int width, QWidget* parent) : QWidget(parent) {
    setFixedSize(width, stripeHeight * static_cast<int>(colors().size()));
}

void RainbowStripes::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(Shapes::rounded(rect(), 2));
    int y = 0;
    for (const QColor& c : colors()) {
        p.fillRect(QRect(0, y, width(), stripeHeight), c);
        y += stripeHeight;
    }
}

} // namespace vusk

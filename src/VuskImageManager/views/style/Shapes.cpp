#include "views/style/Shapes.h"

#include <QPainter>

namespace vusk::Shapes {

QPainterPath rounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void clippedBorder(QPainter& p, const QRectF& rect, qreal radius, qreal lineWidth,
                   const QColor& color) {
    const qreal inner = lineWidth / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, inner));
    const qreal in = inner / 2;
    p.drawPath(rounded(rect.adjusted(in, in, -in, -in), std::max<qreal>(0, radius - in)));
    p.restore();
}

QColor faded(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

} // namespace vusk::Shapes

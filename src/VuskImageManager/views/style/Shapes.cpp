/*
 * Builds paths and colours for the looks' painting code. The functions keep no state, and
 * clippedBorder() restores the painter it changes.
 */
#include "views/style/Shapes.h"

#include <QPainter>
#include <QPolygonF>

#include <cmath>

namespace vusk::Shapes {

QPainterPath rounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void clippedBorder(QPainter& p, const QRectF& rect, qreal radius, qreal lineWidth,
                   const QColor& color) {
    // Strokes just the visible inner half instead of clipping. A width of 1.5 becomes a 0.75 pen,
    // inset by 0.375 so that its outer side lies on the edge, and a radius of 1 shrinks to 0.625.
    const qreal inner = lineWidth / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, inner));
    const qreal in = inner / 2;
    p.drawPath(rounded(rect.adjusted(in, in, -in, -in), std::max<qreal>(0, radius - in)));
    p.restore();
}

QPainterPath gear(QPointF centre, qreal size) {
    constexpr int teeth = 8;
    constexpr qreal pi = 3.14159265358979323846;
    const qreal outer = size / 2;
    const qreal root = outer * 0.76;
    const qreal hole = outer * 0.34;
    // Each tooth: up its flank from the root circle, across its top, down again.
    const qreal step = 2 * pi / teeth;
    // Of the 45 degrees per tooth, the top takes 9 to each side of the centre and each flank 7.2,
    // so 12.6 remain as the gap.
    const qreal flank = step * 0.16;
    const qreal top = step * 0.2;
    QPolygonF outline;
    const auto at = [&centre](qreal r, qreal a) {
        return centre + QPointF(r * std::cos(a), r * std::sin(a));
    };
    for (int i = 0; i < teeth; ++i) {
        // Starts at -90 degrees, which points up as y grows downwards.
        const qreal a = -pi / 2 + i * step;
        outline << at(root, a - top - flank) << at(outer, a - top) << at(outer, a + top)
                << at(root, a + top + flank);
    }
    outline << outline.front();
    QPainterPath path;
    // Under this rule the ellipse inside the outline becomes a hole.
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(outline);
    path.addEllipse(centre, hole, hole);
    return path;
}

QColor faded(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

} // namespace vusk::Shapes

#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace vusk {

// Drawing steps that the looks' frames share.
namespace Shapes {

QPainterPath rounded(const QRectF& rect, qreal radius);

// A border stroked on the rounded rectangle's edge and clipped to it: only the inner half of the
// line's width shows.
void clippedBorder(QPainter& p, const QRectF& rect, qreal radius, qreal lineWidth,
                   const QColor& color);

// A filled gear with eight teeth and a round hole, as wide as a glyph of a font size (in points)
// and centred on a point; filled with the odd-even rule.
QPainterPath gear(QPointF centre, qreal size);

// A colour with its opacity multiplied.
QColor faded(QColor color, qreal opacity);

} // namespace Shapes

} // namespace vusk

/*
 * Draws translucent dark lines over a rectangle, either as a widget of its own or through the
 * static paint(), which PanelStyle's overlay calls.
 */
#include "views/style/Scanlines.h"

#include <QPainter>

namespace vusk {

Scanlines::Scanlines(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void Scanlines::paint(QPainter& p, const QRectF& rect) {
    QColor line(Qt::black);
    line.setAlphaF(0.22f);
    // A height of 7 gets lines at 0, 3 and 6.
    for (qreal y = 0; y < rect.height(); y += 3) {
        p.fillRect(QRectF(rect.left(), rect.top() + y, rect.width(), 1), line);
    }
}

void Scanlines::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect());
}

} // namespace vusk

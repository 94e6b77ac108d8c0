#include "views/style/FolderGlyph.h"

#include "model/Theme.h"
#include "views/style/Shapes.h"

#include <QPainter>

namespace vusk {

FolderGlyph::FolderGlyph(const Theme& theme, bool open, QWidget* parent)
    : QWidget(parent), theme_(&theme), open_(open) {
    // Room for the body's 1.5 points below the box: a widget paints only inside itself.
    setFixedSize(boxWidth, boxHeight + 2);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FolderGlyph::setLook(const Theme& theme, bool open) {
    theme_ = &theme;
    open_ = open;
    update();
}

void FolderGlyph::paint(QPainter& p, QPointF topLeft, const Theme& theme, bool open) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = theme.isPhosphor ? theme.dim : QColor(Qt::black);
    // The 13 x 9 stack is centred in the box; the body lies 3 points down in it.
    const QRectF body(topLeft.x() + 0.5, topLeft.y() + 4.5, 13, 9);
    const QPainterPath shape = Shapes::rounded(body, 1);
    if (!theme.isPhosphor) {
        p.fillPath(shape, open ? QColor(Qt::white) : theme.chipBG);
    }
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.fillRect(QRectF(topLeft.x() + 1.5, topLeft.y() + 3.0, 6, 1.5), ink);
    p.restore();
}

void FolderGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QPointF(0, 0), *theme_, open_);
}

} // namespace vusk

#include "views/style/Disclosure.h"

#include <QPainter>
#include <QPainterPath>

namespace vusk {

Disclosure::Disclosure(bool open, const QColor& color, QWidget* parent)
    : QWidget(parent), open_(open), color_(color), angle_(open ? 90 : 0) {
    setFixedSize(10, 10);
    turn_.setDuration(120);
    turn_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toReal();
        update();
    });
}

void Disclosure::setOpen(bool open) {
    if (open == open_) {
        return;
    }
    open_ = open;
    turn_.stop();
    // Nobody sees a triangle that is not on screen turn: it takes its new state at once, so that
    // a window or a picture made in the closed state shows it closed from the start.
    if (!isVisible()) {
        angle_ = open ? 90 : 0;
        update();
        return;
    }
    turn_.setStartValue(angle_);
    turn_.setEndValue(open ? 90.0 : 0.0);
    turn_.start();
}

void Disclosure::setColor(const QColor& color) {
    color_ = color;
    update();
}

void Disclosure::paint(QPainter& p, const QRectF& rect, qreal angle, const QColor& color) {
    if (color.alpha() == 0) {
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(rect.center());
    p.rotate(angle);
    p.translate(-rect.width() / 2, -rect.height() / 2);
    QPainterPath path;
    path.moveTo(2, 1);
    path.lineTo(8, 5);
    path.lineTo(2, 9);
    path.closeSubpath();
    p.fillPath(path, color);
    p.restore();
}

void Disclosure::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), angle_, color_);
}

} // namespace vusk

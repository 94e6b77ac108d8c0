/*
 * Leaves the label and the enabled and pressed states to QAbstractButton and both measuring and
 * drawing to the style object, so the size asked for and the picture come from the same style and
 * text.
 */
#include "views/style/A2Button.h"

#include <QPainter>

#include <cmath>

namespace vusk {

A2Button::A2Button(const QString& label, A2ButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(std::move(style)) {
    setText(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
}

void A2Button::setButtonStyle(A2ButtonStyle style) {
    style_ = std::move(style);
    // Another style may need a different size for the same label, so a repaint alone would not do.
    updateGeometry();
    update();
}

QSize A2Button::sizeHint() const {
    const QSizeF s = style_.sizeFor(text());
    return {static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height()))};
}

QSize A2Button::minimumSizeHint() const {
    return sizeHint();
}

void A2Button::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!isEnabled())
        p.setOpacity(disabledOpacity);
    style_.paint(p, rect(), text(), isDown());
}

} // namespace vusk

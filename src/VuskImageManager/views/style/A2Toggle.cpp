/*
 * Joins A2ToggleStyle to a checkable QAbstractButton: the base class keeps the label and the
 * checked state, and the style measures and draws them.
 */
#include "views/style/A2Toggle.h"

#include <QPainter>

#include <cmath>

namespace vusk {

A2Toggle::A2Toggle(const QString& label, A2ToggleStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
    setText(label);
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void A2Toggle::setToggleStyle(A2ToggleStyle style) {
    style_ = style;
    // The size hint comes from the style, so the layout must ask for it again.
    updateGeometry();
    update();
}

QSize A2Toggle::sizeHint() const {
    const QSizeF s = style_.sizeFor(text());
    // Rounded up, so that a width of 61.2 becomes 62 and the label keeps its last fraction.
    return {static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height()))};
}

QSize A2Toggle::minimumSizeHint() const {
    return sizeHint();
}

void A2Toggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!isEnabled())
        p.setOpacity(disabledOpacity);
    style_.paint(p, rect(), text(), isChecked());
}

} // namespace vusk

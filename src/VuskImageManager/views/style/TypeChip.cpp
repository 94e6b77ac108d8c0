/*
 * Picks a fill and a text colour from the theme and the dimmed flag and leaves measuring and
 * drawing to InverseChip. The static functions do the work, so a view can paint a chip without
 * creating a widget; the widget merely feeds them its stored letter, theme and flag. The theme is
 * held by pointer and must outlive the chip.
 */
#include "views/style/TypeChip.h"

#include "model/Theme.h"
#include "views/style/InverseChip.h"
#include "views/style/Shapes.h"

#include <QPainter>

#include <cmath>

namespace vusk {

TypeChip::TypeChip(const QString& letter, const Theme& theme, bool dimmed, QWidget* parent)
    : QWidget(parent), letter_(letter), theme_(&theme), dimmed_(dimmed) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TypeChip::setTheme(const Theme& theme) {
    theme_ = &theme;
    // The chip's size depends on the theme, so the layout has to ask again.
    updateGeometry();
    update();
}

QSize TypeChip::sizeHint() const {
    const QSizeF s = sizeFor(letter_, *theme_);
    // Rounded up, so the chip is not cut by a fraction of a point.
    return {static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height()))};
}

QColor TypeChip::fill(const Theme& theme, bool dimmed) {
    if (theme.isPhosphor) {
        return dimmed ? theme.faint : theme.chipBG;
    }
    // faded() multiplies the opacity the colour already has, so an opaque dim colour ends at 0.5.
    return dimmed ? Shapes::faded(theme.dim, 0.5) : theme.accent;
}

QColor TypeChip::textColor(const Theme& theme, bool dimmed) {
    if (theme.isPhosphor) {
        return dimmed ? theme.background : theme.chipFG;
    }
    return dimmed ? Shapes::faded(Qt::white, 0.6) : QColor(Qt::white);
}

QSizeF TypeChip::sizeFor(const QString& letter, const Theme& theme) {
    return InverseChip::sizeFor(letter, theme);
}

void TypeChip::paint(QPainter& p, const QRectF& rect, const QString& letter, const Theme& theme,
                     bool dimmed) {
    InverseChip::paint(p, rect, letter, theme, fill(theme, dimmed), textColor(theme, dimmed));
}

void TypeChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), letter_, *theme_, dimmed_);
}

} // namespace vusk

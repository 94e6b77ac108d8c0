/*
 * Draws a small chip with a fixed mark and tracks two things about it: whether it is on, which its
 * user sets, and whether the pointer is over it, which the enter and leave events set. Both feed
 * opacityFor, which the widget's opacity() and the static paint share. The button is not made
 * checkable, so a click leaves on_ as it was.
 */
#include "views/style/CategoryBadge.h"

#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/Shapes.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace vusk {

namespace {

const QString mark = QStringLiteral("][");
constexpr qreal padH = 3;
constexpr qreal padV = 1;
constexpr qreal radius = 2;

// Hovering dims a filled chip and brightens an outlined one.
qreal opacityFor(bool on, bool hot) {
    if (on) {
        return hot ? 0.75 : 1.0;
    }
    return hot ? 1.0 : 0.6;
}

} // namespace

CategoryBadge::CategoryBadge(const Theme& theme, bool on, QWidget* parent)
    : QAbstractButton(parent), theme_(&theme), on_(on) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A click or the Tab key does not take the keyboard focus away from where it is.
    setFocusPolicy(Qt::NoFocus);
    updateToolTip();
}

void CategoryBadge::setTheme(const Theme& theme) {
    theme_ = &theme;
    // The chip is measured in the look's font, so a new theme can change its size.
    updateGeometry();
    update();
}

void CategoryBadge::setOn(bool on) {
    on_ = on;
    updateToolTip();
    update();
}

qreal CategoryBadge::opacity() const {
    return opacityFor(on_, hot_);
}

QSizeF CategoryBadge::chipSize(const Theme& theme) {
    const QFontMetricsF fm(LookFont::of(theme, 8, true));
    // Rounded up to whole points here, so that toSize() in sizeHint has no fraction to round away.
    return {std::ceil(fm.horizontalAdvance(mark) + 2 * padH), std::ceil(fm.height() + 2 * padV)};
}

QSize CategoryBadge::sizeHint() const {
    return chipSize(*theme_).toSize();
}

qreal CategoryBadge::baseline() const {
    const QFontMetricsF fm(LookFont::of(*theme_, 8, true));
    // Follows the centring in paint: the padding, then half the height left over, then the ascent.
    // With a font 10.4 high and an ascent of 8, the chip is 13 high and the baseline lies at 1 +
    // 0.3 + 8 = 9.3.
    return padV + (sizeHint().height() - 2 * padV - fm.height()) / 2 + fm.ascent();
}

QSize CategoryBadge::minimumSizeHint() const {
    return sizeHint();
}

void CategoryBadge::updateToolTip() {
    setToolTip(on_ ? QStringLiteral("On the Apple II as a category. Click to take it off.")
                   : QStringLiteral("Click to list this folder on the Apple II as a category."));
}

void CategoryBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), *theme_, on_, hot_);
}

void CategoryBadge::paint(QPainter& p, const QRectF& r, const Theme& theme, bool on, bool hot) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Multiplied, so that a fade already set on the painter stays in force.
    p.setOpacity(p.opacity() * opacityFor(on, hot));
    if (on) {
        p.fillPath(Shapes::rounded(r, radius), theme.category);
    }
    p.setFont(LookFont::of(theme, 8, true));
    // The mark must stand out from the filled chip when on; when off it takes the outline's
    // colour.
    p.setPen(on ? theme.categoryFG : theme.category);
    p.drawText(r.adjusted(padH, padV, -padH, -padV), Qt::AlignCenter | Qt::TextSingleLine, mark);
    // The outline lies just inside the chip's rectangle, which is all the widget may paint.
    p.setPen(QPen(theme.category, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(Shapes::rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    p.restore();
}

void CategoryBadge::enterEvent(QEnterEvent* event) {
    hot_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CategoryBadge::leaveEvent(QEvent* event) {
    hot_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace vusk

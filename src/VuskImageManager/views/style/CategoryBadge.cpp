#include "views/style/CategoryBadge.h"

#include "model/Theme.h"
#include "views/style/LookFont.h"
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

} // namespace

CategoryBadge::CategoryBadge(const Theme& theme, bool on, QWidget* parent)
    : QAbstractButton(parent), theme_(&theme), on_(on) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    updateToolTip();
}

void CategoryBadge::setTheme(const Theme& theme) {
    theme_ = &theme;
    updateGeometry();
    update();
}

void CategoryBadge::setOn(bool on) {
    on_ = on;
    updateToolTip();
    update();
}

qreal CategoryBadge::opacity() const {
    if (on_) {
        return hot_ ? 0.75 : 1.0;
    }
    return hot_ ? 1.0 : 0.6;
}

QSize CategoryBadge::sizeHint() const {
    const QFontMetricsF fm(LookFont::of(*theme_, 8, true));
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(mark) + 2 * padH)),
            static_cast<int>(std::ceil(fm.height() + 2 * padV))};
}

qreal CategoryBadge::baseline() const {
    const QFontMetricsF fm(LookFont::of(*theme_, 8, true));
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
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity());
    const QRectF r = rect();
    if (on_) {
        p.fillPath(Shapes::rounded(r, radius), theme_->category);
    }
    p.setFont(LookFont::of(*theme_, 8, true));
    p.setPen(on_ ? theme_->categoryFG : theme_->category);
    p.drawText(r.adjusted(padH, padV, -padH, -padV), Qt::AlignCenter | Qt::TextSingleLine, mark);
    // The outline lies just inside the chip's rectangle, which is all the widget may paint.
    p.setPen(QPen(theme_->category, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(Shapes::rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), radius));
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

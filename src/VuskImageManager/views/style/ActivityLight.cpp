/*
 * Shows a share's activity as a coloured dot with a halo and a matching tooltip. The widget keeps
 * the activity and a pointer to the theme, which must outlive it or be replaced through setTheme.
 * The drawing itself is static and takes its whole state as arguments, so it also works on another
 * painter without a widget.
 */
#include "views/style/ActivityLight.h"

#include "model/Theme.h"
#include "views/style/Shapes.h"

#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace vusk {

ActivityLight::ActivityLight(ShareState::Activity activity, const Theme& theme, QWidget* parent)
    : QWidget(parent), activity_(activity), theme_(&theme) {
    // The glow counts on both sides: 6 + 2 * 3 = 12 points square.
    const int side = static_cast<int>(std::ceil(diameter + 2 * glow));
    setFixedSize(side, side);
    setToolTip(tipFor(activity_));
}

void ActivityLight::setActivity(ShareState::Activity activity) {
    activity_ = activity;
    // The tooltip is stored text, so it has to be renewed with each change of activity.
    setToolTip(tipFor(activity_));
    update();
}

void ActivityLight::setTheme(const Theme& theme) {
    theme_ = &theme;
    update();
}

QColor ActivityLight::fill(ShareState::Activity activity, const Theme& theme) {
    switch (activity) {
    case ShareState::Activity::write:
        return theme.warn;
    case ShareState::Activity::read:
        // The same green in both looks.
        return QColor::fromRgbF(0.25f, 0.86f, 0.40f);
    case ShareState::Activity::none:
        break;
    }
    // Outside the switch, so an activity without a colour of its own also ends up with the faint
    // dot.
    return Shapes::faded(theme.faint, theme.isPhosphor ? 0.5 : 0.35);
}

QString ActivityLight::tipFor(ShareState::Activity activity) {
    switch (activity) {
    case ShareState::Activity::read:
        return QStringLiteral("Card is reading");
    case ShareState::Activity::write:
        return QStringLiteral("Card is writing");
    case ShareState::Activity::none:
        break;
    }
    return {};
}

void ActivityLight::paint(QPainter& p, QPointF centre, ShareState::Activity activity,
                          const Theme& theme) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor color = fill(activity, theme);
    const qreal r = diameter / 2;
    if (activity != ShareState::Activity::none) {
        QRadialGradient halo(centre, r + glow);
        // The radius of the dot is 3 and that of the halo 6, so the fade starts at 0.5, the dot's
        // edge, and reaches nothing at the rim.
        halo.setColorAt(r / (r + glow), Shapes::faded(color, 0.8));
        halo.setColorAt(1, Shapes::faded(color, 0));
        p.setBrush(halo);
        p.drawEllipse(centre, r + glow, r + glow);
    }
    p.setBrush(color);
    p.drawEllipse(centre, r, r);
    p.restore();
}

void ActivityLight::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Converted to QRectF first: the centre of a 12-point QRect is the whole number 5, that of the
    // QRectF is 6, the true middle.
    paint(p, QRectF(rect()).center(), activity_, *theme_);
}

} // namespace vusk

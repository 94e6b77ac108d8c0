/*
 * Draws a switch with one segment per look and turns a click into a change of the model's look.
 * Painting, hit testing and the size hint all rest on segmentSize, so they agree only while it
 * measures in the font that paintEvent draws with. A press just remembers its segment; the release
 * compares and calls the model, whose look notice then brings a new layout and a repaint.
 */
#include "views/title/LookToggle.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/style/Shapes.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace vusk {

namespace {

constexpr qreal padH = 8;
constexpr qreal padV = 3;
constexpr qreal radius = 3;

} // namespace

LookToggle::LookToggle(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Switch the look: 8-bit phosphor or IIGS Finder"));
    // The look decides the font and so the widths: the layout must ask for the size again, a
    // repaint alone would keep the old one.
    model_.onChange(ShareModel::Aspect::look, this, [this] {
        updateGeometry();
        update();
    });
}

QString LookToggle::label(UITheme look) {
    return look == UITheme::gs ? QStringLiteral("IIGS") : QStringLiteral("8-BIT");
}

// Rounded up so that no part of a pixel is lost: text 30.2 wide gives 30.2 + 16 = 46.2, hence 47.
QSize LookToggle::segmentSize(UITheme look) const {
    const QFontMetricsF fm(LookFont::of(Theme::of(model_.uiTheme()), 10, true));
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(label(look)) + 2 * padH)),
            static_cast<int>(std::ceil(fm.height() + 2 * padV))};
}

// The widths of the segments before this one add up to its left edge. A look outside allUIThemes
// gets an empty rectangle, which contains no point.
QRect LookToggle::segmentRect(UITheme look) const {
    int x = 0;
    for (UITheme each : allUIThemes) {
        const QSize s = segmentSize(each);
        if (each == look) {
            return {QPoint(x, 0), s};
        }
        x += s.width();
    }
    return {};
}

QSize LookToggle::sizeHint() const {
    QSize total;
    for (UITheme each : allUIThemes) {
        const QSize s = segmentSize(each);
        total = QSize(total.width() + s.width(), std::max(total.height(), s.height()));
    }
    return total;
}

QSize LookToggle::minimumSizeHint() const {
    return sizeHint();
}

std::optional<UITheme> LookToggle::segmentAt(QPoint pos) const {
    for (UITheme each : allUIThemes) {
        if (segmentRect(each).contains(pos)) {
            return each;
        }
    }
    return std::nullopt;
}

void LookToggle::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::of(model_.uiTheme());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF whole(QPointF(), sizeHint());
    const QPainterPath outline = Shapes::rounded(whole, radius);
    // The segments are filled as plain rectangles; the clip gives the outer corners their
    // rounding.
    p.setClipPath(outline);
    p.setFont(LookFont::of(theme, 10, true));
    for (UITheme each : allUIThemes) {
        const bool current = each == model_.uiTheme();
        QColor fill, ink;
        if (current) {
            fill = theme.accent;
            ink = theme.isPhosphor ? theme.background : QColor(Qt::white);
        } else {
            fill = theme.isPhosphor ? theme.background : QColor(Qt::white);
            ink = theme.isPhosphor ? theme.dim : QColor(Qt::black);
        }
        const QRect r = segmentRect(each);
        p.fillRect(r, fill);
        p.setPen(ink);
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, label(each));
    }
    p.setClipping(false);
    Shapes::clippedBorder(p, whole, radius, 2, theme.isPhosphor ? theme.dim : QColor(Qt::black));
}

void LookToggle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = segmentAt(event->position().toPoint());
    }
}

void LookToggle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const std::optional<UITheme> hit = segmentAt(event->position().toPoint());
    // Copied and cleared before the model is called, so a press never outlives its release.
    // Released over another segment, or outside, it changes nothing.
    const std::optional<UITheme> pressed = pressed_;
    pressed_.reset();
    if (hit && hit == pressed) {
        model_.setUiTheme(*hit);
    }
}

} // namespace vusk

/*
 * Draws a short text on a rounded, filled chip and reports the chip's size and text baseline for
 * layouts. Measuring and painting both go through shownText and the same bold font, so the size
 * fits the text as it is drawn. The colours are optional overrides: where one is absent, the
 * theme's chip colour is looked up at paint time and so follows setTheme.
 */
#include "views/style/InverseChip.h"

#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/Shapes.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace vusk {

namespace {

constexpr qreal padH = 5;
constexpr qreal padV = 1;
constexpr qreal radius = 2;

} // namespace

InverseChip::InverseChip(const QString& text, const Theme& theme, QWidget* parent)
    : QWidget(parent), text_(text), theme_(&theme) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void InverseChip::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}

void InverseChip::setTheme(const Theme& theme) {
    theme_ = &theme;
    updateGeometry();
    update();
}

// Passing nullopt gives a colour back to the theme. Colours do not affect the size, so a repaint
// is enough.
void InverseChip::setColors(std::optional<QColor> color, std::optional<QColor> fg) {
    color_ = std::move(color);
    fg_ = std::move(fg);
    update();
}

QSize InverseChip::sizeHint() const {
    const QSizeF s = sizeFor(text_, *theme_);
    // Rounded up, so that the layout does not give the text less than it measures.
    return {static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height()))};
}

QSize InverseChip::minimumSizeHint() const {
    return sizeHint();
}

qreal InverseChip::baseline() const {
    const QFontMetricsF fm(LookFont::of(*theme_, 11, true));
    // sizeHint rounds the height up and the text is centred in it, so half the surplus comes
    // before the ascent. A font 14.5 high makes the chip 17 high, and the surplus of 17 - 2 - 14.5
    // = 0.5 adds 0.25.
    return padV + (sizeHint().height() - 2 * padV - fm.height()) / 2 + fm.ascent();
}

QString InverseChip::shownText(const QString& text, const Theme& theme) {
    return theme.cased(text);
}

QSizeF InverseChip::sizeFor(const QString& text, const Theme& theme) {
    const QFontMetricsF fm(LookFont::of(theme, 11, true));
    // Measures the cased text, since its width can differ from that of the text as given. A text
    // 30 wide and 14 high makes a chip of 40 x 16.
    return {fm.horizontalAdvance(shownText(text, theme)) + 2 * padH, fm.height() + 2 * padV};
}

void InverseChip::paint(QPainter& p, const QRectF& rect, const QString& text, const Theme& theme,
                        const std::optional<QColor>& color, const std::optional<QColor>& fg) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Shapes::rounded(rect, radius), color.value_or(theme.chipBG));
    p.setFont(LookFont::of(theme, 11, true));
    p.setPen(fg.value_or(theme.chipFG));
    p.drawText(rect.adjusted(padH, padV, -padH, -padV), Qt::AlignCenter | Qt::TextSingleLine,
               shownText(text, theme));
    if (!theme.isPhosphor) {
        // Drawn after the fill, which would otherwise cover it.
        Shapes::clippedBorder(p, rect, radius, 1, Qt::black);
    }
    p.restore();
}

void InverseChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), text_, *theme_, color_, fg_);
}

} // namespace vusk

/*
 * Derives a button's font, colours, padding and frame from the theme and the prominent flag, and
 * draws the button from them. sizeFor and paint share font() and padding(), so a rectangle of the
 * size sizeFor gives has exactly the label's room inside the padding. The style holds just a
 * pointer to the theme, which must outlive it.
 */
#include "views/style/A2ButtonStyle.h"

#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/Shapes.h"

#include <QFontMetricsF>
#include <QPainter>

namespace vusk {

QColor A2ButtonStyle::tint() const {
    return color.value_or(theme->accent);
}

QFont A2ButtonStyle::font() const {
    return LookFont::of(*theme, prominent ? 12 : 11, true);
}

QMarginsF A2ButtonStyle::padding() const {
    return prominent ? QMarginsF(14, 6, 14, 6) : QMarginsF(8, 3, 8, 3);
}

qreal A2ButtonStyle::cornerRadius() const {
    return theme->isPhosphor ? 3 : 5;
}

QColor A2ButtonStyle::labelColor() const {
    if (theme->isPhosphor) {
        return prominent ? theme->background : tint();
    }
    return prominent ? QColor(Qt::white) : QColor(Qt::black);
}

QColor A2ButtonStyle::fill() const {
    if (prominent) {
        return tint();
    }
    return theme->isPhosphor ? theme->background : QColor(Qt::white);
}

QColor A2ButtonStyle::borderColor() const {
    return theme->isPhosphor ? tint() : QColor(Qt::black);
}

qreal A2ButtonStyle::borderWidth() const {
    // The && binds before the ?:, so 2 goes to a prominent button outside the phosphor look and 1
    // to the others.
    return !theme->isPhosphor && prominent ? 2 : 1;
}

QSizeF A2ButtonStyle::sizeFor(const QString& label) const {
    const QFontMetricsF fm(font());
    const QMarginsF pad = padding();
    // A prominent label measuring 40 x 15 gives 68 x 27: 14 + 40 + 14 by 6 + 15 + 6.
    return {fm.horizontalAdvance(label) + pad.left() + pad.right(),
            fm.height() + pad.top() + pad.bottom()};
}

void A2ButtonStyle::paint(QPainter& p, const QRectF& rect, const QString& label,
                          bool pressed) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Multiplied into the painter's own opacity, so a caller's fade of 0.4 becomes 0.24 while
    // pressed.
    p.setOpacity(p.opacity() * (pressed ? 0.6 : 1.0));
    const qreal radius = cornerRadius();
    p.fillPath(Shapes::rounded(rect, radius), fill());
    p.setFont(font());
    p.setPen(labelColor());
    p.drawText(rect.marginsRemoved(padding()), Qt::AlignCenter | Qt::TextSingleLine, label);
    Shapes::clippedBorder(p, rect, radius, borderWidth(), borderColor());
    p.restore();
}

} // namespace vusk

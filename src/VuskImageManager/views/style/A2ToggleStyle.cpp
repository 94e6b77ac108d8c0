/*
 * Measures and draws a check mark with its label, in one of two forms chosen by the theme: text in
 * the phosphor look, a drawn box otherwise. markSize is the common ground of sizeFor and paint, so
 * the label starts where the measured width expects it.
 */
#include "views/style/A2ToggleStyle.h"

#include "model/LookFont.h"
#include "model/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

namespace vusk {

namespace {

QFont markFont() {
    return LookFont::mono(12, true);
}

QString markText(bool on) {
    return on ? QStringLiteral("[X]") : QStringLiteral("[ ]");
}

} // namespace

QSizeF A2ToggleStyle::markSize() const {
    if (!theme->isPhosphor) {
        return {boxSize, boxSize};
    }
    // Both marks are three cells of the monospaced font, so the label never moves.
    const QFontMetricsF fm(markFont());
    return {fm.horizontalAdvance(markText(true)), fm.height()};
}

QSizeF A2ToggleStyle::sizeFor(const QString& label) const {
    const QFontMetricsF fm(LookFont::of(*theme, 11));
    const QSizeF mark = markSize();
    // With the 12-point box and a label 40 wide this is 12 + 5 + 40 = 57; the taller of mark and
    // label sets the height.
    return {mark.width() + spacing + fm.horizontalAdvance(label),
            std::max(mark.height(), fm.height())};
}

void A2ToggleStyle::paint(QPainter& p, const QRectF& rect, const QString& label, bool on) const {
    p.save();
    const QSizeF mark = markSize();
    const QRectF markRect(rect.left(), rect.center().y() - mark.height() / 2, mark.width(),
                          mark.height());
    if (theme->isPhosphor) {
        p.setFont(markFont());
        p.setPen(on ? theme->accent : theme->dim);
        p.drawText(markRect, Qt::AlignCenter | Qt::TextSingleLine, markText(on));
    } else {
        p.setRenderHint(QPainter::Antialiasing);
        const qreal border = 1.2;
        p.fillRect(markRect, Qt::white);
        p.setPen(QPen(Qt::black, border));
        p.setBrush(Qt::NoBrush);
        // A pen straddles its path, so the path is moved in by half the border: 10.8 wide plus 0.6
        // on each side fills the 12-point box and no more.
        p.drawRect(markRect.adjusted(border / 2, border / 2, -border / 2, -border / 2));
        if (on) {
            p.setFont(LookFont::sans(10, true));
            // Drawn with the box's black pen, which is still set.
            p.drawText(markRect, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("X"));
        }
    }
    // The label gets what the mark and the gap leave: in a row 100 wide with the 12-point box it
    // starts at 17 and is 83 wide.
    const QRectF labelRect(markRect.right() + spacing, rect.top(),
                           rect.right() - markRect.right() - spacing, rect.height());
    p.setFont(LookFont::of(*theme, 11));
    p.setPen(theme->isPhosphor ? theme->dim : theme->text);
    p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    p.restore();
}

} // namespace vusk

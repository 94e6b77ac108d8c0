/*
 * Paints a title bar in layers: background, stripes, a cleared patch with the title, then the
 * bottom line. The order matters, as each layer covers part of the ones before it. The setters
 * only ask for a repaint, because the height is fixed and the width comes from the layout.
 */
#include "views/style/GSTitleBar.h"

#include "model/LookFont.h"
#include "model/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace vusk {

GSTitleBar::GSTitleBar(const QString& title, const Theme& theme, QWidget* parent)
    : QWidget(parent), title_(title), theme_(&theme) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GSTitleBar::setTitle(const QString& title) {
    title_ = title;
    update();
}

void GSTitleBar::setTheme(const Theme& theme) {
    theme_ = &theme;
    update();
}

void GSTitleBar::paint(QPainter& p, const QRectF& rect, const QString& title, const Theme& theme) {
    p.save();
    p.fillRect(rect, theme.titleBar);

    // Five lines spread evenly: six equal gaps share the 13 points the lines leave.
    constexpr int lines = 5;
    const qreal gap = (rect.height() - lines) / (lines + 1);
    QColor stripe(Qt::black);
    stripe.setAlphaF(0.45f);
    for (int i = 0; i < lines; ++i) {
        // Rounding keeps each stripe on a whole point of the bar. At a height of 18 the gap is 13
        // / 6, about 2.17, so the first stripe lies at 2 and the last at 10.83 + 4, rounded to 15.
        const qreal y = rect.top() + std::round(gap * (i + 1) + i);
        p.fillRect(QRectF(rect.left() + 6, y, rect.width() - 12, 1), stripe);
    }

    // The blanks around the title keep the stripes off the text.
    const QFont font = LookFont::of(theme, 12, true);
    const QFontMetricsF fm(font);
    // A title too long for the bar is cut at its end with an ellipsis, so the patch is not wider
    // than the bar.
    const QString shown =
        fm.elidedText(QLatin1Char(' ') + title + QLatin1Char(' '), Qt::ElideRight, rect.width());
    const qreal w = fm.horizontalAdvance(shown);
    const QRectF textRect(rect.center().x() - w / 2, rect.top(), w, rect.height());
    // Wipes the stripes behind the title over the bar's full height.
    p.fillRect(textRect, theme.titleBar);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);

    // Comes last, since the title's patch reaches the bottom edge and would leave a gap in this
    // line.
    p.fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), Qt::black);
    p.restore();
}

void GSTitleBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), title_, *theme_);
}

} // namespace vusk

/*
 * Fits one line of text into whatever width the widget currently has. The setters store the full
 * text, font, elide mode and limits, and those that affect the fit run refit(), as every resize
 * does. refit() starts from the stored originals and hands QLabel only the shortened result, while
 * the size hints measure the full text, so a cut text can grow back.
 */
#include "views/style/LineText.h"

#include <QFontMetricsF>

#include <cmath>

namespace vusk {

LineText::LineText(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LineText::setFullText(const QString& text) {
    if (text == full_) {
        return;
    }
    full_ = text;
    updateGeometry();
    refit();
}

void LineText::setLook(const QFont& font, const QColor& color) {
    font_ = font;
    color_ = color;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    setPalette(pal);
    updateGeometry();
    refit();
}

void LineText::setElide(Qt::TextElideMode mode) {
    elide_ = mode;
    refit();
}

void LineText::setMinimumScale(qreal scale) {
    minimumScale_ = scale;
    refit();
}

void LineText::setMinimumTextWidth(int width) {
    if (width == minimumWidth_) {
        return;
    }
    minimumWidth_ = width;
    updateGeometry();
}

QSize LineText::sizeHint() const {
    const QFontMetricsF fm(font_);
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(full_))),
            static_cast<int>(std::ceil(fm.height()))};
}

QSize LineText::minimumSizeHint() const {
    const QSize natural = sizeHint();
    // The minimum never exceeds the natural width, so a short text is not padded out.
    return {minimumWidth_ > 0 ? std::min(minimumWidth_, natural.width()) : natural.width(),
            natural.height()};
}

void LineText::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void LineText::refit() {
    QFont f = font_;
    const int room = width();
    // A font set in points reports a pixel size of -1 and is not shrunk, only elided.
    if (minimumScale_ < 1 && f.pixelSize() > 0) {
        // Rounded up, so the scale is never undercut: 15 px at 0.75 gives 11.25, so 12 px is the
        // smallest.
        const int smallest = static_cast<int>(std::ceil(font_.pixelSize() * minimumScale_));
        while (f.pixelSize() > smallest && QFontMetricsF(f).horizontalAdvance(full_) > room) {
            f.setPixelSize(f.pixelSize() - 1);
        }
    }
    QLabel::setFont(f);
    const QString shown = QFontMetricsF(f).elidedText(full_, elide_, room);
    if (shown != text()) {
        QLabel::setText(shown);
    }
}

} // namespace vusk

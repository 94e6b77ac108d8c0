/*
 * Draws the prompt character and, beside it, a block that a timer switches on and off. The timer
 * flips on_ and asks for a repaint; showing and hiding the widget start and stop it. Size hint,
 * block position and painting all take the character's width from promptWidth(), so they agree in
 * either theme. The theme is kept by pointer and must outlive the widget.
 */
#include "views/style/PromptCursor.h"

#include "model/LookFont.h"
#include "model/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace vusk {

namespace {

const QString prompt = QStringLiteral("]");

QFont promptFont(const Theme& theme) {
    return LookFont::of(theme, 20, true);
}

int promptWidth(const Theme& theme) {
    return static_cast<int>(std::ceil(QFontMetricsF(promptFont(theme)).horizontalAdvance(prompt)));
}

} // namespace

PromptCursor::PromptCursor(const Theme& theme, QWidget* parent) : QWidget(parent), theme_(&theme) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    blink_.setInterval(blinkMs);
    // A coarse timer may drift by about 5 percent, which would make the blink uneven.
    blink_.setTimerType(Qt::PreciseTimer);
    connect(&blink_, &QTimer::timeout, this, [this] {
        on_ = !on_;
        update();
    });
}

void PromptCursor::setTheme(const Theme& theme) {
    theme_ = &theme;
    // The prompt's width comes from the theme's font, so the size hint may change too.
    updateGeometry();
    update();
}

QSize PromptCursor::sizeHint() const {
    const QFontMetricsF fm(promptFont(*theme_));
    const int h = std::max(blockHeight, static_cast<int>(std::ceil(fm.height())));
    return {promptWidth(*theme_) + spacing + blockWidth, h};
}

QRect PromptCursor::blockRect() const {
    // Centred in the actual height: 24 points leave (24 - 18) / 2 = 3 above the block.
    return {promptWidth(*theme_) + spacing, (height() - blockHeight) / 2, blockWidth, blockHeight};
}

void PromptCursor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(promptFont(*theme_));
    p.setPen(theme_->accent);
    p.drawText(QRect(0, 0, promptWidth(*theme_), height()), Qt::AlignCenter | Qt::TextSingleLine,
               prompt);
    // The hidden block keeps its place, so the prompt never moves.
    if (on_) {
        p.fillRect(blockRect(), theme_->accent);
    }
}

void PromptCursor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing begins with a lit block and a full interval.
    on_ = true;
    blink_.start();
}

void PromptCursor::hideEvent(QHideEvent* event) {
    blink_.stop();
    QWidget::hideEvent(event);
}

} // namespace vusk

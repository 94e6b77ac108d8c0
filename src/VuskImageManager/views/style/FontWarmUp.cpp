#include "views/style/FontWarmUp.h"

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "model/Theme.h"

namespace vusk {

namespace {

// The printable ASCII range and the few other characters the window draws.
QString sample() {
    QString text;
    for (char16_t c = 0x20; c < 0x7f; ++c)
        text += QChar(c);
    text += QStringLiteral("\u2026\u2022\u00b7\u2014\u2013\u25b8\u25be\u2713");
    return text;
}

} // namespace

void FontWarmUp::start(QWidget& window, const Theme& other) {
    auto* warmUp = new FontWarmUp(window, other);
    QTimer::singleShot(0, warmUp, [warmUp] { warmUp->next(); });
}

FontWarmUp::FontWarmUp(QWidget& window, const Theme& other)
    : QObject(&window), window_(window), other_(other), fonts_(LookFont::used()) {}

void FontWarmUp::draw(const QFont& font, qreal devicePixelRatio) {
    static const QString text = sample();
    // Wide enough for the whole text, so that no glyph is left out as lying outside.
    QImage picture(QSize(64 * font.pixelSize(), 2 * font.pixelSize()) * devicePixelRatio,
                   QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.drawText(QPointF(0, font.pixelSize()), text);
}

void FontWarmUp::next() {
    if (done_ == fonts_.size()) {
        deleteLater();
        return;
    }
    const auto [pixels, bold] = fonts_[done_++];
    draw(LookFont::of(other_, pixels, bold), window_.devicePixelRatioF());
    // A zero timer comes after the input and paints already waiting.
    QTimer::singleShot(0, this, [this] { next(); });
}

} // namespace vusk

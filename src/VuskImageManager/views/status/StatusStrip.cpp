/*
 * Draws a row of status texts and a round light from the model's present state, keeping no copy of
 * that state. One function builds the texts with their fonts, colours and places, and both the
 * painting and the tooltip lookup call it afresh, so what is drawn and what answers the pointer
 * agree. Signals from the model and its share only ask for a repaint or a new layout; the values
 * are read when the paint event comes.
 */
#include "views/status/StatusStrip.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/style/Shapes.h"
#include "views/style/TextFormat.h"
#include "views/style/ToolTipAt.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace vusk {

namespace {

// The light's green is the same in both looks.
const QColor lightGreen = QColor::fromRgbF(0.25f, 0.86f, 0.40f);

} // namespace

StatusStrip::StatusStrip(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A change of look can change the font and with it the height in sizeHint(), so the layout is
    // told as well as the painter.
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::sharing |
                        ShareModel::Aspect::library,
                    this, [this] {
                        updateGeometry();
                        update();
                    });
    // The share's reports change the state word, the light and the counters' texts; the strip's
    // height stays.
    const ShareState& share = model_.share();
    // QWidget::update has several overloads; the empty qOverload picks the one without arguments,
    // which repaints the whole strip.
    connect(&share, &ShareState::runningChanged, this, qOverload<>(&QWidget::update));
    connect(&share, &ShareState::countersChanged, this, qOverload<>(&QWidget::update));
}

QString StatusStrip::byteString(std::uint64_t bytes) {
    return TextFormat::byteString(bytes);
}

// Pending tracks alone still give a text: 0 and 2 become "0 tracks (2 transcoding)". Only when
// both are zero is the result empty, and items() then leaves the entry out.
QString StatusStrip::tracksText(std::size_t tracks, std::size_t pending) {
    if (tracks == 0 && pending == 0) {
        return {};
    }
    QString text = QString::number(tracks) + QStringLiteral(" track");
    if (tracks != 1) {
        text += QLatin1Char('s');
    }
    if (pending > 0) {
        text += QStringLiteral(" (") + QString::number(pending) + QStringLiteral(" transcoding)");
    }
    return text;
}

// A negative count is treated like zero and gives no text.
QString StatusStrip::filesText(std::int64_t files) {
    if (files <= 0) {
        return {};
    }
    QString text = QString::number(files) + QStringLiteral(" file");
    if (files != 1) {
        text += QLatin1Char('s');
    }
    return text + QStringLiteral(" in files/");
}

// The order of the pushes is the order on screen, and the write tag must stay last because the
// placing below treats the last item apart. The state, the two counters and the tag are added in
// every case, so the list is never empty when back() is taken.
std::vector<StatusStrip::Item> StatusStrip::items() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    const bool phosphor = theme.isPhosphor;
    const bool sharing = model_.share().sharing();
    // The IIGS look writes on its blue background in fixed light colours.
    const QColor quiet = phosphor ? theme.dim : Shapes::faded(Qt::white, 0.7);

    std::vector<Item> items;
    const QString state = sharing ? QStringLiteral("Sharing") : QStringLiteral("Sharing stopped");
    // The text is cased before it is stored, so the width measured below is that of the text as
    // drawn.
    items.push_back(
        {theme.cased(state),
         LookFont::of(theme, 12, true),
         phosphor ? (sharing ? theme.accent : theme.dim) : (sharing ? QColor(Qt::white) : quiet),
         {},
         {}});
    const QFont small = LookFont::of(theme, 11);
    items.push_back({QStringLiteral("req ") + QString::number(model_.share().requests()),
                     small,
                     quiet,
                     {},
                     {}});
    items.push_back({QStringLiteral("served ") + byteString(model_.share().bytesServed()),
                     small,
                     quiet,
                     {},
                     {}});
    // The library's tracks are not known before the folder's first scan is in.
    const QString tracks =
        model_.library().scanned()
            ? tracksText(model_.library().tracks().size(), model_.library().pendingAudio().size())
            : QString();
    if (!tracks.isEmpty()) {
        items.push_back({tracks, small, quiet, {}, {}});
    }
    const QString files = filesText(model_.share().filesCount());
    if (!files.isEmpty()) {
        items.push_back({files,
                         small,
                         quiet,
                         QStringLiteral("Documents an Apple II program sent to the share "
                                        "(Scrivix II's Vusk Share menu). The folder is \"files\" "
                                        "inside your library."),
                         {}});
    }
    const QString tag =
        model_.writable() ? QStringLiteral("Writable") : QStringLiteral("Read-Only");
    const QColor tagColor =
        phosphor ? (model_.writable() ? theme.warn : theme.dim)
                 : (model_.writable() ? QColor::fromRgbF(1.0f, 0.85f, 0.40f) : quiet);
    items.push_back({theme.cased(tag), LookFont::of(theme, 11, true), tagColor, {}, {}});

    // Left to right after the light, 14 points apart; the write tag at the right edge.
    const qreal h = height();
    qreal x = inset + lightSize + spacing;
    // Stops one short of the end to leave out the tag. The first text starts at 4 + 9 + 14 = 27;
    // if it is 50 wide, the next starts at 27 + 50 + 14 = 91.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        const QFontMetricsF fm(items[i].font);
        const qreal w = fm.horizontalAdvance(items[i].text);
        items[i].rect = QRectF(x, (h - fm.height()) / 2, w, fm.height());
        x += w + spacing;
    }
    Item& last = items.back();
    const QFontMetricsF fm(last.font);
    const qreal w = fm.horizontalAdvance(last.text);
    // In a strip too narrow for everything the tag follows the other texts instead of covering
    // them. With a width of 400 and a tag 60 wide it starts at 336, but if the texts already reach
    // x = 350 it starts there and runs past the edge.
    last.rect = QRectF(std::max(x, width() - inset - w), (h - fm.height()) / 2, w, fm.height());
    return items;
}

QRectF StatusStrip::lightRect() const {
    return {inset, (height() - lightSize) / 2, lightSize, lightSize};
}

QColor StatusStrip::lightColor() const {
    return model_.share().sharing() ? lightGreen : Theme::of(model_.uiTheme()).faint;
}

QSize StatusStrip::sizeHint() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    // Measured with the state word's font, the largest and boldest that items() uses.
    const qreal text = QFontMetricsF(LookFont::of(theme, 12, true)).height();
    // Room for the light's glow above and below it.
    const qreal h = std::max(text, lightSize + 2 * glow);
    // Rounded up so that a fractional font height is not cut; the light and its glow need at least
    // 9 + 2 * 4 = 17.
    return {200, static_cast<int>(std::ceil(h))};
}

QSize StatusStrip::minimumSizeHint() const {
    // No minimum width, so the strip never keeps the window from being made narrower; the height
    // is held.
    return {0, sizeHint().height()};
}

void StatusStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF light = lightRect();
    if (model_.share().sharing()) {
        QRadialGradient halo(light.center(), lightSize / 2 + glow);
        // Gradient stops are fractions of the radius: the light's rim lies at 4.5 / 8.5, about
        // 0.53, and from there the glow fades to nothing at the outer edge.
        const qreal edge = (lightSize / 2) / (lightSize / 2 + glow);
        halo.setColorAt(edge, Shapes::faded(lightGreen, 0.8));
        halo.setColorAt(1, Shapes::faded(lightGreen, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(light.center(), lightSize / 2 + glow, lightSize / 2 + glow);
    }
    // Set again because the halo's branch is skipped while sharing is stopped. The light is
    // painted after the halo, covering its middle.
    p.setPen(Qt::NoPen);
    p.setBrush(lightColor());
    p.drawEllipse(light);
    for (const Item& item : items()) {
        p.setFont(item.font);
        p.setPen(item.color);
        p.drawText(item.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item.text);
    }
}

bool StatusStrip::event(QEvent* event) {
    // Matches the text's own rectangle, not the strip's full height; items without help are passed
    // over.
    const auto itemHelp = [this](QPoint at) {
        for (const Item& item : items())
            if (!item.toolTip.isEmpty() && item.rect.contains(at))
                return item.toolTip;
        return QString();
    };
    // Events that answerToolTip does not take must reach the base class, which hands out painting
    // and all other events.
    return answerToolTip(event, this, itemHelp) || QWidget::event(event);
}

} // namespace vusk

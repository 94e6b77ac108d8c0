/*
 * Turns the model's counts into a row of short texts and draws them to the left of the "Rescan"
 * button. stated() picks the texts, and items() measures and places them, dropping what does not
 * fit. Painting, the pointer's shape, clicks and tool tips each call items() anew, so what is hit
 * is what the present state would draw, and no layout is cached. sync() runs at construction and
 * on changes of look, library or filter, to refit the button and ask for a repaint.
 */
#include "views/library/SummaryLine.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/style/A2Button.h"
#include "views/style/ToolTipAt.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace vusk {

namespace {

// The plural "s" is joined on before the theme cases the noun, so it follows the same casing. 1
// gives "1 disk image", while 0 and 2 give "0 disk images" and "2 disk images", cased as the look
// wants.
QString counted(std::int64_t n, const QString& noun, const Theme& theme) {
    return QString::number(n) + QLatin1Char(' ') +
           theme.cased(noun + (n == 1 ? QString() : QStringLiteral("s")));
}

} // namespace

SummaryLine::SummaryLine(ShareModel& model, QWidget* parent)
    : QWidget(parent), model_(model),
      rescan_(new A2Button(QStringLiteral("Rescan"), {Theme::of(model.uiTheme())}, this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without tracking, move events would arrive only while a mouse button is held, and the hand
    // cursor over a note would not appear on hovering.
    setMouseTracking(true);
    connect(rescan_, &QAbstractButton::clicked, this, [this] { model_.rescan(); });
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::library |
                        ShareModel::Aspect::filter,
                    this, &SummaryLine::sync);
    sync();
}

// The order of the pushes is the order on the line, and so also the priority: items() cuts from
// the right, which means the skip notes go before the disk count does. The rectangles are still
// empty here.
std::vector<SummaryLine::Item> SummaryLine::stated() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    const QFont bold = LookFont::of(theme, 12, true);
    const QString twoSpaces = QStringLiteral("  ");
    // Until the library folder's first scan is in, the line states no counts (they would claim
    // an empty library): it says the scan runs, where the counts will stand.
    if (!model_.library().scanned())
        return {{twoSpaces + scanningText(theme), bold, theme.dim}};
    // The filter "all" turns all three flags on, and each other filter turns on exactly one. The
    // flags decide both which texts appear and whether a text is led by "+ " or by the two spaces
    // of a first item.
    const auto kind = model_.table().kindFilter();
    const bool showDisks =
        kind == TableState::KindFilter::all || kind == TableState::KindFilter::disks;
    const bool showAudio =
        kind == TableState::KindFilter::all || kind == TableState::KindFilter::audio;
    const bool showPics =
        kind == TableState::KindFilter::all || kind == TableState::KindFilter::pictures;
    const std::int64_t disks = model_.table().count(TableState::KindFilter::disks);
    const std::int64_t audio = model_.table().count(TableState::KindFilter::audio);
    const std::int64_t pics = model_.table().count(TableState::KindFilter::pictures);
    const QFont small = LookFont::of(theme, 11);
    const QString plus = QStringLiteral("+ ");

    std::vector<Item> out;
    if (showDisks) {
        out.push_back(
            {twoSpaces + counted(disks, QStringLiteral("disk image"), theme), bold, theme.text});
        // Disks are stated even when there are none, as "0 disk images (0 bootable)". Tracks and
        // pictures appear only when some exist or are waiting for conversion.
        out.push_back({QStringLiteral("(") + QString::number(model_.table().bootableCount()) +
                           QStringLiteral(" bootable)"),
                       small, theme.dim});
    }
    if (showAudio && (audio > 0 || !model_.library().pendingAudio().empty()))
        out.push_back(
            {(showDisks ? plus : twoSpaces) + counted(audio, QStringLiteral("track"), theme), bold,
             theme.text});
    if (showPics && (pics > 0 || !model_.library().pendingPics().empty()))
        out.push_back({(showDisks || showAudio ? plus : twoSpaces) +
                           counted(pics, QStringLiteral("picture"), theme),
                       bold, theme.text});
    if (showPics && !model_.library().pendingPics().empty())
        out.push_back({QStringLiteral("(") +
                           QString::number(model_.library().pendingPics().size()) +
                           QStringLiteral(" converting...)"),
                       small, theme.warn});
    if (showPics && model_.library().picsNeedConverter() > 0)
        out.push_back({plus + QString::number(model_.library().picsNeedConverter()) +
                           QStringLiteral(" skipped (need python3 + numpy + Pillow)"),
                       small, theme.warn, Action::openConversionTools});
    if (showAudio && !model_.library().pendingAudio().empty())
        out.push_back({QStringLiteral("(") +
                           QString::number(model_.library().pendingAudio().size()) +
                           QStringLiteral(" transcoding...)"),
                       small, theme.warn});
    if (showAudio && model_.library().audioNeedsFFmpeg() > 0)
        out.push_back({plus + QString::number(model_.library().audioNeedsFFmpeg()) +
                           QStringLiteral(" skipped (need ffmpeg for mp3/wav)"),
                       small, theme.warn, Action::openConversionTools});
    if (showDisks && model_.library().rejected() > 0)
        out.push_back(
            {plus + QString::number(model_.library().rejected()) +
                 QStringLiteral(" skipped (.dsk/.woz need Disk II emulation, not a block device)"),
             small, theme.warn});
    return out;
}

QString SummaryLine::scanningText(const Theme& theme) {
    return theme.cased(QStringLiteral("Scanning the library..."));
}

// Places the items from left to right, each starting a gap after the one before. With a text limit
// of 300 and a first item 100 wide, that item spans 12 to 112 and the next starts at 120. If the
// second needs 200 it would end at 320, so it is shortened to fit the 180 that remain and closes
// the line.
std::vector<SummaryLine::Item> SummaryLine::items() const {
    std::vector<Item> out = stated();
    qreal x = insetH;
    // The middle of the area between the insets, not of the whole widget, as the top inset is
    // larger than the bottom one. A height of 46 gives 14 + (46 - 26) / 2 = 24.
    const qreal mid = height() > 0 ? insetTop + (height() - insetTop - insetBottom) / 2.0 : 0;
    const qreal limit = textLimit();
    for (auto item = out.begin(); item != out.end(); ++item) {
        const QFontMetricsF metrics(item->font);
        // Rounded up, so the rectangle is not a fraction narrower than the text drawn into it.
        qreal w = std::ceil(metrics.horizontalAdvance(item->text));
        if (x + w > limit) {
            // The first item that runs into "Rescan" ends the line, cut short with an ellipsis
            // when anything of it fits: a click on it (a skip note) reaches what is shown.
            item->text = metrics.elidedText(item->text, Qt::ElideRight, std::floor(limit - x));
            // Not even an ellipsis fits, so this item goes together with the rest. The erase
            // invalidates the iterator, so the loop has to end here.
            if (item->text.isEmpty()) {
                out.erase(item, out.end());
                break;
            }
            w = std::ceil(metrics.horizontalAdvance(item->text));
            item->rect = QRectF(x, mid - metrics.height() / 2, w, metrics.height());
            out.erase(std::next(item), out.end());
            break;
        }
        item->rect = QRectF(x, mid - metrics.height() / 2, w, metrics.height());
        x += w + spacing;
    }
    return out;
}

qreal SummaryLine::textLimit() const {
    return rescanLeft() - spacing;
}

// The one source for the button's left edge: resizeEvent() puts the button there and textLimit()
// ends the text before it. A width of 400 with a button 80 wide gives 400 - 12 - 80 = 308, and a
// text limit of 300.
int SummaryLine::rescanLeft() const {
    return static_cast<int>(std::lround(width() - insetH - rescan_->sizeHint().width()));
}

// The taller of the bold text and the button sets the height. The vertical size policy is Fixed,
// so a layout holds the line to this height, while the width of 200 is just a wish.
QSize SummaryLine::sizeHint() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    const qreal text = QFontMetricsF(LookFont::of(theme, 12, true)).height();
    const qreal content = std::max<qreal>(text, rescan_->sizeHint().height());
    return {200, static_cast<int>(std::ceil(content + insetTop + insetBottom))};
}

// A minimum width of 0 lets the window become narrower than the texts; items() then shortens or
// drops them.
QSize SummaryLine::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

// The button takes its new style first, because the size hint and the positions below are computed
// from its size.
void SummaryLine::sync() {
    rescan_->setButtonStyle({Theme::of(model_.uiTheme())});
    rescan_->adjustSize();
    updateGeometry();
    // A new look can change the button's size while this widget keeps its own, and then Qt sends
    // no resize event. The handler ignores its argument, so null will do.
    resizeEvent(nullptr);
    update();
}

void SummaryLine::resizeEvent(QResizeEvent*) {
    const QSize s = rescan_->sizeHint();
    const qreal mid = insetTop + (height() - insetTop - insetBottom) / 2.0;
    rescan_->setGeometry(rescanLeft(), static_cast<int>(std::lround(mid - s.height() / 2.0)),
                         s.width(), s.height());
}

void SummaryLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (const Item& item : items()) {
        p.setFont(item.font);
        p.setPen(item.color);
        p.drawText(item.rect,
                   static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                   item.text);
    }
}

// All items are checked before the cursor is set once, so plain counts do not undo a hit on a
// note.
void SummaryLine::mouseMoveEvent(QMouseEvent* event) {
    bool overButton = false;
    for (const Item& item : items())
        overButton =
            overButton || (item.action != Action::none && item.rect.contains(event->position()));
    setCursor(overButton ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SummaryLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    for (const Item& item : items()) {
        if (item.action == Action::openConversionTools && item.rect.contains(event->position())) {
            // The search waits for python3; the window stays live meanwhile.
            model_.probeConversionToolsThen([model = QPointer<ShareModel>(&model_)] {
                if (model)
                    model->setShowConversionHelp(true);
            });
            return;
        }
    }
}

bool SummaryLine::event(QEvent* event) {
    // The notes that open the conversion tools say so.
    const auto noteHelp = [this](QPoint at) {
        for (const Item& item : items())
            if (item.action != Action::none && item.rect.contains(at))
                return QStringLiteral("Open Conversion tools");
        return QString();
    };
    return answerToolTip(event, this, noteHelp) || QWidget::event(event);
}

} // namespace vusk

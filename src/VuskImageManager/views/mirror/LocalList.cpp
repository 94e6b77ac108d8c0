/*
 * Draws the catalog as rows of equal height on a single viewport, with no widget per row.
 * Painting, clicks, tooltips and light changes share the same row geometry, so a row answers where
 * it is drawn. sync() requests the rows, sets the scroll range and repaints; paintEvent() draws
 * the rows in the exposed area and records in lit_ the light each one got. lightsChanged()
 * compares against that record to repaint only the rows whose light differs. Snapshot mode has no
 * scrolling and a capped number of rows.
 */
#include "views/mirror/LocalList.h"

#include "mirror/LocalCatalog.h"
#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/mirror/LocalPanel.h"
#include "views/style/ActivityLight.h"
#include "views/style/InverseChip.h"
#include "views/style/ScrollBarLook.h"
#include "views/style/Shapes.h"
#include "views/style/ToolTipAt.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace vusk {

namespace {

constexpr qreal rowPadV = 3;
// The mark and the card's light share this cell: 10 for the mark, 5 of space, and the rest for the
// light with its glow.
constexpr qreal markCell = 40;
constexpr qreal markWidth = 10;
constexpr qreal markSpacing = 5;
constexpr qreal blocksCell = 70;
constexpr qreal sizeCell = 84;
constexpr qreal bootCell = 30;
constexpr qreal statusCell = 108;
constexpr qreal nameTrailing = 8;

} // namespace

// Places the fixed columns from the right edge inward and gives the name what is left. Between the
// paddings, 600 of width loses 108 + 30 + 84 + 70 at the right and 40 at the left, leaving 268 for
// the name, or 338 without blocks. The rectangles have no height; paintRow() adds the row's own.
LocalList::Columns LocalList::columns(qreal width, bool withBlocks) {
    Columns c;
    const qreal left = sidePadding;
    const qreal right = width - sidePadding;
    c.status = QRectF(right - statusCell, 0, statusCell, 0);
    c.boot = QRectF(c.status.left() - bootCell, 0, bootCell, 0);
    c.size = QRectF(c.boot.left() - sizeCell, 0, sizeCell, 0);
    qreal nameRight = c.size.left();
    if (withBlocks) {
        c.blocks = QRectF(c.size.left() - blocksCell, 0, blocksCell, 0);
        nameRight = c.blocks->left();
    }
    c.mark = QRectF(left, 0, markCell, 0);
    // In a very narrow list the fixed columns may overlap, but the name's width never becomes
    // negative.
    c.name = QRectF(c.mark.right(), 0, std::max<qreal>(0, nameRight - c.mark.right()), 0);
    return c;
}

// A picked row is filled with the accent colour, so its text needs a contrasting one. In a
// phosphor theme the brightness carries meaning: images that boot, or have no block count, are
// bright and the others dim.
QColor LocalList::mainColor(const MirrorState::Row& row, bool picked, const Theme& theme) {
    if (picked)
        return theme.isPhosphor ? theme.background : QColor(Qt::white);
    if (!theme.isPhosphor)
        return theme.text;
    return row.boot || !row.blocks ? theme.accent : theme.dim;
}

QColor LocalList::secondColor(const MirrorState::Row& row, bool picked, const Theme& theme) {
    return picked ? Shapes::faded(mainColor(row, picked, theme), 0.85) : theme.dim;
}

// A status other than these three gets a blank, so the mark's cell stays in place.
QString LocalList::mark(const std::string& status) {
    if (status == "newer")
        return QStringLiteral("!");
    if (status == "yours")
        return QStringLiteral("*");
    if (status == "added")
        return QStringLiteral("+");
    return QStringLiteral(" ");
}

// Begins with the file, because the row itself draws row.name, which may also be cut short.
QString LocalList::helpText(const MirrorState::Row& row) {
    const QString file = QString::fromStdString(row.file);
    if (row.status == "newer")
        return file +
               QStringLiteral(": Yours (Local), and a2vusk has a newer copy. Reset takes it.");
    if (row.status == "yours")
        return file + QStringLiteral(": written to. Sync leaves it alone.");
    if (row.status == "added")
        return file +
               QStringLiteral(
                   ": you put this one in the folder. Sync, Reset and Remove leave it alone.");
    return file;
}

LocalList::LocalList(ShareModel& model, bool snapshot, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), snapshot_(snapshot) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(snapshot_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::mirror, this, &LocalList::sync);
    // Lights have a path of their own: a change of activity needs neither new rows nor a new
    // scroll range.
    connect(&model_.share(), &ShareState::activityChanged, this, &LocalList::lightsChanged);
    sync();
}

// The tallest of the two fonts and the chip sets the height, so no cell is cut. It is rounded up
// to whole pixels: a line of 17.3 with 3 above and below gives 23.3, so 24. It follows the theme
// and is worked out anew at each call.
qreal LocalList::rowHeight() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    const qreal line = std::max({QFontMetricsF(LookFont::of(theme, 12, true)).height(),
                                 QFontMetricsF(LookFont::of(theme, 11)).height(),
                                 InverseChip::sizeFor(QStringLiteral("B"), theme).height()});
    return std::ceil(rowPadV + line + rowPadV);
}

std::size_t LocalList::shownRows() const {
    const std::size_t n = model_.mirror().rows().size();
    return snapshot_ ? std::min<std::size_t>(n, snapshotRows) : n;
}

// The row's place in the viewport, with scrolling already taken off. With rows of 24 and a scroll
// of 100, row 10 starts at topPadding + 140. rowAt() is the inverse, and the two must change
// together.
QRectF LocalList::rowRect(std::size_t index) const {
    const qreal scroll = snapshot_ ? 0 : verticalScrollBar()->value();
    const qreal h = rowHeight();
    return {0, topPadding + static_cast<qreal>(index) * h - scroll,
            static_cast<qreal>(viewport()->width()), h};
}

std::optional<std::size_t> LocalList::rowAt(QPointF at) const {
    const qreal scroll = snapshot_ ? 0 : verticalScrollBar()->value();
    const qreal y = at.y() + scroll - topPadding;
    // Ruled out before the cast below, since converting a negative number to an unsigned type is
    // undefined.
    if (y < 0 || at.x() < 0 || at.x() >= viewport()->width())
        return std::nullopt;
    const auto index = static_cast<std::size_t>(std::floor(y / rowHeight()));
    // Catches the blank space under the last row, and any point at all when the list is empty.
    if (index >= shownRows())
        return std::nullopt;
    return index;
}

QString LocalList::emptyText() const {
    const QString text =
        model_.mirror().busy() ? QStringLiteral("Downloading...") : QStringLiteral("None");
    return Theme::of(model_.uiTheme()).cased(text);
}

void LocalList::sync() {
    // The list for the selection in force; a long one arrives later as a change of its own.
    model_.requestLocalRows();
    if (!snapshot_) {
        ScrollBarLook::apply(verticalScrollBar(), Theme::of(model_.uiTheme()));
        const qreal content = topPadding + static_cast<qreal>(shownRows()) * rowHeight();
        const int h = viewport()->height();
        verticalScrollBar()->setPageStep(std::max(1, h));
        verticalScrollBar()->setSingleStep(static_cast<int>(rowHeight()));
        // The furthest scroll is the part of the content that doesn't fit: 1000 of rows in a
        // viewport of 300 gives 700. When all of it fits, the range is 0 and the bar has nothing
        // to do.
        verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(content)) - h));
    }
    viewport()->update();
}

void LocalList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The scroll range depends on the viewport's height, so it is set again.
    sync();
}

void LocalList::paintEvent(QPaintEvent* event) {
    const Theme& theme = Theme::of(model_.uiTheme());
    QPainter p(viewport());
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto& rows = model_.mirror().rows();
    if (rows.empty()) {
        p.setFont(LookFont::of(theme, 13, true));
        p.setPen(theme.dim);
        p.drawText(viewport()->rect(), Qt::AlignCenter, emptyText());
        return;
    }
    const qreal h = rowHeight();
    const qreal scroll = snapshot_ ? 0 : verticalScrollBar()->value();
    const QRectF dirty = event->rect();
    // Turns the exposed top edge into a distance from the first row. At 250 with rows of 24, 250 /
    // 24 is 10.4, so painting starts at row 10. Within the top padding the value is negative, and
    // the max below brings it back to row 0.
    const qreal top = dirty.top() + scroll - topPadding;
    const auto first = static_cast<std::size_t>(std::max<qreal>(0, std::floor(top / h)));
    const std::size_t end = shownRows();
    // One slot per row, so the index below is always in range. Old entries aren't cleared when the
    // rows change; the full repaint in sync() renews those in view.
    lit_.resize(rows.size(), ShareState::Activity::none);
    for (std::size_t i = first; i < end; ++i) {
        const QRectF rect = rowRect(i);
        if (rect.top() > dirty.bottom())
            break;
        lit_[i] = lightOf(rows[i]);
        paintRow(p, rows[i], rect, theme, lit_[i]);
    }
}

// The share knows a file by its path, so the catalog's disks folder goes in front of the row's
// file.
ShareState::Activity LocalList::lightOf(const MirrorState::Row& row) const {
    return model_.share().activityFor(std::string(LocalCatalog::disksPath) + row.file);
}

void LocalList::lightsChanged() {
    // A hidden list needs no repaint: when it is shown again, painting reads the lights afresh.
    if (!isVisible())
        return;
    const auto& rows = model_.mirror().rows();
    const std::size_t end = shownRows();
    const qreal h = rowHeight();
    const qreal scroll = snapshot_ ? 0 : verticalScrollBar()->value();
    const auto first =
        static_cast<std::size_t>(std::max<qreal>(0, std::floor((scroll - topPadding) / h)));
    for (std::size_t i = first; i < end && i < rows.size(); ++i) {
        const QRectF rect = rowRect(i);
        if (rect.top() > viewport()->height())
            break;
        // A row without an entry in lit_ hasn't been painted since the list grew, so it is
        // repainted too. toAlignedRect() rounds outward, so no edge of the row is left stale.
        if (i >= lit_.size() || lit_[i] != lightOf(rows[i]))
            viewport()->update(rect.toAlignedRect());
    }
}

// The light is passed in rather than looked up here, so what is drawn is exactly what paintEvent()
// noted in lit_.
void LocalList::paintRow(QPainter& p, const MirrorState::Row& row, const QRectF& rect,
                         const Theme& theme, ShareState::Activity light) const {
    const bool picked = model_.mirror().picked() && *model_.mirror().picked() == row.file;
    if (picked)
        p.fillRect(rect, theme.accent);
    else if (row.id % 2 == 1)
        p.fillRect(rect, theme.stripe);
    const QColor main = mainColor(row, picked, theme);
    const QColor second = secondColor(row, picked, theme);
    // On the accent fill of a picked row the status takes the main colour, which is chosen to
    // contrast with it.
    const QColor statusColor = picked ? main : LocalPanel::statusColor(row.status, theme);
    const Columns cols = columns(rect.width(), row.blocks.has_value());
    const qreal y = rect.top() + rowPadV;
    const qreal h = rect.height() - 2 * rowPadV;
    const auto cell = [y, h](const QRectF& c) {
        return QRectF(c.left(), y, c.width(), h);
    };

    // The status mark beside the card's light.
    p.setPen(statusColor);
    p.setFont(LookFont::of(theme, 12, true));
    p.drawText(QRectF(cols.mark.left(), y, markWidth, h), Qt::AlignCenter, mark(row.status));
    // The centre of the light, with room for its glow kept between it and the mark.
    const qreal lightX = cols.mark.left() + markWidth + markSpacing + ActivityLight::glow +
                         ActivityLight::diameter / 2;
    ActivityLight::paint(p, QPointF(lightX, rect.center().y()), light, theme);

    const QFont nameFont = LookFont::of(theme, 12);
    // Leaves a gap before the next column; the text is cut to this reduced width.
    const QRectF name = cell(cols.name).adjusted(0, 0, -nameTrailing, 0);
    p.setFont(nameFont);
    p.setPen(main);
    p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(nameFont).elidedText(QString::fromStdString(row.name), Qt::ElideRight,
                                                  std::max<qreal>(0, name.width())));

    p.setFont(LookFont::of(theme, 11));
    p.setPen(second);
    if (cols.blocks && row.blocks)
        p.drawText(cell(*cols.blocks), Qt::AlignRight | Qt::AlignVCenter,
                   QString::asprintf("%llu", static_cast<unsigned long long>(*row.blocks)));
    p.drawText(cell(cols.size), Qt::AlignRight | Qt::AlignVCenter,
               QString::fromStdString(LocalCatalog::fmtMB(row.bytes)));

    if (row.boot) {
        // The chip sits against the right edge of its column and is centred in the row by its own
        // size.
        const QSizeF chip = InverseChip::sizeFor(QStringLiteral("B"), theme);
        const QRectF at(cols.boot.right() - chip.width(), rect.center().y() - chip.height() / 2,
                        chip.width(), chip.height());
        if (theme.isPhosphor)
            InverseChip::paint(p, at, QStringLiteral("B"), theme, std::nullopt, std::nullopt);
        else
            InverseChip::paint(p, at, QStringLiteral("B"), theme, theme.accent, QColor(Qt::white));
    }

    p.setFont(LookFont::of(theme, 11, true));
    p.setPen(statusColor);
    p.drawText(cell(cols.status), Qt::AlignRight | Qt::AlignVCenter,
               LocalPanel::statusWord(row.status, theme));
}

void LocalList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const auto index = rowAt(event->position());
    if (!index)
        return;
    const auto& row = model_.mirror().rows()[*index];
    const bool picked = model_.mirror().picked() && *model_.mirror().picked() == row.file;
    // A click on the picked row clears the choice. The file name is copied into the argument, so
    // it doesn't depend on the row reference while the model changes.
    model_.setLocalPicked(picked ? std::nullopt : std::optional<std::string>(row.file));
}

std::unique_ptr<QMenu> LocalList::menuFor(const MirrorState::Row& row) {
    auto menu = std::make_unique<QMenu>(this);
    // The actions hold their own copy of the name, since they run later, when the row passed in
    // may be gone.
    const std::string file = row.file;
    menu->addAction(QStringLiteral("Show in File Manager"), this, [this, file] {
        if (model_.mirror().local())
            model_.mirror().reveal(file);
    });
    if (row.status == "yours" || row.status == "newer")
        menu->addAction(QStringLiteral("Reset This Image..."), this, [this, file] {
            // The image is picked before the signal goes out, so whoever handles the request
            // already finds it as the choice in force.
            model_.setLocalPicked(file);
            Q_EMIT resetRequested();
        });
    return menu;
}

void LocalList::contextMenuEvent(QContextMenuEvent* event) {
    const auto index = rowAt(event->pos());
    if (!index)
        return;
    // Copied, not referenced: exec() runs an event loop while the menu is open, and the model may
    // replace its rows meanwhile.
    const MirrorState::Row row = model_.mirror().rows()[*index];
    menuFor(row)->exec(event->globalPos());
}

// The width the scroll bar takes from the rows: a list 600 wide with a viewport of 586 gives 14,
// and without a bar it is 0.
int LocalList::scrollGutter() const {
    return std::max(0, width() - viewport()->width());
}

bool LocalList::viewportEvent(QEvent* event) {
    // Watches the viewport rather than the list, because the rows also become narrower when the
    // scroll bar appears while the list keeps its size.
    if (event->type() == QEvent::Resize)
        Q_EMIT rowsWidthChanged();
    const auto rowHelp = [this](QPoint at) {
        const auto index = rowAt(at);
        return index ? helpText(model_.mirror().rows()[*index]) : QString();
    };
    // What answerToolTip() doesn't handle must reach the base class, which passes paint, mouse and
    // resize events on to the handlers above.
    return answerToolTip(event, viewport(), rowHelp) || QAbstractScrollArea::viewportEvent(event);
}

} // namespace vusk

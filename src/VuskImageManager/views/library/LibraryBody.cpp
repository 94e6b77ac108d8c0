/*
 * Paints the model's table rows into a scrolling viewport and answers clicks, menus and tool tips
 * on them. The rows have one height, so rowRect() and rowAt() convert between a row's place and a
 * point by arithmetic, and both take the scroll position into account. A change in the model runs
 * sync(), which renews the scroll range and repaints the whole viewport. paintEvent() notes the
 * light drawn for each row, and lightsChanged() compares with those notes to repaint single rows.
 */
#include "views/library/LibraryBody.h"

#include "model/FileManager.h"
#include "model/LookFont.h"
#include "views/library/LibraryRow.h"
#include "views/style/ScrollBarLook.h"
#include "views/style/ToolTipAt.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace vusk {

namespace {

using Kind = TableState::Row::Kind;

} // namespace

LibraryBody::LibraryBody(ShareModel& model, bool snapshot, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), snapshot_(snapshot) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar shows only while there are rows out of sight: an empty library or a short list has
    // nothing to scroll.
    setVerticalScrollBarPolicy(snapshot_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // Neither widget fills its background, so what lies behind the table shows between the rows.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::library |
                        ShareModel::Aspect::columns | ShareModel::Aspect::order |
                        ShareModel::Aspect::filter,
                    this, &LibraryBody::sync);
    // Kept apart from sync(): activity changes neither the rows nor the scroll range, so single
    // rows can be repainted.
    connect(&model_.share(), &ShareState::activityChanged, this, &LibraryBody::lightsChanged);
    sync();
}

// False has two meanings here: there is something to list, or the first scan is not in. Callers
// that need rows must also ask scanned(), as rowAt() and updateRange() do.
bool LibraryBody::libraryEmpty() const {
    // Until the folder's first scan is in, nothing is known about it: neither rows nor the
    // empty-library state are shown.
    if (!model_.library().scanned())
        return false;
    // Asks the library, not the table: a table left without rows while the library holds files
    // does not bring up the empty-library state.
    return model_.library().images().empty() && model_.library().tracks().empty() &&
           model_.library().pendingAudio().empty() && model_.library().pictures().empty() &&
           model_.library().pendingPics().empty();
}

// The first line depends on whether a folder is chosen. paintEvent() centres the block by counting
// one heading and three small lines, so a line added here has to be counted there too.
QStringList LibraryBody::emptyLines() const {
    if (!model_.library().scanned())
        return {};
    const QString first =
        Theme::of(model_.uiTheme())
            .cased(model_.folderPath().empty() ? QStringLiteral("Choose your library folder "
                                                                "(subfolders included)")
                                               : QStringLiteral("No shareable files in this folder "
                                                                "or below it"));
    return {first, QStringLiteral(".po  .hdv  .2mg   (ProDOS-order block images, up to 32 MB)"),
            QStringLiteral(
                ".mp3  .m4a  .wav  .aif  .flac  .ogg  .pcm   (audio, served as u8/21973/mono PCM)"),
            QStringLiteral(".jpg  .png  .gif  .shr   (pictures, served as 320x200 SHR)")};
}

qreal LibraryBody::rowHeight() const {
    return LibraryRow::height(Theme::of(model_.uiTheme()));
}

// With rows 20 high, scrolled by 50, row 3 lies at 2 + 60 - 50 = 12. The index is not checked, and
// a row out of sight gets a rectangle outside the viewport.
QRectF LibraryBody::rowRect(std::size_t index) const {
    const qreal y = topGap + static_cast<qreal>(index) * rowHeight() -
                    (snapshot_ ? 0 : verticalScrollBar()->value());
    return {0, y, static_cast<qreal>(viewport()->width()), rowHeight()};
}

// The reverse of rowRect(): with rows 20 high, scrolled by 50, a point at 15 gives 15 - 2 + 50 =
// 63, which is row 3. The gap above the first row and the space below the last belong to no row;
// the x position does not matter.
std::optional<std::size_t> LibraryBody::rowAt(QPointF at) const {
    if (libraryEmpty() || !model_.library().scanned())
        return std::nullopt;
    const qreal y = at.y() - topGap + (snapshot_ ? 0 : verticalScrollBar()->value());
    // Tested before the conversion below, since a negative number has no defined value as an
    // unsigned index.
    if (y < 0)
        return std::nullopt;
    const auto index = static_cast<std::size_t>(std::floor(y / rowHeight()));
    if (index >= model_.table().rows().size())
        return std::nullopt;
    return index;
}

// Images are looked up by relative path, tracks and pictures by file name. Waiting rows have no
// light.
ShareState::Activity LibraryBody::activityOf(const TableState::Row& row) const {
    switch (row.kind) {
    case Kind::image:
        return model_.share().activityFor(row.image->relPath());
    case Kind::track:
        return model_.share().activityForAudio(row.track->fileName);
    case Kind::picture:
        return model_.share().activityForPicture(row.picture->fileName);
    case Kind::pending:
    case Kind::pendingPic:
        break;
    }
    return ShareState::Activity::none;
}

void LibraryBody::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    ScrollBarLook::apply(verticalScrollBar(), theme);
    updateRange();
    viewport()->update();
}

// Has to run whenever the row count, the row height or the viewport's height changes. For 100 rows
// of 20 in a viewport of 300 the content is 2002 high and the bar runs from 0 to 1702. A list that
// fits gives the range 0 to 0, which hides the bar.
void LibraryBody::updateRange() {
    if (snapshot_)
        return;
    const qreal total =
        libraryEmpty() || !model_.library().scanned()
            ? 0
            : topGap + static_cast<qreal>(model_.table().rows().size()) * rowHeight();
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    // One step of the bar is one row.
    verticalScrollBar()->setSingleStep(static_cast<int>(std::lround(rowHeight())));
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(total)) - page));
}

void LibraryBody::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

void LibraryBody::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    const Theme& theme = Theme::of(model_.uiTheme());
    if (!model_.library().scanned()) {
        painted_ = {0, 0};
        return;
    }
    if (libraryEmpty()) {
        painted_ = {0, 0};
        const QStringList lines = emptyLines();
        const QFont head = LookFont::of(theme, 13, true);
        const QFont small = LookFont::of(theme, 11);
        const qreal gap = 6;
        const qreal headH = QFontMetricsF(head).height();
        const qreal smallH = QFontMetricsF(small).height();
        // A heading, three small lines and the three gaps between them.
        const qreal total = headH + 3 * smallH + 3 * gap;
        qreal y = (viewport()->height() - total) / 2;
        for (int i = 0; i < lines.size(); ++i) {
            const bool first = i == 0;
            p.setFont(first ? head : small);
            p.setPen(first ? theme.dim : theme.faint);
            const qreal h = first ? headH : smallH;
            p.drawText(QRectF(0, y, viewport()->width(), h),
                       static_cast<int>(Qt::AlignHCenter | Qt::AlignVCenter) | Qt::TextSingleLine,
                       lines[i]);
            y += h + gap;
        }
        return;
    }
    const auto& rows = model_.table().rows();
    const qreal h = rowHeight();
    const qreal offset = snapshot_ ? 0 : verticalScrollBar()->value();
    const QRect dirty = event->rect();
    // Turns the dirty rectangle into list coordinates. With rows 20 high, scrolled by 50, a strip
    // from 0 to 39 gives a top of 48 and so first row 2; its end, 88, gives a last of 5, so rows
    // 2, 3 and 4 are drawn. QRect's bottom() is the last pixel inside, hence the 1 added below.
    const qreal top = std::max<qreal>(0, dirty.top() + offset - topGap);
    const auto first = static_cast<std::size_t>(std::floor(top / h));
    const auto last =
        std::min(rows.size(),
                 static_cast<std::size_t>(std::ceil((dirty.bottom() + 1 + offset - topGap) / h)));
    const ColumnLayout& cols = model_.table().cols();
    const bool showFolder = !model_.library().folders().empty();
    // A strip below the last row gives a first beyond last, such as 8 and 3; it is noted as the
    // empty range 3 to 3.
    painted_ = {std::min(first, last), last};
    // Rows new to the table start with no light. Entries are written only for rows drawn below, so
    // they tell what is on the screen.
    lit_.resize(rows.size(), ShareState::Activity::none);
    for (std::size_t i = first; i < last; ++i) {
        lit_[i] = activityOf(rows[i]);
        LibraryRow::paint(p, rowRect(i), rows[i], i, theme, cols, showFolder, lit_[i]);
    }
}

void LibraryBody::lightsChanged() {
    // A hidden table paints its lights as they are when it shows again.
    if (!isVisible() || libraryEmpty())
        return;
    const auto& rows = model_.table().rows();
    const qreal h = rowHeight();
    const qreal offset = snapshot_ ? 0 : verticalScrollBar()->value();
    const auto first =
        static_cast<std::size_t>(std::floor(std::max<qreal>(0, offset - topGap) / h));
    // Held at 0 before the division: a viewport of no height, not scrolled, would otherwise give
    // -2, which is no valid index.
    const auto last =
        std::min(rows.size(), static_cast<std::size_t>(std::ceil(
                                  std::max<qreal>(0, viewport()->height() + offset - topGap) / h)));
    for (std::size_t i = first; i < last; ++i) {
        const ShareState::Activity now = activityOf(rows[i]);
        // The note is left as it is; paintEvent() renews it when it draws the row. A row beyond
        // the notes has not been painted yet and is asked for as well. The rectangle is rounded
        // outwards to cover fractions of a pixel.
        if (i >= lit_.size() || lit_[i] != now)
            viewport()->update(rowRect(i).toAlignedRect());
    }
}

// The row under the pointer at the release counts. Only pictures answer a click, with their
// preview.
void LibraryBody::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const auto index = rowAt(event->position());
    if (!index)
        return;
    const TableState::Row& row = model_.table().rows()[*index];
    if (row.kind == Kind::picture)
        model_.setPreviewPic(*row.picture);
}

// The index must be that of an existing row. The menu belongs to the given parent; the caller
// shows it and may delete it sooner.
QMenu* LibraryBody::menuFor(std::size_t index, QWidget* parent) {
    const TableState::Row& row = model_.table().rows()[index];
    if (row.kind == Kind::pending || row.kind == Kind::pendingPic)
        return nullptr;
    auto* menu = new QMenu(parent);
    const QString reveal = QStringLiteral("Show in File Manager");
    // The actions take copies: a rescan may replace the rows while the menu is open.
    switch (row.kind) {
    case Kind::image: {
        const DiskImage image = *row.image;
        menu->addAction(reveal, menu, [url = image.url] { FileManager::reveal(url); });
        menu->addAction(QStringLiteral("Snapshot (copy with today's date)"), menu,
                        [this, image] { model_.snapshot(image); });
        break;
    }
    case Kind::track:
        menu->addAction(reveal, menu, [url = row.track->sourceURL] { FileManager::reveal(url); });
        break;
    case Kind::picture: {
        const StillPic picture = *row.picture;
        menu->addAction(reveal, menu, [url = picture.sourceURL] { FileManager::reveal(url); });
        menu->addAction(QStringLiteral("Preview SHR"), menu,
                        [this, picture] { model_.setPreviewPic(picture); });
        break;
    }
    case Kind::pending:
    case Kind::pendingPic:
        break;
    }
    return menu;
}

void LibraryBody::contextMenuEvent(QContextMenuEvent* event) {
    const auto index = rowAt(event->pos());
    if (!index)
        return;
    // popup() returns at once, so the menu has to live on the heap and deletes itself when it
    // closes.
    if (QMenu* menu = menuFor(*index, this)) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

bool LibraryBody::viewportEvent(QEvent* event) {
    const auto rowHelp = [this](QPoint at) {
        const auto index = rowAt(at);
        if (!index)
            return QString();
        const auto& row = model_.table().rows()[*index];
        return LibraryRow::toolTipAt(row, at, Theme::of(model_.uiTheme()), model_.table().cols(),
                                     !model_.library().folders().empty(), rowRect(*index),
                                     activityOf(row));
    };
    // Events for the viewport arrive here first. What the tool tip does not answer must go on to
    // the base class, which hands painting and mouse events to the handlers above.
    return answerToolTip(event, viewport(), rowHelp) || QAbstractScrollArea::viewportEvent(event);
}

} // namespace vusk

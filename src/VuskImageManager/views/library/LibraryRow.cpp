/*
 * Lays out, paints and explains one table row, without keeping any state: the caller hands in the
 * row, its rectangle, the look, the column widths and the activity. columnRects() is the common
 * geometry, used by the header as well, so titles and texts stand in the same columns. cells(),
 * bootChip() and lightRect() build on it or on the row's rectangle, and both paint() and
 * toolTipAt() ask them, so a tip belongs to what is drawn at that point.
 */
#include "views/library/LibraryRow.h"

#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/ActivityLight.h"
#include "views/style/InverseChip.h"
#include "views/style/TypeChip.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vusk::LibraryRow {

namespace {

using Kind = TableState::Row::Kind;

// Rows still waiting have neither a light nor a menu, and most of their texts are drawn fainter.
bool waiting(const TableState::Row& row) {
    return row.kind == Kind::pending || row.kind == Kind::pendingPic;
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// The chip's fill and text in the boot column: the look's chip colours in the phosphor look,
// the accent with white in the IIGS look.
std::optional<QColor> bootFill(const Theme& theme) {
    return theme.isPhosphor ? std::nullopt : std::optional<QColor>(theme.accent);
}
std::optional<QColor> bootText(const Theme& theme) {
    return theme.isPhosphor ? std::nullopt : std::optional<QColor>(QColor(Qt::white));
}

} // namespace

// The tallest of both fonts, the chip and the light decides, so that none is cut. No row is asked
// for: LibraryBody finds rows by dividing by this height, which works only while all rows share
// it.
qreal height(const Theme& theme) {
    const QFontMetricsF name(LookFont::of(theme, 12));
    const QFontMetricsF small(LookFont::of(theme, 11));
    // One letter stands for all chips here.
    const qreal chip = InverseChip::sizeFor(QStringLiteral("I"), theme).height();
    const qreal content = std::max({name.height(), small.height(), chip, ActivityLight::diameter});
    return std::ceil(content) + 2 * padV;
}

// The order of allTableColumns is the order on screen; only the folder column can be left out.
std::vector<TableColumn> columns(bool showFolder) {
    std::vector<TableColumn> shown;
    for (const TableColumn column : allTableColumns)
        if (column != TableColumn::folder || showFolder)
            shown.push_back(column);
    return shown;
}

// The columns follow each other without gaps: from a left edge of 10, widths of 40 and 200 give 10
// to 50 and 50 to 250. Nothing is cut to the row's width. The header and the rows must pass the
// same showFolder, or the columns after the folder would shift against their titles.
std::vector<std::pair<TableColumn, QRectF>> columnRects(const ColumnLayout& cols, bool showFolder,
                                                        qreal left, qreal top, qreal rowHeight) {
    std::vector<std::pair<TableColumn, QRectF>> rects;
    qreal x = left;
    for (const TableColumn column : columns(showFolder)) {
        const qreal w = cols.width(column);
        rects.emplace_back(column, QRectF(x, top, w, rowHeight));
        x += w;
    }
    return rects;
}

// A waiting file has the letter of the kind it belongs to.
QString typeLetter(const TableState::Row& row) {
    switch (row.kind) {
    case Kind::image:
        return QStringLiteral("I");
    case Kind::track:
    case Kind::pending:
        return QStringLiteral("A");
    case Kind::picture:
    case Kind::pendingPic:
        return QStringLiteral("P");
    }
    return {};
}

std::vector<Cell> cells(const TableState::Row& row, const Theme& theme, const ColumnLayout& cols,
                        bool showFolder, const QRectF& rowRect) {
    const bool ph = theme.isPhosphor;
    const bool wait = waiting(row);
    const QFont small = LookFont::of(theme, 11);
    // Secondary texts: faint in the phosphor look, dim in the IIGS look.
    const QColor quiet = ph ? theme.faint : theme.dim;
    std::vector<Cell> out;
    const QRectF inner = rowRect.adjusted(0, padV, 0, -padV);
    for (const auto& [column, rect] :
         columnRects(cols, showFolder, rowRect.left() + padH, inner.top(), inner.height())) {
        // A column without a text for this row gets no cell, so cells have to be found by their
        // column, not by their place in the result.
        const auto text = TableState::cellText(row, column);
        if (!text)
            continue;
        // The usual cell: small quiet text on the left, 8 points free after it, cut at its end.
        // The cases below change only what differs.
        Cell cell{column, rect, fromStd(*text), small, quiet, Qt::AlignLeft, 8, Qt::ElideRight, {}};
        switch (column) {
        case TableColumn::name:
            cell.font = LookFont::of(theme, 12);
            // The order matters: waiting goes before the look. In the phosphor look the accent
            // marks bootable images; row.image is read only once the kind is known to be an image.
            if (wait)
                cell.color = theme.faint;
            else if (ph)
                cell.color =
                    row.kind == Kind::image && row.image->bootable ? theme.accent : theme.dim;
            else
                cell.color = theme.text;
            break;
        case TableColumn::folder:
            cell.trailingPad = 10;
            // Cut at the start, so that the end of a long folder path stays readable; the tool tip
            // holds the whole text.
            cell.elide = Qt::ElideLeft;
            cell.toolTip = fromStd(row.folder());
            break;
        case TableColumn::volume:
            // The one text of a waiting row that stands out instead of fading.
            if (wait)
                cell.color = theme.warn;
            break;
        case TableColumn::created:
        case TableColumn::modified:
            cell.align = Qt::AlignRight;
            break;
        case TableColumn::size:
            cell.align = Qt::AlignRight;
            // Dim in both looks, unlike the other secondary texts, which are faint in the phosphor
            // look.
            cell.color = wait ? theme.faint : theme.dim;
            break;
        case TableColumn::blocks:
            cell.align = Qt::AlignRight;
            if (wait)
                cell.color = theme.faint;
            break;
        default:
            break;
        }
        out.push_back(std::move(cell));
    }
    return out;
}

// Bootable images get "B" and finished pictures "R"; other rows have no chip. toolTipAt() tells
// the two apart by this letter.
std::optional<std::pair<QRectF, QString>> bootChip(const TableState::Row& row, const Theme& theme,
                                                   const ColumnLayout& cols, bool showFolder,
                                                   const QRectF& rowRect) {
    QString letter;
    if (row.kind == Kind::image && row.image->bootable)
        letter = QStringLiteral("B");
    else if (row.kind == Kind::picture)
        letter = QStringLiteral("R");
    else
        return std::nullopt;
    const auto rects =
        columnRects(cols, showFolder, rowRect.left() + padH, rowRect.top(), rowRect.height());
    // Takes the last column to be the boot column, so that column must stay at the end of
    // allTableColumns. The chip is set against its right edge: in a cell ending at 600, a chip 14
    // wide starts at 586.
    const QRectF cell = rects.back().second;
    const QSizeF size = InverseChip::sizeFor(letter, theme);
    const QRectF chip(cell.right() - size.width(), rowRect.center().y() - size.height() / 2,
                      size.width(), size.height());
    return std::pair{chip, letter};
}

std::optional<QRectF> lightRect(const TableState::Row& row, const Theme& theme, const ColumnLayout&,
                                const QRectF& rowRect) {
    if (waiting(row))
        return std::nullopt;
    // Placed from the width of the kind chip, not from the column's, so the light stays 4 points
    // beside the chip whatever width the column has.
    const qreal chip = TypeChip::sizeFor(typeLetter(row), theme).width();
    const qreal d = ActivityLight::diameter;
    return QRectF(rowRect.left() + padH + chip + 4, rowRect.center().y() - d / 2, d, d);
}

void paint(QPainter& p, const QRectF& rowRect, const TableState::Row& row, std::size_t index,
           const Theme& theme, const ColumnLayout& cols, bool showFolder,
           ShareState::Activity activity) {
    // Striped by the row's place in the table, not on the screen, so a row keeps its shade while
    // the list scrolls. Filled first, since everything else is drawn over it.
    if (index % 2 == 1)
        p.fillRect(rowRect, theme.stripe);

    // The type cell: the kind chip, then the light.
    const qreal typeW = cols.width(TableColumn::type);
    const QRectF typeCell(rowRect.left() + padH, rowRect.top(), typeW, rowRect.height());
    p.save();
    // A type column narrower than the chip cuts it off instead of letting it run into the next
    // column.
    p.setClipRect(typeCell);
    const QString letter = typeLetter(row);
    const QSizeF chip = TypeChip::sizeFor(letter, theme);
    TypeChip::paint(p,
                    QRectF(typeCell.left(), rowRect.center().y() - chip.height() / 2, chip.width(),
                           chip.height()),
                    letter, theme, waiting(row));
    p.restore();
    if (const auto light = lightRect(row, theme, cols, rowRect))
        ActivityLight::paint(p, light->center(), activity, theme);

    for (const Cell& cell : cells(row, theme, cols, showFolder, rowRect)) {
        // A column of 100 leaves 92 for the text, and one of 8 or less draws none. Right-aligned
        // texts so end 8 points before the edge, where the header's right-aligned titles end too.
        const QRectF room = cell.rect.adjusted(0, 0, -cell.trailingPad, 0);
        if (room.width() <= 0)
            continue;
        const QFontMetricsF metrics(cell.font);
        const QString shown = metrics.elidedText(cell.text, cell.elide, room.width());
        p.setFont(cell.font);
        p.setPen(cell.color);
        p.save();
        // Clipped to the whole cell, not to the room for the text, so strokes reaching a little
        // past the text's box are kept.
        p.setClipRect(cell.rect);
        p.drawText(room, static_cast<int>(cell.align | Qt::AlignVCenter) | Qt::TextSingleLine,
                   shown);
        p.restore();
    }

    if (const auto boot = bootChip(row, theme, cols, showFolder, rowRect))
        InverseChip::paint(p, boot->first, boot->second, theme, bootFill(theme), bootText(theme));
}

// The tip for the places without one of their own. Waiting rows give an empty text.
QString rowToolTip(const TableState::Row& row) {
    switch (row.kind) {
    case Kind::image:
        return fromStd(row.image->relPath());
    case Kind::track:
        return fromStd(row.track->sourceName) + QStringLiteral(" -> ") +
               fromStd(row.track->fileName) + QStringLiteral(" (u8/21973/mono PCM)");
    case Kind::picture:
        return QStringLiteral("Click to preview original and SHR");
    case Kind::pending:
    case Kind::pendingPic:
        break;
    }
    return {};
}

// Goes from the smallest target to the largest: the chip, the light, the folder cell, then the row
// as a whole. The first that holds the point and has something to say wins.
QString toolTipAt(const TableState::Row& row, QPointF at, const Theme& theme,
                  const ColumnLayout& cols, bool showFolder, const QRectF& rowRect,
                  ShareState::Activity activity) {
    // Only "R" has a tip here; over a "B" the search goes on and ends with the image's path.
    if (const auto boot = bootChip(row, theme, cols, showFolder, rowRect);
        boot && boot->second == QStringLiteral("R") && boot->first.contains(at))
        return QStringLiteral("Ready for streaming");
    // The light answers 2 points beyond its edge on each side, which makes it easier to hit. When
    // nothing is going on, the row's own tip is given there.
    if (const auto light = lightRect(row, theme, cols, rowRect);
        light && light->adjusted(-2, -2, 2, 2).contains(at) &&
        activity != ShareState::Activity::none)
        return ActivityLight::tipFor(activity);
    // Without a shown folder column there is no such cell, and a file without a folder has an
    // empty tip; both lead to the row's tip.
    for (const Cell& cell : cells(row, theme, cols, showFolder, rowRect))
        if (cell.column == TableColumn::folder && cell.rect.contains(at))
            return cell.toolTip.isEmpty() ? rowToolTip(row) : cell.toolTip;
    return rowToolTip(row);
}

} // namespace vusk::LibraryRow

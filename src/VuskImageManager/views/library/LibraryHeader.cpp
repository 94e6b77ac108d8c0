/*
 * Draws the column titles and turns clicks on them into sort orders. cells() works out each
 * title's place afresh from the model's column widths, and painting, clicks, tool tips and the
 * grips' positions all use it, so what is drawn and what answers the pointer agree. A resize
 * reports the new width to the model; changed columns come back through sync(), which places the
 * grips again and repaints.
 */
#include "views/library/LibraryHeader.h"

#include "model/LookFont.h"
#include "views/library/ColumnGrip.h"
#include "views/library/LibraryRow.h"
#include "views/style/Shapes.h"
#include "views/style/ToolTipAt.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace vusk {

namespace {

// Counted in the label's width by cells() and left free again by paintEvent(), so both must use
// the same value.
constexpr qreal arrowGap = 2;

} // namespace

LibraryHeader::LibraryHeader(ShareModel& model, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model), snapshot_(snapshot) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const TableColumn column : allTableColumns) {
        if (column == TableColumn::boot)
            continue;
        // The folder's grip is made even when the column is not shown; placeGrips() shows or hides
        // it.
        grips_[column] = new ColumnGrip(model_, column, this);
    }
    // The kind and the folder reach the header only through the columns they lay out.
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::library |
                        ShareModel::Aspect::columns | ShareModel::Aspect::order,
                    this, &LibraryHeader::sync);
    sync();
}

// The result is dereferenced unchecked, so each column needs a sort key with the same raw value; a
// new column has to be added to both enumerations.
TableState::SortKey LibraryHeader::sortKeyOf(TableColumn column) {
    // The same names in both enumerations, in another order.
    return *TableState::sortKeyFromRawValue(rawValue(column));
}

QString LibraryHeader::toolTipOf(TableColumn column) {
    return QStringLiteral("Sort by ") + QString::fromUtf8(headerTitle(column)).toLower();
}

// Null for the boot column, which has no grip.
ColumnGrip* LibraryHeader::grip(TableColumn column) const {
    const auto found = grips_.find(column);
    return found == grips_.end() ? nullptr : found->second;
}

std::vector<LibraryHeader::Cell> LibraryHeader::cells() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    const QFontMetricsF metrics(LookFont::of(theme, 11, true));
    const bool showFolder = !model_.library().folders().empty();
    std::vector<Cell> out;
    for (const auto& [column, rect] : LibraryRow::columnRects(model_.table().cols(), showFolder,
                                                              padH, padV, height() - 2 * padV)) {
        // Leans on the order of the enumeration: created and the columns after it are aligned to
        // the right.
        const bool trailing = column >= TableColumn::created;
        const TableState::SortKey key = sortKeyOf(column);
        const QString title = theme.cased(QString::fromUtf8(headerTitle(column)));
        QString arrow;
        if (model_.table().sortKey() == key)
            arrow = model_.table().sortAscending() ? QStringLiteral("\u25B4")
                                                   : QStringLiteral("\u25BE");
        qreal natural = std::ceil(metrics.horizontalAdvance(title));
        if (!arrow.isEmpty())
            natural += arrowGap + std::ceil(metrics.horizontalAdvance(arrow));
        const qreal space = column == TableColumn::boot ? 0 : labelRoom;
        // The label takes its natural width or what the cell leaves. In a cell from 100 to 160, a
        // title of 40 with an arrow of 7 needs 49 of the 52 free and, aligned right, starts at 160
        // - 8 - 49 = 103. A cell of 5 would leave -3, so the width is held at 0.
        const qreal w = std::max<qreal>(std::min(natural, rect.width() - space), 0);
        const qreal x = trailing ? rect.right() - space - w : rect.left();
        out.push_back({column, key, rect, QRectF(x, rect.top(), w, rect.height()), title, arrow,
                       trailing, toolTipOf(column)});
    }
    return out;
}

// As tall as the title or the grip, whichever is taller: text 15 high gives 18 + 12 = 30.
QSize LibraryHeader::sizeHint() const {
    const QFontMetricsF metrics(LookFont::of(Theme::of(model_.uiTheme()), 11, true));
    const qreal content = std::max<qreal>(metrics.height(), ColumnGrip::gripHeight);
    return {200, static_cast<int>(std::ceil(content + 2 * padV))};
}

QSize LibraryHeader::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

// A new look can change the font and so the wanted height. The grips are placed for the present
// height here and again by resizeEvent() if the layout changes it.
void LibraryHeader::sync() {
    updateGeometry();
    placeGrips();
    update();
}

void LibraryHeader::placeGrips() {
    const bool showFolder = !model_.library().folders().empty();
    // Without folders cells() has no folder cell, so that grip would stay at its old place if it
    // were not hidden.
    for (const auto& [column, grip] : grips_)
        grip->setVisible(column != TableColumn::folder || showFolder);
    for (const Cell& cell : cells()) {
        ColumnGrip* g = grip(cell.column);
        if (!g)
            continue;
        // The bars sit in the room the cell keeps after its label, centred in it, so that they
        // never cover the next column's title; the grip reaches a little past the edge.
        const qreal x = cell.rect.right() - labelRoom / 2.0 - ColumnGrip::gripWidth / 2.0;
        // For a cell ending at 160 x is 150: the grip covers 150 to 162 and its bars 152.25 to
        // 159.75, inside the 8 points after the label.
        const qreal y = height() / 2.0 - ColumnGrip::gripHeight / 2.0;
        // Rounded down, so that the bars never reach past the edge.
        g->move(static_cast<int>(std::floor(x)), static_cast<int>(std::lround(y)));
        // The cells run from left to right, so where narrow columns make grips overlap, the one
        // further right lies on top and gets the pointer.
        g->raise();
        g->update();
    }
}

void LibraryHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeGrips();
    model_.noteTableWidth(width());
    // A picture is taken at once: the columns are laid out for the last width now, not after
    // the pause that a window being resized waits for.
    if (snapshot_)
        model_.autoLayoutColumns();
}

void LibraryHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& theme = Theme::of(model_.uiTheme());
    p.fillRect(rect(),
               theme.isPhosphor ? Shapes::faded(Qt::white, 0.03) : Shapes::faded(Qt::black, 0.05));
    p.setFont(LookFont::of(theme, 11, true));
    for (const Cell& cell : cells()) {
        p.save();
        // Titles are not shortened with dots: what does not fit is cut at the cell's edge instead
        // of running into the next column.
        p.setClipRect(cell.rect);
        p.setPen(model_.table().sortKey() == cell.key ? theme.accent : theme.dim);
        // The arrow sits on the side away from the cell's aligned edge.
        const QFontMetricsF metrics(p.font());
        const qreal arrowW =
            cell.arrow.isEmpty() ? 0 : std::ceil(metrics.horizontalAdvance(cell.arrow));
        QRectF titleRect = cell.label;
        if (!cell.arrow.isEmpty()) {
            QRectF arrowRect = cell.label;
            // In a right-aligned cell the arrow comes first: a label from 103 with an arrow of 7
            // has its title start at 103 + 7 + 2 = 112. In a left-aligned one the title keeps its
            // full width and the arrow follows, so a narrow cell loses the arrow first.
            if (cell.trailing) {
                arrowRect.setWidth(arrowW);
                titleRect.setLeft(arrowRect.right() + arrowGap);
            } else {
                titleRect.setWidth(std::ceil(metrics.horizontalAdvance(cell.title)));
                arrowRect = QRectF(titleRect.right() + arrowGap, cell.label.top(), arrowW,
                                   cell.label.height());
            }
            p.drawText(arrowRect,
                       static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                       cell.arrow);
        }
        p.drawText(titleRect,
                   static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                   cell.title);
        p.restore();
    }
}

void LibraryHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    for (const Cell& cell : cells()) {
        // Only the title and its arrow sort; a click in the blank rest of the cell does nothing.
        if (cell.label.contains(event->position()) && cell.rect.contains(event->position())) {
            model_.setSort(cell.key);
            return;
        }
    }
}

void LibraryHeader::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Fit All Columns"), this, [this] { model_.fitAllColumns(); });
    // exec() returns when the menu has closed, so the menu can be a local variable.
    menu.exec(event->globalPos());
}

bool LibraryHeader::event(QEvent* event) {
    const auto cellHelp = [this](QPoint at) {
        for (const Cell& cell : cells())
            if (cell.label.contains(at))
                return cell.toolTip;
        return QString();
    };
    // The grips are widgets of their own with their own tip; this one answers for the titles.
    // Other events must reach QWidget, or the handlers above would not be called.
    return answerToolTip(event, this, cellHelp) || QWidget::event(event);
}

} // namespace vusk

#pragma once

#include "model/ShareModel.h"

#include <QRectF>
#include <QString>
#include <QWidget>

#include <map>
#include <vector>

namespace vusk {

class ColumnGrip;

// The table's header: one sortable title per column (the folder's only while the library has
// folders), the sorted column's arrow, a grip over every cell's trailing edge but the boot
// column's, and "Fit All Columns" in its menu. It reports its width to the model, which lays the
// columns out for it.
class LibraryHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal padH = 10;
    static constexpr qreal padV = 6;
    // The room each cell but the boot column's keeps after its label; the cell's grip lies in it.
    static constexpr qreal labelRoom = 8;

    // One title as drawn.
    struct Cell {
        TableColumn column;
        TableState::SortKey key;
        QRectF rect;   // the column's whole width
        QRectF label;  // the title and arrow
        QString title; // as drawn: upper-cased in the phosphor look
        QString arrow; // "▴" or "▾" on the sorted column, else empty
        bool trailing;
        QString toolTip;
    };

    LibraryHeader(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    std::vector<Cell> cells() const;
    ColumnGrip* grip(TableColumn column) const;

    // The sort key a column's title sorts by.
    static TableState::SortKey sortKeyOf(TableColumn column);
    // "Sort by volume/length".
    static QString toolTipOf(TableColumn column);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    void sync();
    void placeGrips();

    ShareModel& model_;
    bool snapshot_;
    std::map<TableColumn, ColumnGrip*> grips_;
};

} // namespace vusk

#pragma once

#include "model/ShareModel.h"

#include <QAbstractScrollArea>
#include <QString>

#include <optional>
#include <vector>

class QMenu;

namespace vusk {

// The table's rows below the header, painted by hand: only the rows in sight are drawn, however
// long the library. In the window it scrolls; in a snapshot it is fixed, its rows cut off at the
// bottom edge. A library without anything to share shows what the table would list instead.
class LibraryBody : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Room above the first row.
    static constexpr qreal topGap = 2;

    LibraryBody(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    // The library holds nothing to list, so the body shows the empty-library state.
    bool libraryEmpty() const;
    // The four lines of the empty-library state as drawn; none while the library folder's first
    // scan is not in, when the body shows nothing at all.
    QStringList emptyLines() const;
    qreal rowHeight() const;
    // The row under a point of the viewport.
    std::optional<std::size_t> rowAt(QPointF at) const;
    // The rectangle of a row in the viewport.
    QRectF rowRect(std::size_t index) const;
    // The rows painted by the last paint: the first and one past the last.
    std::pair<std::size_t, std::size_t> paintedRows() const { return painted_; }

    // The row's menu: its items' texts and actions; none for the waiting rows.
    QMenu* menuFor(std::size_t index, QWidget* parent);

    // The row's activity light now.
    ShareState::Activity activityOf(const TableState::Row& row) const;
    // The light the row was last painted with; none for a row never painted.
    ShareState::Activity paintedLight(std::size_t index) const {
        return index < lit_.size() ? lit_[index] : ShareState::Activity::none;
    }

    // The rows take what room is left: the log pane may leave them none.
    QSize minimumSizeHint() const override { return {0, 0}; }
    QSize sizeHint() const override { return {400, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void sync();
    void updateRange();
    // The share's read and write times or its clock moved: the rows in sight whose light is not
    // the one painted are painted again, each on its own.
    void lightsChanged();

    ShareModel& model_;
    bool snapshot_;
    std::pair<std::size_t, std::size_t> painted_{0, 0};
    // The light each row was last painted with, by row.
    std::vector<ShareState::Activity> lit_;
};

} // namespace vusk

#pragma once

#include "model/ShareModel.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace vusk {

struct Theme;

// The mirror's list: one row per title or image file of the selection, with its status mark and
// the card's light, name, blocks, size, boot chip and status word. A click picks a row (the
// image a reset takes) or un-picks it; each row has a help text and a context menu. The rows
// are painted as they scroll into view; the snapshot form draws the first 60 without scrolling.
class LocalList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int snapshotRows = 60;
    static constexpr qreal topPadding = 2;
    static constexpr qreal sidePadding = 10;
    // Every column but the name, with the row's side padding.
    static constexpr int fixedColumnsWidth = 40 + 70 + 84 + 30 + 108 + 2 * 10;

    // The cells of a row from its leading edge; only x and width are set. Without blocks the
    // name takes their room.
    struct Columns {
        QRectF mark;
        QRectF name;
        std::optional<QRectF> blocks;
        QRectF size;
        QRectF boot;
        QRectF status;
    };
    static Columns columns(qreal width, bool withBlocks);

    // A row's main and second colour (picked or not) in a look.
    static QColor mainColor(const MirrorState::Row& row, bool picked, const Theme& theme);
    static QColor secondColor(const MirrorState::Row& row, bool picked, const Theme& theme);
    // The row's help text: the file and what its status means.
    static QString helpText(const MirrorState::Row& row);
    // The status mark: "!", "*", "+" or " ".
    static QString mark(const std::string& status);

    LocalList(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    qreal rowHeight() const;
    // The rows drawn: all of them, or the first 60 in the snapshot form.
    std::size_t shownRows() const;
    // The row under a point of the viewport, by its index in the model's rows.
    std::optional<std::size_t> rowAt(QPointF at) const;
    // A row's rectangle in the viewport.
    QRectF rowRect(std::size_t index) const;
    // The one line shown without rows: "Downloading..." while a job runs, else "None".
    QString emptyText() const;
    // The context menu of a row; its actions act at once when triggered.
    std::unique_ptr<QMenu> menuFor(const MirrorState::Row& row);
    // The width the rows leave at their right to the list's scroll bar: none while nothing
    // scrolls.
    int scrollGutter() const;

Q_SIGNALS:
    // The rows' width changed: the scroll bar came or went, or the list was resized.
    void rowsWidthChanged();
    // "Reset This Image..." picked its row: the panel asks for confirmation.
    void resetRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    // The rows in sight whose light is not the one painted are painted again, each on its own.
    void lightsChanged();
    ShareState::Activity lightOf(const MirrorState::Row& row) const;
    void paintRow(QPainter& p, const MirrorState::Row& row, const QRectF& rect, const Theme& theme,
                  ShareState::Activity light) const;

    ShareModel& model_;
    bool snapshot_;
    // The light each row was last painted with, by row.
    std::vector<ShareState::Activity> lit_;
};

} // namespace vusk

#pragma once

#include "model/ColumnLayout.h"

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace vusk {

class ShareModel;
struct Theme;

// The grip over a header cell's trailing edge: dragging it sizes the column (always measured
// from the width the drag began with), a double-click fits the column to its texts. Lit, with
// the left-right resize cursor, while the pointer is over it. The fitted width eases in over
// 0.12 s.
class ColumnGrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int gripWidth = 12;
    static constexpr int gripHeight = 18;

    ColumnGrip(ShareModel& model, TableColumn column, QWidget* parent = nullptr);

    TableColumn column() const { return column_; }
    bool hot() const { return hot_; }
    std::optional<double> startWidth() const { return startWidth_; }
    // The grip's colour in the look: the accent while lit.
    QColor gripColor(const Theme& theme) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ShareModel& model_;
    TableColumn column_;
    bool hot_ = false;
    std::optional<double> startWidth_;
    std::optional<QPointF> pressAt_; // in global coordinates: the grip moves while dragged
    bool dragging_ = false;
    QVariantAnimation ease_;
};

} // namespace vusk

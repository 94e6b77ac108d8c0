/*
 * Draws a thin strip with a grip and turns left-button input on it into signals; resizing the
 * panes is left to the receiver. A press stores the start point, moves emit dragged with the whole
 * offset from that point, and the release emits dragEnded if a drag took place. The receiver must
 * therefore add the offset to the size held at the drag's start, not to the current one.
 */
#include "views/PaneHandle.h"

#include "model/Theme.h"
#include "views/style/Shapes.h"

#include <QMouseEvent>
#include <QPainter>

namespace vusk {

PaneHandle::PaneHandle(Qt::Orientation orientation, const Theme& theme, QWidget* parent)
    : QWidget(parent), orientation_(orientation), theme_(&theme) {
    if (orientation_ == Qt::Vertical) {
        setFixedWidth(12);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setCursor(Qt::SizeHorCursor);
        setToolTip(QStringLiteral("Drag to resize the Library column. Double-click to fit."));
    } else {
        setFixedHeight(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::SizeVerCursor);
        setToolTip(QStringLiteral("Drag to resize the log. Double-click for a third of the pane."));
    }
}

void PaneHandle::setTheme(const Theme& theme) {
    theme_ = &theme;
    update();
}

QRect PaneHandle::gripRect() const {
    const QSize grip = orientation_ == Qt::Vertical ? QSize(2, 28) : QSize(28, 2);
    // Centres the grip: in the 12 point wide strip the 2 point bar starts at x = (12 - 2) / 2 = 5.
    return {QPoint((width() - grip.width()) / 2, (height() - grip.height()) / 2), grip};
}

QColor PaneHandle::gripColor() const {
    return theme_->isPhosphor ? Shapes::faded(theme_->faint, 0.6) : Shapes::faded(Qt::black, 0.25);
}

void PaneHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Shapes::rounded(gripRect(), 1), gripColor());
}

void PaneHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Screen positions: the strip itself moves while the pane beside it grows.
        pressAt_ = event->globalPosition();
        dragging_ = false;
    }
}

void PaneHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_) {
        return;
    }
    const QPointF moved = event->globalPosition() - *pressAt_;
    // The threshold holds only until the drag starts; later a return to the start point is still
    // reported, so the pane can regain its first size.
    if (!dragging_ && std::max(std::abs(moved.x()), std::abs(moved.y())) < 1) {
        return;
    }
    dragging_ = true;
    Q_EMIT dragged(moved);
}

void PaneHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    pressAt_.reset();
    if (dragging_) {
        dragging_ = false;
        Q_EMIT dragEnded();
    }
}

void PaneHandle::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Qt delivers this in place of the second press, so pressAt_ stays empty and moving before
        // the release starts no drag.
        Q_EMIT doubleClicked();
    }
}

} // namespace vusk

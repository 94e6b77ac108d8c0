/*
 * Turns pointer movement into the width of one table column. A press notes where the pointer is,
 * the first real movement notes the column's width, and further moves set the model to that width
 * plus the distance covered; the release clears both notes. A double-click fits the column and
 * lets an animation carry the model's width there, and a drag stops that animation before it reads
 * its starting width.
 */
#include "views/library/ColumnGrip.h"

#include "model/ShareModel.h"
#include "views/style/Shapes.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace vusk {

ColumnGrip::ColumnGrip(ShareModel& model, TableColumn column, QWidget* parent)
    : QWidget(parent), model_(model), column_(column) {
    setFixedSize(gripWidth, gripHeight);
    setCursor(Qt::SizeHorCursor);
    setToolTip(QStringLiteral("Drag to resize. Double-click to fit."));
    setAttribute(Qt::WA_Hover);
    ease_.setDuration(120);
    ease_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // Only the steps of a running animation reach the model, not values reported while its
        // ends are being set.
        if (ease_.state() == QAbstractAnimation::Running)
            model_.setColumnWidth(column_, v.toDouble());
    });
    // Sets the exact end width. An animation stopped midway does not report finished, so a drag
    // that interrupts a fit keeps its own width.
    connect(&ease_, &QVariantAnimation::finished, this,
            [this] { model_.setColumnWidth(column_, ease_.endValue().toDouble()); });
}

QColor ColumnGrip::gripColor(const Theme& theme) const {
    if (hot_)
        return theme.accent;
    return theme.isPhosphor ? theme.dim : Shapes::faded(Qt::black, 0.32);
}

void ColumnGrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = gripColor(Theme::of(model_.uiTheme()));
    // Three bars, 2 points apart: short, tall, short.
    const qreal total = 1 + 2 + 1.5 + 2 + 1;
    // In the 12 point width the bars start at 2.25, 5.25 and 8.75.
    qreal x = (width() - total) / 2;
    const qreal mid = height() / 2.0;
    p.fillRect(QRectF(x, mid - 3.5, 1, 7), Shapes::faded(color, 0.45));
    x += 3;
    p.fillRect(QRectF(x, mid - 7, 1.5, 14), color);
    x += 3.5;
    p.fillRect(QRectF(x, mid - 3.5, 1, 7), Shapes::faded(color, 0.45));
}

void ColumnGrip::enterEvent(QEnterEvent* event) {
    hot_ = true;
    update();
    QWidget::enterEvent(event);
}

void ColumnGrip::leaveEvent(QEvent* event) {
    hot_ = false;
    update();
    QWidget::leaveEvent(event);
}

void ColumnGrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressAt_ = event->globalPosition();
    dragging_ = false;
    event->accept();
}

void ColumnGrip::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF moved = event->globalPosition() - *pressAt_;
    // A drag begins with a movement of at least a point; a shaky click changes nothing.
    if (!dragging_ && std::hypot(moved.x(), moved.y()) < 1)
        return;
    dragging_ = true;
    ease_.stop();
    if (!startWidth_)
        startWidth_ = model_.table().cols().width(column_);
    // Measured from the start, not from the last move: begun at 100, moves to 30 and then 10
    // points right give 130 and 110.
    model_.setColumnWidth(column_, *startWidth_ + moved.x());
}

void ColumnGrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    pressAt_.reset();
    dragging_ = false;
    startWidth_.reset();
}

void ColumnGrip::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // A running fit is stopped first, so that from is the width reached so far. The fit is then
    // made at once to learn its target.
    ease_.stop();
    const double from = model_.table().cols().width(column_);
    model_.fitColumn(column_);
    const double to = model_.table().cols().width(column_);
    if (from == to)
        return;
    // The model holds the fitted width at once; the header and rows move to it in steps.
    model_.setColumnWidth(column_, from);
    ease_.setStartValue(from);
    ease_.setEndValue(to);
    ease_.start();
}

} // namespace vusk

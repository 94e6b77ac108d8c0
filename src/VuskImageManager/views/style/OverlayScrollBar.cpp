/*
 * Mirrors a scroll area's own vertical bar in a second bar laid over the area's right edge.
 * follow() copies range, steps and value from the inner bar and then places this one; it runs at
 * construction, on each range change and after a resize. Values travel both ways through two
 * connections.
 */
#include "views/style/OverlayScrollBar.h"

#include "views/style/ScrollBarLook.h"

#include <QAbstractScrollArea>
#include <QEvent>

namespace vusk {

OverlayScrollBar::OverlayScrollBar(QAbstractScrollArea* area)
    : QScrollBar(Qt::Vertical, area), area_(area), inner_(area->verticalScrollBar()) {
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(inner_, &QScrollBar::rangeChanged, this, &OverlayScrollBar::follow);
    // The two links do not loop, because setValue emits valueChanged only when the value really
    // changes.
    connect(inner_, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
    connect(this, &QScrollBar::valueChanged, inner_, &QScrollBar::setValue);
    area_->installEventFilter(this);
    follow();
}

void OverlayScrollBar::setLook(const Theme& theme) {
    ScrollBarLook::apply(this, theme);
}

void OverlayScrollBar::follow() {
    // The range goes first, since setValue clamps to it.
    setRange(inner_->minimum(), inner_->maximum());
    setPageStep(inner_->pageStep());
    setSingleStep(inner_->singleStep());
    setValue(inner_->value());
    setVisible(inner_->maximum() > inner_->minimum());
    place();
}

void OverlayScrollBar::place() {
    const QRect inside = area_->rect();
    // QRect::right() is the last column inside, hence the 1: an area 300 wide gives 299 + 1 - 10 =
    // 290.
    setGeometry(inside.right() + 1 - ScrollBarLook::width, inside.top(), ScrollBarLook::width,
                inside.height());
    raise();
}

bool OverlayScrollBar::eventFilter(QObject* watched, QEvent* event) {
    // The area sets its bar's range and page after it has heard of its new size itself.
    if (watched == area_ && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &OverlayScrollBar::follow, Qt::QueuedConnection);
    return QScrollBar::eventFilter(watched, event);
}

} // namespace vusk

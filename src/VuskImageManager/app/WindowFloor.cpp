#include "app/WindowFloor.h"

#include <algorithm>

#include <QEvent>
#include <QWidget>

namespace vusk {

WindowFloor::WindowFloor(QWidget* window, QWidget* content)
    : QObject(window), window_(window), content_(content ? content : window) {
    window_->installEventFilter(this);
    if (content_ != window_)
        content_->installEventFilter(this);
    hold();
}

void WindowFloor::hold() {
    // The window's least size is the floor and whatever the window adds around its content (a
    // menu bar). Asking the window for its minimum asks its whole content for its sizes, which
    // takes milliseconds in a full window: done at a show and a resize, not at every change of
    // the content's layout, which leaves what the window adds as it was.
    least_ = window_->minimumSizeHint().expandedTo(floor);
    holdLeast();
}

void WindowFloor::holdLeast() {
    if (applying_)
        return;
    applying_ = true;
    if (content_->minimumSize() != floor)
        content_->setMinimumSize(floor);
    // The window's own size is what is tested: its layout never gives the content less than the
    // floor, so a window made smaller from outside (no window manager holds the minimum) shows
    // a content area still at the floor, cut off at the window's edge.
    const QSize now = window_->size();
    // Half a point of tolerance, as a size is not always a whole number of pixels once scaled.
    if (now.width() < least_.width() - 0.5 || now.height() < least_.height() - 0.5)
        window_->resize(now.expandedTo(least_));
    applying_ = false;
}

bool WindowFloor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ || watched == content_) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            hold();
        else if (event->type() == QEvent::LayoutRequest)
            holdLeast();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vusk

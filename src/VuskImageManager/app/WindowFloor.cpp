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
    if (applying_)
        return;
    applying_ = true;
    if (content_->minimumSize() != floor)
        content_->setMinimumSize(floor);
    const QSize content = content_->size();
    // Half a point of tolerance, as a content size is not always a whole number of pixels
    // once scaled.
    if (content.width() < floor.width() - 0.5 || content.height() < floor.height() - 0.5) {
        const QSize grow(std::max(0, floor.width() - content.width()),
                         std::max(0, floor.height() - content.height()));
        window_->resize(window_->size() + grow);
    }
    applying_ = false;
}

bool WindowFloor::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == window_ || watched == content_) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
         event->type() == QEvent::LayoutRequest))
        hold();
    return QObject::eventFilter(watched, event);
}

} // namespace vusk

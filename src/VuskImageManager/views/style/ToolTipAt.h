#pragma once

#include <functional>

#include <QPoint>
#include <QString>

class QEvent;
class QWidget;

namespace vusk {

// The help texts of a widget that draws its own items: at a tooltip event, the help text of what
// lies under the pointer is shown, or, where nothing has one, the text shown goes and the event
// is left to the widget's parent. False for any other event.
bool answerToolTip(QEvent* event, QWidget* widget, const std::function<QString(QPoint)>& textAt);

} // namespace vusk

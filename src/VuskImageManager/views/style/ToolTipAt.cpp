/*
 * Answers a tooltip event with the text a callback gives for the pointer's position in the widget.
 */
#include "views/style/ToolTipAt.h"

#include <QHelpEvent>
#include <QToolTip>

namespace vusk {

bool answerToolTip(QEvent* event, QWidget* widget, const std::function<QString(QPoint)>& textAt) {
    if (event->type() != QEvent::ToolTip)
        return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString text = textAt(help->pos());
    if (text.isEmpty()) {
        QToolTip::hideText();
        // Qt offers an ignored tooltip event to the parent even though true is returned.
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), text, widget);
    }
    return true;
}

} // namespace vusk

/*
 * Builds the style sheet for a vertical scroll bar from a theme and sets it on a bar. The thumb's
 * colour is the only part that depends on the theme.
 */
#include "views/style/ScrollBarLook.h"

#include "model/Theme.h"
#include "views/style/Shapes.h"
#include "views/style/StyleSheetColor.h"

#include <QScrollBar>

namespace vusk {

QColor ScrollBarLook::thumb(const Theme& theme) {
    return theme.isPhosphor ? theme.faint : Shapes::faded(Qt::black, 0.35);
}

QString ScrollBarLook::styleSheet(const Theme& theme) {
    // The 1px margin leaves 8 of the bar's 10 px to the thumb, so a radius of 4 rounds its ends
    // fully.
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; "
               "border: none; }"
               "QScrollBar::handle:vertical { background: %2; border-radius: 4px; "
               "min-height: 24px; margin: 1px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; "
               "border: none; background: transparent; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical "
               "{ background: transparent; }")
        .arg(width)
        .arg(styleSheetColor(thumb(theme)));
}

void ScrollBarLook::apply(QScrollBar* bar, const Theme& theme) {
    // The sheet's text doubles as the record of the current look, which spares Qt a needless
    // restyling.
    const QString sheet = styleSheet(theme);
    if (bar->styleSheet() != sheet)
        bar->setStyleSheet(sheet);
}

} // namespace vusk

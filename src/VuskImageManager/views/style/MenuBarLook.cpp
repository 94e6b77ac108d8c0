#include "views/style/MenuBarLook.h"

#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/StyleSheetColor.h"

#include <QMenu>
#include <QMenuBar>

namespace vusk {

QString MenuBarLook::styleSheet(const Theme& theme) {
    // Inverse as the looks draw a selected row: the accent's fill under the look's ground colour
    // (phosphor) or white (IIGS).
    const QColor inverse = theme.isPhosphor ? theme.background : QColor(Qt::white);
    return QStringLiteral(
               "QMenuBar { background: %1; color: %2; border: none; "
               "border-bottom: 1px solid %3; padding: 0; spacing: 0; }"
               "QMenuBar::item { background: transparent; color: %2; padding: 3px 8px; }"
               "QMenuBar::item:selected, QMenuBar::item:pressed { background: %4; color: %5; }"
               "QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px 0; }"
               "QMenu::item { background: transparent; color: %2; padding: 3px 16px; }"
               "QMenu::item:selected { background: %4; color: %5; }"
               "QMenu::item:disabled { color: %6; }"
               "QMenu::separator { height: 1px; background: %3; margin: 3px 0; }")
        .arg(styleSheetColor(theme.panel), styleSheetColor(theme.text),
             styleSheetColor(theme.panelStroke), styleSheetColor(theme.accent),
             styleSheetColor(inverse), styleSheetColor(theme.faint));
}

void MenuBarLook::apply(QMenuBar* bar, const Theme& theme) {
    const QString sheet = styleSheet(theme);
    if (bar->styleSheet() == sheet)
        return;
    bar->setStyleSheet(sheet);
    // A menu is a window of its own: the bar's font does not reach it by itself.
    const QFont font = LookFont::of(theme, textSize);
    bar->setFont(font);
    for (QMenu* menu : bar->findChildren<QMenu*>())
        menu->setFont(font);
}

} // namespace vusk

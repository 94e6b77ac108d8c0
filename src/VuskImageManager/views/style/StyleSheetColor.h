#pragma once

#include <QColor>
#include <QString>

namespace vusk {

// A colour as a Qt style sheet writes it, its opacity kept, for the real widgets (text fields,
// lists) that are styled by sheet rather than painted.
inline QString styleSheetColor(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF());
}

} // namespace vusk

#pragma once

#include <QSizeF>
#include <QString>

class QPainter;
class QRectF;

namespace vusk {

struct Theme;

// How a toggle of the looks is drawn: a mark ("[X]"/"[ ]" in the phosphor look, a drawn check box
// in the IIGS look), 5 points, then the label.
struct A2ToggleStyle {
    const Theme* theme;

    A2ToggleStyle(const Theme& theme) : theme(&theme) {}

    static constexpr qreal spacing = 5;
    static constexpr qreal boxSize = 12;

    QSizeF markSize() const;
    QSizeF sizeFor(const QString& label) const;
    void paint(QPainter& p, const QRectF& rect, const QString& label, bool on) const;
};

} // namespace vusk

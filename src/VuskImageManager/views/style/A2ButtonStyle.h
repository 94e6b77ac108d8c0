#pragma once

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;
class QRectF;

namespace vusk {

struct Theme;

// How a button of the looks is drawn: a bold label padded inside a rounded frame, filled with the
// tint when prominent; drawn at 60 % opacity while pressed. It never changes the label's text and
// has no disabled look of its own.
struct A2ButtonStyle {
    const Theme* theme;
    bool prominent;
    // The tint; the look's accent when absent.
    std::optional<QColor> color;

    A2ButtonStyle(const Theme& theme, bool prominent = false,
                  std::optional<QColor> color = std::nullopt)
        : theme(&theme), prominent(prominent), color(std::move(color)) {}

    QColor tint() const;
    QFont font() const;
    QMarginsF padding() const;
    qreal cornerRadius() const;
    QColor labelColor() const;
    QColor fill() const;
    QColor borderColor() const;
    qreal borderWidth() const;

    QSizeF sizeFor(const QString& label) const;
    void paint(QPainter& p, const QRectF& rect, const QString& label, bool pressed) const;
};

} // namespace vusk

#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace vusk {

// The small triangle that points right while something is closed and down while it is open; a
// change turns it in 0.12 seconds while it is shown, at once while it is not. Its user gives it its
// size (10 x 10 points in the window).
class Disclosure : public QWidget {
    Q_OBJECT
public:
    Disclosure(bool open, const QColor& color, QWidget* parent = nullptr);

    void setOpen(bool open);
    bool isOpen() const { return open_; }
    void setColor(const QColor& color);

    // The triangle's turn in degrees, 0 closed and 90 open, between the two while turning.
    qreal angle() const { return angle_; }

    static void paint(QPainter& p, const QRectF& rect, qreal angle, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool open_;
    QColor color_;
    qreal angle_;
    QVariantAnimation turn_;
};

} // namespace vusk

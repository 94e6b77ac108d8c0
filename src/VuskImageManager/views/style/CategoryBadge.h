#pragma once

#include <QAbstractButton>

class QPainter;

namespace vusk {

struct Theme;

// The "][" chip that marks a library folder as an Apple II category: filled while on, outlined
// while off; a click runs the button's clicked signal and nothing else (its user sets `on` anew).
class CategoryBadge : public QAbstractButton {
    Q_OBJECT
public:
    CategoryBadge(const Theme& theme, bool on, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    void setOn(bool on);
    bool isOn() const { return on_; }
    bool isHot() const { return hot_; }

    // The whole chip's opacity for its state and the pointer.
    qreal opacity() const;

    // The chip drawn into a rectangle of chipSize(), for views that paint many rows themselves.
    static void paint(QPainter& p, const QRectF& rect, const Theme& theme, bool on, bool hot);
    static QSizeF chipSize(const Theme& theme);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The distance from the chip's top edge to its mark's baseline at its natural height, the one
    // its rows give it.
    qreal baseline() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateToolTip();

    const Theme* theme_;
    bool on_;
    bool hot_ = false;
};

} // namespace vusk

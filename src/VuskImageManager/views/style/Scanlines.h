#pragma once

#include <QWidget>

namespace vusk {

// The phosphor look's texture: a dark line every 3 points from the top edge. Clicks pass through
// to what lies beneath.
class Scanlines : public QWidget {
    Q_OBJECT
public:
    explicit Scanlines(QWidget* parent = nullptr);

    static void paint(QPainter& p, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vusk

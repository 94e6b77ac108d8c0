#pragma once

#include <QColor>
#include <QWidget>

#include <array>

namespace vusk {

// The IIGS look's title mark: six colour stripes of 3 points, 18 points high in all, in a block
// with rounded corners.
class RainbowStripes : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripeHeight = 3;
    static const std::array<QColor, 6>& colors();

    explicit RainbowStripes(int width, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vusk

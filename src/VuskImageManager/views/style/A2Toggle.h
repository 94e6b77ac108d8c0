#pragma once

#include "views/style/A2ToggleStyle.h"

#include <QAbstractButton>

namespace vusk {

// A check box drawn in A2ToggleStyle; a click on the mark or on the label flips it.
class A2Toggle : public QAbstractButton {
    Q_OBJECT
public:
    // A control that cannot be used is drawn faded, as the window's other unavailable controls
    // are; drawn here rather than by a graphics effect, so that a rendered picture shows it too.
    static constexpr qreal disabledOpacity = 0.4;

    A2Toggle(const QString& label, A2ToggleStyle style, QWidget* parent = nullptr);

    void setToggleStyle(A2ToggleStyle style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    A2ToggleStyle style_;
};

} // namespace vusk

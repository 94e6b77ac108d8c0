#pragma once

#include "views/style/A2ButtonStyle.h"

#include <QAbstractButton>

namespace vusk {

// A push button drawn in A2ButtonStyle; focus, keyboard and clicks behave as any Qt button's.
class A2Button : public QAbstractButton {
    Q_OBJECT
public:
    // A control that cannot be used is drawn faded, as the window's other unavailable controls
    // are; drawn here rather than by a graphics effect, so that a rendered picture shows it too.
    static constexpr qreal disabledOpacity = 0.4;

    A2Button(const QString& label, A2ButtonStyle style, QWidget* parent = nullptr);

    void setButtonStyle(A2ButtonStyle style);
    const A2ButtonStyle& buttonStyle() const { return style_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    A2ButtonStyle style_;
};

} // namespace vusk

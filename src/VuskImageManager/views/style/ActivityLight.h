#pragma once

#include "model/ShareModel.h"

#include <QWidget>

namespace vusk {

struct Theme;

// A row's 6-point light: green while the card reads the item, the look's warn colour while it
// writes, a faint dot otherwise. The widget keeps 3 points around the dot for its glow.
class ActivityLight : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal diameter = 6;
    static constexpr qreal glow = 3;

    ActivityLight(ShareState::Activity activity, const Theme& theme, QWidget* parent = nullptr);

    void setActivity(ShareState::Activity activity);
    void setTheme(const Theme& theme);

    static QColor fill(ShareState::Activity activity, const Theme& theme);
    static QString tipFor(ShareState::Activity activity);
    // Draws the dot and its glow centred on a point.
    static void paint(QPainter& p, QPointF centre, ShareState::Activity activity,
                      const Theme& theme);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShareState::Activity activity_;
    const Theme* theme_;
};

} // namespace vusk

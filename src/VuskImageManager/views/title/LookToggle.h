#pragma once

#include "model/Theme.h"

#include <QWidget>

namespace vusk {

class ShareModel;

// The two-segment switch between the looks, "8-BIT" then "IIGS"; a click on a segment sets the
// model's look to it, also when it is already the current one.
class LookToggle : public QWidget {
    Q_OBJECT
public:
    explicit LookToggle(ShareModel& model, QWidget* parent = nullptr);

    static QString label(UITheme look);
    QRect segmentRect(UITheme look) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSize segmentSize(UITheme look) const;
    std::optional<UITheme> segmentAt(QPoint pos) const;

    ShareModel& model_;
    std::optional<UITheme> pressed_;
};

} // namespace vusk

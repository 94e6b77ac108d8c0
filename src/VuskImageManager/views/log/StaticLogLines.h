#pragma once

#include <QWidget>

namespace vusk {

class ShareModel;

// The log's lines as one still picture for the snapshot mode: the last 40, the newest at the
// bottom, the oldest cut off at the top when they don't fit.
class StaticLogLines : public QWidget {
    Q_OBJECT
public:
    static constexpr int shown = 40;

    explicit StaticLogLines(ShareModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShareModel& model_;
};

} // namespace vusk

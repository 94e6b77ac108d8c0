#pragma once

#include <QAbstractButton>

namespace vusk {

class ShareModel;
class Disclosure;

// The log pane's bar: the triangle, "Log", and the newest line while closed or the number of
// lines while open; a click anywhere on it asks to open or close the pane.
class LogBar : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int barHeight = 22;
    static constexpr int padH = 10;
    static constexpr int spacing = 6;

    LogBar(ShareModel& model, QWidget* parent = nullptr);

    void setOpen(bool open);
    bool isOpen() const { return open_; }

    // The texts the bar shows now, as drawn.
    QString titleText() const;
    // The newest line (closed) or "N lines" (open); empty when nothing shows.
    QString detailText() const;
    QRect titleRect() const;
    QRect detailRect() const;
    Disclosure* disclosure() const { return disclosure_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    ShareModel& model_;
    Disclosure* disclosure_;
    bool open_ = true;
};

} // namespace vusk

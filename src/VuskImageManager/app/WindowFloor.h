#pragma once

#include <QObject>
#include <QSize>

class QWidget;

namespace vusk {

// Keeps a window's content at or above the floor size: the content's minimum size is put back
// to the floor whenever it was changed, and a window found short of room for it in either
// direction (by half a point or more) grows to it in that direction only. Tested again at every
// resize and show of the window, and at every change of its layout.
class WindowFloor : public QObject {
    Q_OBJECT
public:
    static constexpr QSize floor{1160, 600};

    // Watches window, whose content is the given widget (the window itself when null).
    WindowFloor(QWidget* window, QWidget* content = nullptr);

    // The floor's test and growth, once.
    void hold();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The test against the window's least size as last measured.
    void holdLeast();

    QWidget* window_;
    QWidget* content_;
    QSize least_ = floor;
    bool applying_ = false;
};

} // namespace vusk

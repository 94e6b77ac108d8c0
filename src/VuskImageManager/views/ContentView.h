#pragma once

#include <QWidget>

namespace vusk {

class ShareModel;

// The main window's root widget.
class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

private:
    ShareModel& model_;
    bool snapshot_;
};

} // namespace vusk

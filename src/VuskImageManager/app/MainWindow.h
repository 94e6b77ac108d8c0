#pragma once

#include <QMainWindow>

class QAction;

namespace vusk {

class ContentView;
class ShareModel;
class WindowFloor;

// The one window: the model's ContentView above the window floor, and the Help menu's
// "Conversion Tools..." and "Apple II Categories..." in a menu bar of the look. There is no New
// command: one window only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(ShareModel& model, QWidget* parent = nullptr);

    ContentView* content() const { return content_; }
    QAction* conversionToolsAction() const { return conversionTools_; }
    QAction* categoriesAction() const { return categories_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void settleBeforeFirstFrame();

    ShareModel& model_;
    ContentView* content_;
    WindowFloor* floor_;
    QAction* conversionTools_;
    QAction* categories_;
    bool warmedUp_ = false;
    bool firstFrameAsked_ = false;
};

} // namespace vusk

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

    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void settleBeforeShown();

    ShareModel& model_;
    ContentView* content_;
    WindowFloor* floor_;
    QAction* conversionTools_;
    QAction* categories_;
    bool warmedUp_ = false;
    bool settled_ = false;
};

} // namespace vusk

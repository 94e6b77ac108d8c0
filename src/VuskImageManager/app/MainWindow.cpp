#include "app/MainWindow.h"

#include <chrono>

#include <QAction>
#include <QEvent>
#include <QMenuBar>
#include <QTimer>

#include "app/WindowFloor.h"
#include "model/ShareModel.h"
#include "model/Theme.h"
#include "views/ContentView.h"
#include "views/style/FontWarmUp.h"

namespace vusk {

MainWindow::MainWindow(ShareModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), content_(new ContentView(model, false, this)) {
    setCentralWidget(content_);
    floor_ = new WindowFloor(this, content_);

    auto* help = menuBar()->addMenu(QStringLiteral("&Help"));
    conversionTools_ = help->addAction(QStringLiteral("Conversion Tools..."));
    // The sheet opens once the fresh search is in; the search runs off the main thread.
    connect(conversionTools_, &QAction::triggered, this, [&model] {
        model.probeConversionToolsThen([&model] { model.conversionState().setShowHelp(true); });
    });
    categories_ = help->addAction(QStringLiteral("Apple II Categories..."));
    connect(categories_, &QAction::triggered, this,
            [&model] { model.folderTree().setShowCategories(true); });
    content_->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A second after the window is first on screen, when what the launch asked for has come in,
    // the other look's fonts are made ready while the window is idle.
    if (watched == content_ && event->type() == QEvent::Paint && !warmedUp_) {
        warmedUp_ = true;
        QTimer::singleShot(std::chrono::seconds(1), this, [this] {
            const UITheme other = model_.uiTheme() == UITheme::gs ? UITheme::eightBit : UITheme::gs;
            FontWarmUp::start(*this, Theme::of(other));
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace vusk

#include "app/MainWindow.h"

#include <QAction>
#include <QMenuBar>

#include "app/WindowFloor.h"
#include "model/ShareModel.h"
#include "views/ContentView.h"

namespace vusk {

MainWindow::MainWindow(ShareModel& model, QWidget* parent)
    : QMainWindow(parent), content_(new ContentView(model, false, this)) {
    setCentralWidget(content_);
    floor_ = new WindowFloor(this, content_);

    auto* help = menuBar()->addMenu(QStringLiteral("&Help"));
    conversionTools_ = help->addAction(QStringLiteral("Conversion Tools..."));
    // The sheet opens once the fresh search is in; the search runs off the main thread.
    connect(conversionTools_, &QAction::triggered, this, [&model] {
        model.probeConversionToolsThen([&model] { model.setShowConversionHelp(true); });
    });
    categories_ = help->addAction(QStringLiteral("Apple II Categories..."));
    connect(categories_, &QAction::triggered, this, [&model] { model.setShowCategories(true); });
}

} // namespace vusk

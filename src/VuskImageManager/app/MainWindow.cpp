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
    connect(conversionTools_, &QAction::triggered, this, [&model] {
        model.probeConversionTools();
        model.setShowConversionHelp(true);
    });
    categories_ = help->addAction(QStringLiteral("Apple II Categories..."));
    connect(categories_, &QAction::triggered, this, [&model] { model.setShowCategories(true); });
}

} // namespace vusk

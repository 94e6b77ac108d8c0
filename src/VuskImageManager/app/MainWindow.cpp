#include "app/MainWindow.h"

#include <chrono>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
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
        model.probeConversionToolsThen([&model] { model.setShowConversionHelp(true); });
    });
    categories_ = help->addAction(QStringLiteral("Apple II Categories..."));
    connect(categories_, &QAction::triggered, this, [&model] { model.setShowCategories(true); });
    content_->installEventFilter(this);
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest && !firstFrameAsked_) {
        firstFrameAsked_ = true;
        settleBeforeFirstFrame();
    }
    return QMainWindow::event(event);
}

// The first frame is the costly one: the display is still taking it in when a second one
// comes, and the second waits for it. Everything the first frame would otherwise leave for a
// second is done before it:
// - layouts asked for while the window was shown (a view sizing itself to what it was given)
//   are worked out now rather than after the frame; each pass can ask its parent for another;
// - a label that draws through a text document (rich or selectable text) lays its text out at
//   its first paint and then asks to be painted again; it is laid out now instead.
void MainWindow::settleBeforeFirstFrame() {
    constexpr int layoutDepth = 16;
    for (int pass = 0; pass < layoutDepth; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QLabel* label : findChildren<QLabel*>()) {
        const bool drawsADocument = label->textFormat() == Qt::RichText ||
                                    label->textInteractionFlags() != Qt::NoTextInteraction;
        if (drawsADocument && label->isVisible())
            label->QLabel::heightForWidth(label->width());
    }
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

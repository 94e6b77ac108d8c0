#include "app/MainWindow.h"

#include <chrono>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QResizeEvent>
#include <QTimer>

#include "app/WindowFloor.h"
#include "model/ShareModel.h"
#include "model/Theme.h"
#include "views/ContentView.h"
#include "views/style/FontWarmUp.h"
#include "views/style/MenuBarLook.h"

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
    // The bar above the content is in the look too, and follows it.
    MenuBarLook::apply(menuBar(), Theme::of(model_.uiTheme()));
    model_.onChange(ShareModel::Aspect::look, this,
                    [this] { MenuBarLook::apply(menuBar(), Theme::of(model_.uiTheme())); });
    content_->installEventFilter(this);
}

void MainWindow::setVisible(bool visible) {
    if (visible && !settled_) {
        settled_ = true;
        settleBeforeShown();
    }
    QMainWindow::setVisible(visible);
}

namespace {

// A layout's hints are its children's: each layout is worked out after those inside it, so
// that no view asks the one around it for another pass once the window is on screen.
void activateInnermostFirst(QWidget& widget) {
    for (QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow() && !child->isHidden())
            activateInnermostFirst(*child);
    }
    if (QLayout* layout = widget.layout())
        layout->activate();
}

// Then each view is told its size, outermost first, so that its layout places what it holds in
// the room the one around it gave it. A hidden window's views are told of their sizes only when
// it is shown, and each would then lay itself out again in turn.
void placeOutermostFirst(QWidget& widget) {
    if (widget.testAttribute(Qt::WA_PendingResizeEvent)) {
        QResizeEvent resized(widget.size(), QSize());
        QCoreApplication::sendEvent(&widget, &resized);
        widget.setAttribute(Qt::WA_PendingResizeEvent, false);
    }
    for (QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow() && !child->isHidden())
            placeOutermostFirst(*child);
    }
}

} // namespace

// The first frame is the costly one: the display is still taking it in when a second one
// comes, and the second waits for it. So the window is settled before it is shown: every
// layout at the window's final size, and every label that draws through a text document (rich
// or selectable text) laid out at its width, which it would otherwise do at its first paint
// and then ask to be painted again.
void MainWindow::settleBeforeShown() {
    ensurePolished();
    activateInnermostFirst(*this);
    if (!testAttribute(Qt::WA_Resized)) {
        // The size the window would take when shown, now that the hints are final; left
        // unmarked as a size chosen by hand, as showing would leave it.
        adjustSize();
        setAttribute(Qt::WA_Resized, false);
    }
    placeOutermostFirst(*this);
    for (QLabel* label : findChildren<QLabel*>()) {
        const bool drawsADocument = label->textFormat() == Qt::RichText ||
                                    label->textInteractionFlags() != Qt::NoTextInteraction;
        if (drawsADocument && label->isVisibleTo(this))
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

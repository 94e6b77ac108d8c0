#include "views/ContentView.h"

#include "model/ShareModel.h"
#include "views/PaneHandle.h"
#include "views/categories/CategoriesPresenter.h"
#include "views/library/LibraryTable.h"
#include "views/log/LogPane.h"
#include "views/mirror/LocalPanel.h"
#include "views/sharing/ShareCard.h"
#include "views/sheets/SheetPresenter.h"
#include "views/sidebar/LocalSection.h"
#include "views/sidebar/Sidebar.h"
#include "views/status/StatusStrip.h"
#include "views/style/TextFormat.h"
#include "views/title/TitleRow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vusk {

namespace {

int points(double v) {
    return static_cast<int>(std::lround(v));
}

} // namespace

ContentView::ContentView(ShareModel& model, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model), snapshot_(snapshot),
      sidebarWidth_(model.appSettings().sidebarWidth().value_or(Sidebar::defaultWidth)),
      logOpen_(model.appSettings().logOpen()),
      logHeight_(model.appSettings().logHeight().value_or(0)) {
    const Theme& theme = Theme::of(model.uiTheme());
    titleRow_ = new TitleRow(model_, this);
    shareCard_ = new ShareCard(model_, snapshot_, this);
    sidebar_ = new Sidebar(model_, snapshot_, this);
    sidebar_->setFoot(new LocalSection(model_));
    splitHandle_ = new PaneHandle(Qt::Vertical, theme, this);
    paneColumn_ = new QWidget(this);
    table_ = new LibraryTable(model_, snapshot_, paneColumn_);
    localPanel_ = new LocalPanel(model_, snapshot_, paneColumn_);
    logHandle_ = new PaneHandle(Qt::Horizontal, theme, paneColumn_);
    logGap_ = new QWidget(paneColumn_);
    logGap_->setFixedHeight(closedLogGap);
    logPane_ = new LogPane(model_, logOpen_, snapshot_, paneColumn_);
    statusStrip_ = new StatusStrip(model_, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(titleRow_);
    column->addWidget(shareCard_);
    auto* panes = new QHBoxLayout;
    panes->setSpacing(0);
    panes->addWidget(sidebar_);
    panes->addWidget(splitHandle_);
    panes->addWidget(paneColumn_, 1);
    column->addLayout(panes, 1);
    column->addWidget(statusStrip_);

    auto* paneRows = new QVBoxLayout(paneColumn_);
    paneRows->setContentsMargins(0, 0, 0, 0);
    paneRows->setSpacing(0);
    // The main area takes what the log leaves, and gives way to it: the log keeps its shown
    // height (at least 70 points) and the table or the mirror's panel, whatever it holds, is cut
    // at its bottom in a short column instead of squeezing the log. The mirror's panel also
    // keeps its wrapped texts' heights to itself (LocalPanel::hasHeightForWidth).
    for (QWidget* main : {static_cast<QWidget*>(table_), static_cast<QWidget*>(localPanel_)}) {
        QSizePolicy policy = main->sizePolicy();
        policy.setVerticalPolicy(QSizePolicy::Ignored);
        main->setSizePolicy(policy);
    }
    paneRows->addWidget(table_, 1);
    paneRows->addWidget(localPanel_, 1);
    paneRows->addWidget(logHandle_);
    paneRows->addWidget(logGap_);
    paneRows->addWidget(logPane_);
    paneColumn_->installEventFilter(this);

    connect(splitHandle_, &PaneHandle::dragged, this, &ContentView::splitDragged);
    connect(splitHandle_, &PaneHandle::dragEnded, this, [this] { dragStartWidth_.reset(); });
    connect(splitHandle_, &PaneHandle::doubleClicked, this, &ContentView::fitSidebar);
    connect(logHandle_, &PaneHandle::dragged, this, &ContentView::logDragged);
    connect(logHandle_, &PaneHandle::dragEnded, this, [this] { dragStartLog_.reset(); });
    connect(logHandle_, &PaneHandle::doubleClicked, this, &ContentView::resetLog);
    connect(logPane_, &LogPane::openRequested, this, &ContentView::setLogOpen);

    for (QVariantAnimation* ease : {&sidebarEase_, &logEase_}) {
        ease->setDuration(150);
        ease->setEasingCurve(QEasingCurve::OutCubic);
    }
    connect(&sidebarEase_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { sidebar_->setFixedWidth(points(v.toDouble())); });
    connect(&logEase_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        logPane_->setShownHeight(points(v.toDouble()));
        paneColumn_->layout()->activate();
    });

    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::panel, this, &ContentView::sync);
    sync();
    // The sheets, while the model asks for them; a snapshot renders the categories sheet on its
    // own.
    if (!snapshot_) {
        new SheetPresenter(model_, this);
        new CategoriesPresenter(model_, this);
    }
}

QString ContentView::versionString() {
    return TextFormat::versionString();
}

QString ContentView::versionString(const std::optional<QVariantMap>& info) {
    return TextFormat::versionString(info);
}

QString ContentView::byteString(std::uint64_t bytes) {
    return TextFormat::byteString(bytes);
}

double ContentView::logShown(double logHeight, double paneColumnH) {
    double base = 200;
    if (logHeight > 0) {
        base = logHeight;
    } else if (paneColumnH > 0) {
        base = paneColumnH / 3;
    }
    if (paneColumnH <= 0) {
        return base;
    }
    return std::min(std::max(base, minLog), std::max(paneColumnH - 140, minLog));
}

void ContentView::setSidebarWidth(double width) {
    sidebarWidth_ = width;
    model_.setSidebarWidth(width);
    layoutPanes();
}

void ContentView::setLogOpen(bool open) {
    logOpen_ = open;
    model_.setLogOpen(open);
    logPane_->setOpen(open);
    layoutPanes();
}

void ContentView::setLogHeight(double height) {
    logHeight_ = height;
    model_.setLogHeight(height);
    layoutPanes();
}

double ContentView::logUpperBound() const {
    return std::max(paneColumnH_ - 140, minLog);
}

void ContentView::splitDragged(QPointF translation) {
    if (!dragStartWidth_) {
        dragStartWidth_ = sidebarWidth_;
    }
    sidebarEase_.stop();
    setSidebarWidth(std::clamp(*dragStartWidth_ + translation.x(), minSidebar, maxSidebar));
}

void ContentView::fitSidebar() {
    const double from = sidebar_->width();
    const double fitted = Sidebar::fitWidth(model_, Theme::of(model_.uiTheme()));
    setSidebarWidth(std::clamp(fitted, minSidebar, maxSidebar));
    if (!snapshot_ && points(from) != points(sidebarWidth_)) {
        sidebarEase_.stop();
        sidebarEase_.setStartValue(from);
        sidebarEase_.setEndValue(sidebarWidth_);
        sidebarEase_.start();
    }
}

void ContentView::logDragged(QPointF translation) {
    if (!dragStartLog_) {
        dragStartLog_ = logShown();
    }
    logEase_.stop();
    // Dragging up makes the log taller.
    setLogHeight(std::min(std::max(*dragStartLog_ - translation.y(), minLog), logUpperBound()));
}

void ContentView::resetLog() {
    const double from = logPane_->height();
    setLogHeight(0);
    if (!snapshot_ && logOpen_ && points(from) != points(logShown())) {
        logEase_.stop();
        logEase_.setStartValue(from);
        logEase_.setEndValue(logShown());
        logEase_.start();
    }
}

void ContentView::layoutPanes() {
    if (sidebarEase_.state() != QAbstractAnimation::Running) {
        sidebar_->setFixedWidth(points(sidebarWidth_));
    }
    logHandle_->setVisible(logOpen_);
    logGap_->setVisible(!logOpen_);
    if (logEase_.state() != QAbstractAnimation::Running) {
        logPane_->setShownHeight(logOpen_ ? points(logShown()) : closedLog);
    }
    // The column follows at once, so that a drag moves the panes with the pointer.
    paneColumn_->layout()->activate();
}

void ContentView::settleLayouts() {
    // A view that changes its font asks its layout for another pass, and each pass that changes
    // a size asks the layout around it in turn, one level at a time through the event queue. The
    // window's repaint is already queued before the outer levels are asked, so without this it
    // paints one frame with the inner rows in their new size and the outer ones in their old
    // place, and moves them a frame later.
    for (int level = 0; level < 16; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void ContentView::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    splitHandle_->setTheme(theme);
    logHandle_->setTheme(theme);
    // The mirror's panel takes the table's place while the sidebar selects part of the mirror.
    const bool mirror = model_.mirror().sel().has_value();
    table_->setVisible(!mirror);
    localPanel_->setVisible(mirror);
    layoutPanes();
    // The other views restyled themselves before this one (they were told first): a look switch
    // is laid out whole now, so that its first frame is its final one.
    if (laidOutLook_ != model_.uiTheme()) {
        const bool switched = laidOutLook_.has_value();
        laidOutLook_ = model_.uiTheme();
        if (switched)
            settleLayouts();
    }
    update();
}

void ContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(model_.uiTheme()).background);
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window's work at its opening, once; a snapshot is no opening.
    if (appeared_ || snapshot_) {
        return;
    }
    appeared_ = true;
    model_.offerConversionHelpIfNeeded();
    model_.localAutoSyncAtOpen();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == paneColumn_ && event->type() == QEvent::Resize) {
        if (paneColumnH_ != paneColumn_->height()) {
            paneColumnH_ = paneColumn_->height();
            layoutPanes();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vusk

#include "views/mirror/LocalPanel.h"

#include "mirror/LocalCatalog.h"
#include "model/HomePath.h"
#include "model/Theme.h"
#include "views/mirror/LocalControls.h"
#include "views/mirror/LocalIntro.h"
#include "views/mirror/LocalList.h"
#include "views/mirror/LocalListHeader.h"
#include "views/style/PanelStyle.h"
#include "views/style/ScrollBarLook.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace vusk {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Holds a view as wide as itself and at least at the view's own height for that width: a holder
// shorter than the view cuts it at its bottom instead of squeezing its lines over each other,
// and asks for no height of its own.
class CutAtBottom : public QWidget {
public:
    CutAtBottom(QWidget* held, QWidget* parent) : QWidget(parent), held_(held) {
        held_->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    }

    QSize sizeHint() const override { return {held_->sizeHint().width(), 0}; }
    QSize minimumSizeHint() const override { return {held_->minimumSizeHint().width(), 0}; }

protected:
    bool event(QEvent* event) override {
        // What it holds asks for another size: its new height is laid out here.
        if (event->type() == QEvent::LayoutRequest)
            place();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

private:
    void place() {
        const int w = width();
        const int natural =
            held_->hasHeightForWidth() ? held_->heightForWidth(w) : held_->sizeHint().height();
        held_->setGeometry(0, 0, w, std::max(natural, height()));
    }

    QWidget* held_;
};

// Holds a view as wide as itself, at the view's own height for that width, and scrolls it when
// it is shorter than that: every line of what it holds can be reached, however small the window.
// Like CutAtBottom it asks for no height of its own.
class ScrollWhenShort : public QScrollArea {
public:
    ScrollWhenShort(QWidget* held, QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        // The panel's ground and scan lines show through, inside its rounded corners.
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setWidget(held);
        // The scroll area would fill what it holds with the palette's window colour.
        held->setAutoFillBackground(false);
    }

    QSize sizeHint() const override { return {widget()->sizeHint().width(), 0}; }
    QSize minimumSizeHint() const override { return {widget()->minimumSizeHint().width(), 0}; }
};

} // namespace

LocalPanel::LocalPanel(ShareModel& model, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model), snapshot_(snapshot),
      panel_(new PanelStyle(Theme::of(model.uiTheme()), title(model), this)) {
    panel_->fillParent();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    controls_ = new LocalControls(model_, content);
    header_ = new LocalListHeader(model_, content);
    list_ = new LocalList(model_, snapshot_, content);
    header_->setList(list_);
    introRow_ = new QWidget;
    auto* introLine = new QHBoxLayout(introRow_);
    introLine->setContentsMargins(0, 0, 0, 0);
    intro_ = new LocalIntro(model_, introRow_);
    introLine->addWidget(intro_, 1);
    introLine->addStretch(0);
    // A snapshot cannot scroll: it shows the introduction cut at the panel's bottom.
    if (snapshot_) {
        introHolder_ = new CutAtBottom(introRow_, content);
    } else {
        introScroll_ = new ScrollWhenShort(introRow_, content);
        introHolder_ = introScroll_;
    }
    column->addWidget(controls_);
    column->addWidget(header_);
    column->addWidget(list_, 1);
    column->addWidget(introHolder_, 1);
    panel_->setContent(content);

    connect(controls_, &LocalControls::resetRequested, this, &LocalPanel::askReset);
    connect(list_, &LocalList::resetRequested, this, &LocalPanel::askReset);
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::mirror, this, &LocalPanel::sync);
    sync();
}

QString LocalPanel::siteHost() {
    return qs(MirrorState::siteHost());
}

QString LocalPanel::title(const ShareModel& model) {
    const auto sel =
        model.mirror().sel().value_or(MirrorState::Sel::of(MirrorState::Sel::Kind::all));
    return qs(LocalCatalog::name) + QStringLiteral(": ") +
           QString::fromStdString(model.mirror().label(sel));
}

std::optional<MirrorState::Row> LocalPanel::resetOne(const ShareModel& model) {
    const auto& picked = model.mirror().picked();
    if (!picked)
        return std::nullopt;
    for (const auto& row : model.mirror().rows())
        if (row.file == *picked && (row.status == "yours" || row.status == "newer"))
            return row;
    return std::nullopt;
}

QString LocalPanel::resetTitle(const ShareModel& model) {
    if (const auto one = resetOne(model))
        return QStringLiteral("Reset ") + QString::fromStdString(one->file) + QStringLiteral("?");
    const auto yours = model.mirror().counts().yours;
    return QStringLiteral("Reset all ") + QString::number(yours) + QStringLiteral(" image") +
           (yours == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" marked Yours (Local)?");
}

QString LocalPanel::resetMessage(const ShareModel& model) {
    return QStringLiteral("A fresh copy comes from ") + siteHost() +
           QStringLiteral(". Changes made to ") +
           (resetOne(model) ? QStringLiteral("it") : QStringLiteral("them")) +
           QStringLiteral(" are lost.");
}

QString LocalPanel::tildePath(const std::filesystem::path& path) {
    return QString::fromStdString(homeAbbreviated(path));
}

QString LocalPanel::syncedLine(const ShareModel& model) {
    const QString folder =
        model.mirror().local() ? tildePath(model.mirror().local()->dir()) : QString();
    if (model.mirror().synced() <= 0)
        return QStringLiteral("Not synced yet.  ") + folder;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(model.mirror().synced());
    return QStringLiteral("Synced ") +
           QLocale::system().toString(when, QStringLiteral("MMM d, HH:mm")) +
           QStringLiteral(".  ") + folder;
}

QString LocalPanel::statusWord(const std::string& status, const Theme& theme) {
    QString word;
    if (status == "newer")
        word = QStringLiteral("Newer");
    else if (status == "yours")
        word = QStringLiteral("Yours (Local)");
    else if (status == "added")
        word = QStringLiteral("Added (Local)");
    return theme.cased(word);
}

QColor LocalPanel::statusColor(const std::string& status, const Theme& theme) {
    if (status == "newer")
        return theme.warn;
    if (status == "added")
        return theme.added;
    return theme.category;
}

void LocalPanel::askReset() {
    // What the alert names is what Reset may take, however the rows change meanwhile.
    const auto one = resetOne(model_);
    const std::optional<std::string> named =
        one ? std::optional<std::string>(one->file) : std::nullopt;
    ModelAlert alert;
    alert.style = ModelAlert::Style::warning;
    alert.title = resetTitle(model_).toStdString();
    alert.message = alert.title;
    alert.informative = resetMessage(model_).toStdString();
    alert.proceed = "Reset";
    model_.ask(alert, [model = QPointer<ShareModel>(&model_), named](bool proceed) {
        if (proceed && model)
            doReset(*model, named);
    });
}

void LocalPanel::doReset(ShareModel& model, const std::optional<std::string>& named) {
    if (!named) {
        model.startLocal(MirrorState::Job::reset, LocalCatalog::Reset::yours());
        return;
    }
    // Only the image the alert named, and only while it still is the one to reset.
    const auto now = resetOne(model);
    if (now && now->file == *named)
        model.startLocal(MirrorState::Job::reset, LocalCatalog::Reset::files({*named}));
    else
        model.refreshLocal();
}

void LocalPanel::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    panel_->setTheme(theme);
    panel_->setTitle(title(model_));
    const bool enabled = model_.mirror().enabled();
    header_->setVisible(enabled);
    list_->setVisible(enabled);
    introHolder_->setVisible(!enabled);
    if (introScroll_ != nullptr)
        ScrollBarLook::apply(introScroll_->verticalScrollBar(), theme);
}

} // namespace vusk

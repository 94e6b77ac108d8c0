/*
 * Shows the running log under its bar, as a live list or, for a snapshot, as statically drawn
 * lines. A click on the bar only emits openRequested(); the pane opens or closes when setOpen() is
 * called. sync() applies look and open state, linesChanged() carries the log's changes into the
 * list's own model, and both go through syncShown() to pick the visible part. The list holds a
 * copy of the log's lines, so each change has to be passed on for the two to agree.
 */
#include "views/log/LogPane.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/log/LogBar.h"
#include "views/log/StaticLogLines.h"
#include "views/style/PanelStyle.h"
#include "views/style/ScrollBarLook.h"
#include "views/style/Shapes.h"
#include "views/style/StyleSheetColor.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QShortcut>
#include <QStringListModel>
#include <QVBoxLayout>

namespace vusk {

LogPane::LogPane(ShareModel& model, bool open, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model), open_(open), snapshot_(snapshot) {
    const Theme& theme = Theme::of(model.uiTheme());
    panel_ = new PanelStyle(theme, std::nullopt, this);
    panel_->fillParent();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new LogBar(model_, content);
    column->addWidget(bar_);
    divider_ = new QWidget(content);
    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    column->addWidget(divider_);

    // The placeholder and the lines both have stretch 1, but syncShown() shows one of them at
    // most, so whichever is visible gets all the room under the bar.
    empty_ = new QLabel(content);
    empty_->setContentsMargins(10, 6, 10, 0);
    empty_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(empty_, 1);

    // Exactly one of the two displays is made. The methods below tell the modes apart by which
    // pointer is null.
    if (snapshot_) {
        static_ = new StaticLogLines(model_, content);
        column->addWidget(static_, 1);
    } else {
        lines_ = new QStringListModel(this);
        list_ = new QListView(content);
        list_->setModel(lines_);
        list_->setFrameShape(QFrame::NoFrame);
        // Lets the view measure one row and reuse its height for the others, which holds because
        // no line wraps.
        list_->setUniformItemSizes(true);
        list_->setTextElideMode(Qt::ElideRight);
        list_->setWordWrap(false);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list_->viewport()->setAutoFillBackground(false);
        auto* copy = new QShortcut(QKeySequence::Copy, list_);
        // The shortcut works only while the list itself has the focus, so it does not take Copy
        // away from other widgets in the window.
        copy->setContext(Qt::WidgetShortcut);
        connect(copy, &QShortcut::activated, this, &LogPane::copySelection);
        column->addWidget(list_, 1);
    }
    panel_->setContent(content);

    connect(bar_, &QAbstractButton::clicked, this, [this] { Q_EMIT openRequested(!open_); });
    model_.onChange(ShareModel::Aspect::look, this, &LogPane::sync);
    connect(&model_.share(), &ShareState::logChanged, this, &LogPane::linesChanged);
    sync();
    // The lines so far; from here on the list follows each change of the log by its rows.
    linesChanged(0, model_.share().logLines().size());
}

QColor LogPane::lineColor(const Theme& theme) {
    return theme.isPhosphor ? theme.dim : theme.text;
}

QString LogPane::nothingYet(bool phosphor) {
    return phosphor ? QStringLiteral("NOTHING YET") : QStringLiteral("Nothing yet");
}

// The list is made visible by sync() before it is scrolled to the newest line. Setting the state
// it already has does nothing, so the reader's scroll position stays.
void LogPane::setOpen(bool open) {
    if (open == open_) {
        return;
    }
    open_ = open;
    sync();
    if (open_ && list_ != nullptr) {
        list_->scrollToBottom();
    }
}

void LogPane::setShownHeight(int height) {
    if (height == shownHeight_) {
        return;
    }
    shownHeight_ = height;
    // The minimum is capped by the height itself so that it cannot exceed the maximum. A height of
    // 180 allows 22 to 180, and a height of 10 gives 10 for both.
    setMinimumHeight(std::min(height, LogBar::barHeight));
    setMaximumHeight(height);
    updateGeometry();
}

QSize LogPane::sizeHint() const {
    return {QWidget::sizeHint().width(), shownHeight_};
}

void LogPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (list_ != nullptr) {
        list_->scrollToBottom();
    }
}

// Connected only when the list exists, so list_ and lines_ are set here. The selection model does
// not promise rows in screen order, so they are sorted first: rows picked as 7, 3, 5 are copied as
// 3, 5, 7. With nothing selected the clipboard keeps what it has.
void LogPane::copySelection() {
    QStringList picked;
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    QList<int> order;
    for (const QModelIndex& index : rows) {
        order.append(index.row());
    }
    std::sort(order.begin(), order.end());
    for (int row : order) {
        picked.append(lines_->index(row).data().toString());
    }
    if (!picked.isEmpty()) {
        QApplication::clipboard()->setText(picked.join(QLatin1Char('\n')));
    }
}

void LogPane::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    panel_->setTheme(theme);
    bar_->setOpen(open_);

    // The divider has no painting of its own: with autoFillBackground on, Qt fills it with the
    // palette's Window colour.
    QPalette dividerColors = divider_->palette();
    dividerColors.setColor(QPalette::Window,
                           theme.isPhosphor ? theme.faint : Shapes::faded(Qt::black, 0.35));
    divider_->setPalette(dividerColors);

    divider_->setVisible(open_);
    syncShown();
    empty_->setText(nothingYet(theme.isPhosphor));
    empty_->setFont(LookFont::of(theme, 11));
    QPalette emptyColors = empty_->palette();
    emptyColors.setColor(QPalette::WindowText, theme.dim);
    empty_->setPalette(emptyColors);

    // A snapshot has no list, so the list's styling below must not be reached.
    if (static_ != nullptr) {
        static_->update();
        return;
    }
    list_->setFont(LookFont::of(theme, 11));
    const QString sheet =
        QStringLiteral("QListView { background: transparent; color: %1; border: none; "
                       "padding-top: 3px; padding-bottom: 3px; }"
                       "QListView::item { padding: 1px 10px; border: none; }"
                       "QListView::item:selected { background: %2; color: %3; }")
            .arg(styleSheetColor(lineColor(theme)), styleSheetColor(theme.accent),
                 styleSheetColor(theme.isPhosphor ? theme.background : QColor(Qt::white)));
    // Setting a style sheet makes Qt restyle the widget even if the text is the same, so an
    // unchanged one is skipped, as when the pane is just opened or closed.
    if (list_->styleSheet() != sheet) {
        list_->setStyleSheet(sheet);
    }
    ScrollBarLook::apply(list_->verticalScrollBar(), theme);
}

// Closed, neither part shows. Open, it is the placeholder for an empty log and the lines
// otherwise.
void LogPane::syncShown() {
    const bool empty = model_.share().logLines().empty();
    empty_->setVisible(open_ && empty);
    if (static_ != nullptr)
        static_->setVisible(open_ && !empty);
    else
        list_->setVisible(open_ && !empty);
}

// The log reports how many lines left its front and how many joined its end, and logLines()
// already holds the result. With 200 rows here, 1 dropped and 1 added, 200 - 1 + 1 matches a log
// of 200, so only those rows change and a selection on the others survives.
void LogPane::linesChanged(std::size_t dropped, std::size_t added) {
    syncShown();
    if (static_ != nullptr) {
        static_->update();
        return;
    }
    const std::vector<std::string>& lines = model_.share().logLines();
    // The rows before this change. If all of them are dropped, or the sum does not match the log,
    // the list is filled afresh; the first call from the constructor, with 0 rows, takes that way
    // too. Testing dropped >= had first also keeps the unsigned subtraction from wrapping.
    const auto had = static_cast<std::size_t>(lines_->rowCount());
    // Every change, an added line or the server's 200 in place of 200, ends with the newest in
    // view.
    if (dropped >= had || had - dropped + added != lines.size()) {
        QStringList texts;
        texts.reserve(static_cast<qsizetype>(lines.size()));
        for (const std::string& line : lines)
            texts.append(QString::fromStdString(line));
        lines_->setStringList(texts);
    } else {
        if (dropped > 0)
            lines_->removeRows(0, static_cast<int>(dropped));
        if (added > 0) {
            const int at = lines_->rowCount();
            lines_->insertRows(at, static_cast<int>(added));
            for (std::size_t i = 0; i < added; ++i)
                lines_->setData(lines_->index(at + static_cast<int>(i)),
                                QString::fromStdString(lines[lines.size() - added + i]));
        }
    }
    // A change that only drops lines does not scroll.
    if (added > 0)
        list_->scrollToBottom();
}

} // namespace vusk

#include "views/categories/CategoriesSheet.h"

#include "library/HubConfig.h"
#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "model/Theme.h"
#include "views/categories/CategoriesEditors.h"
#include "views/style/A2Button.h"
#include "views/style/FolderGlyph.h"
#include "views/style/LineText.h"
#include "views/style/ScrollBarLook.h"
#include "views/style/Shapes.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <string_view>

namespace vusk {

namespace {

using KindFilter = TableState::KindFilter;

const Theme& lookOf(const ShareModel& model) {
    return Theme::of(model.uiTheme());
}

void styleText(QLabel* label, const QFont& font, const QColor& color) {
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

QLabel* wrapping(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// A holder that leaves its ground to what lies beneath it.
void makeClear(QWidget* w) {
    w->setAutoFillBackground(false);
}

// A button that goes disabled while it has the focus would hand it on to the next field, the
// first row's label, whose focus-out then commits the label the button's action just reset.
void enable(QWidget* button, bool on) {
    if (!on && button->hasFocus())
        button->clearFocus();
    button->setEnabled(on);
}

// The prefix option: the check box and its text, one button.
class PrefixOption : public QAbstractButton {
public:
    PrefixOption(const Theme& theme, QWidget* parent) : QAbstractButton(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        mark = new CheckBox(theme, false, this);
        caption = new LineText(this);
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Inside a button a label would take the button's text colour.
        caption->setForegroundRole(QPalette::WindowText);
        row->addWidget(mark, 0, Qt::AlignVCenter);
        row->addWidget(caption, 0, Qt::AlignVCenter);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(QStringLiteral("Utilities/Project 17/Disk 1 lists under Utilities as \"Project "
                                  "17: Disk 1\" instead of \"Disk 1\""));
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    CheckBox* mark;
    LineText* caption;

protected:
    void paintEvent(QPaintEvent*) override {}
};

// One folder of the add-folder popover: its glyph and its path.
class CandidateRow : public QAbstractButton {
public:
    CandidateRow(const Theme& theme, const std::string& path, QWidget* parent)
        : QAbstractButton(parent), theme_(&theme) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 4, 10, 4);
        row->setSpacing(6);
        auto* glyph = new FolderGlyph(theme, false, this);
        auto* cell = new FolderCell(theme, QString::fromStdString(path), this);
        cell->setAttribute(Qt::WA_TransparentForMouseEvents);
        cell->setToolTip({});
        row->addWidget(glyph, 0, Qt::AlignVCenter);
        row->addWidget(cell, 1, Qt::AlignVCenter);
        setToolTip(QString::fromStdString(path));
        setMinimumWidth(220);
        setFocusPolicy(Qt::NoFocus);
        setText(QString::fromStdString(path));
    }
    QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(220, 0)); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (underMouse()) {
            QPainter p(this);
            p.fillRect(rect(), Shapes::faded(theme_->accent, 0.15));
        }
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    const Theme* theme_;
};

} // namespace

// ---- CategoryRow ----

CategoryRow::CategoryRow(ShareModel& model, const std::string& path, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model), path_(path) {
    const Theme& theme = lookOf(model);
    theme_ = &theme;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(8);

    number_ = new QLabel(this);
    number_->setFixedWidth(18);
    number_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(number_);

    label_ = new LabelField(theme, snapshot, this);
    label_->setFixedWidth(210);
    label_->commit = [this](const QString& text) {
        model_.setCategoryLabel(path_, text.toStdString());
    };
    row->addWidget(label_);

    folder_ = new FolderCell(theme, QString::fromStdString(path), this);
    row->addWidget(folder_, 1);

    for (QLabel*& count : counts_) {
        count = new QLabel(this);
        count->setFixedWidth(30);
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(count);
    }

    auto* moves = new QHBoxLayout;
    moves->setSpacing(4);
    up_ = new TinyButton(theme, QStringLiteral("\u25B4"), QStringLiteral("Move up"), this);
    down_ = new TinyButton(theme, QStringLiteral("\u25BE"), QStringLiteral("Move down"), this);
    moves->addWidget(up_);
    moves->addWidget(down_);
    row->addLayout(moves);
    auto* offBox = new QHBoxLayout;
    offBox->setContentsMargins(4, 0, 0, 0);
    off_ = new TinyButton(theme, QStringLiteral("-"),
                          QStringLiteral("Take this folder off the Apple II"), this);
    offBox->addWidget(off_);
    row->addLayout(offBox);

    // The buttons act on the row's place at the time of the click.
    connect(up_, &QAbstractButton::clicked, this,
            [this] { model_.moveCategories({index_}, index_ - 1); });
    connect(down_, &QAbstractButton::clicked, this,
            [this] { model_.moveCategories({index_}, index_ + 2); });
    connect(off_, &QAbstractButton::clicked, this, [this] {
        const std::string path = path_;
        model_.toggleCategory(path);
    });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CategoryRow::refresh(const Theme& theme, std::size_t index, std::size_t count,
                          const QString& label) {
    theme_ = &theme;
    index_ = index;
    const auto slash = path_.rfind('/');
    const QString name =
        QString::fromStdString(slash == std::string::npos ? path_ : path_.substr(slash + 1));

    styleText(number_, LookFont::of(theme, 10), theme.faint);
    number_->setText(QString::number(index + 1));
    label_->setLook(theme);
    label_->setLabel(label, name);
    folder_->setLook(theme);
    const KindFilter kinds[3] = {KindFilter::disks, KindFilter::audio, KindFilter::pictures};
    for (int i = 0; i < 3; ++i) {
        // Before the library folder's first scan is in its counts are not known: blank.
        if (!model_.library().scanned()) {
            counts_[i]->setText(QString());
            continue;
        }
        const std::int64_t n = model_.hubCount(path_, kinds[i]);
        styleText(counts_[i], LookFont::of(theme, 11), n == 0 ? theme.faint : theme.text);
        counts_[i]->setText(n == 0 ? QStringLiteral("-") : QString::number(n));
    }
    for (TinyButton* b : {up_, down_, off_})
        b->setLook(theme);
    up_->setEnabled(index > 0);
    down_->setEnabled(index + 1 < count);

    const bool fade = index >= HubConfig::maxCategories;
    if (fade != faded_) {
        faded_ = fade;
        if (fade) {
            auto* effect = new QGraphicsOpacityEffect(this);
            effect->setOpacity(0.45);
            setGraphicsEffect(effect);
        } else {
            setGraphicsEffect(nullptr);
        }
    }
    QWidget::update();
}

void CategoryRow::paintEvent(QPaintEvent*) {
    if (theme_ != nullptr && index_ % 2 == 1) {
        QPainter p(this);
        p.fillRect(rect(), theme_->stripe);
    }
}

// ---- CategoryRows ----

CategoryRows::CategoryRows(ShareModel& model, bool snapshot, QWidget* parent)
    : LazyRows(snapshot, parent), model_(model), snapshot_(snapshot) {
    makeClear(this);
}

void CategoryRows::sync(const Theme& theme, std::vector<std::string> order,
                        std::vector<QString> labels) {
    theme_ = &theme;
    labels_ = std::move(labels);
    setKeys(std::move(order));
}

QWidget* CategoryRows::makeRow(std::size_t index) {
    return new CategoryRow(model_, keys()[index], snapshot_, this);
}

void CategoryRows::refreshRow(QWidget* row, std::size_t index) {
    static_cast<CategoryRow*>(row)->refresh(*theme_, index, count(), labels_[index]);
}

void CategoryRows::rowsMade() {
    if (snapshot_)
        return;
    QWidget* previous = nullptr;
    for (QWidget* made : madeRows()) {
        if (made == nullptr)
            continue;
        auto* row = static_cast<CategoryRow*>(made);
        if (previous != nullptr)
            QWidget::setTabOrder(previous, row->labelField());
        previous = row->labelField();
    }
}

// ---- CategoriesBox ----

namespace {

QPainterPath boxFrame(const QRect& rect) {
    return Shapes::rounded(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 3);
}

} // namespace

// The box's border, over everything the box holds: the striped rows and the scrolled list's
// ground reach the box's edges and must not cover it.
class CategoriesBox::Outline : public QWidget {
public:
    explicit Outline(CategoriesBox* box) : QWidget(box), box_(box) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (box_->theme_ == nullptr)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(box_->theme_->isPhosphor ? box_->theme_->faint : QColor(Qt::black), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(boxFrame(rect()));
    }

private:
    CategoriesBox* box_;
};

CategoriesBox::CategoriesBox(QWidget* parent) : QWidget(parent), outline_(new Outline(this)) {}

QColor CategoriesBox::fill(const Theme& theme) {
    return theme.isPhosphor ? theme.panel : QColor(Qt::white);
}

void CategoriesBox::setLook(const Theme& theme, bool filled) {
    theme_ = &theme;
    filled_ = filled;
    update();
    outline_->update();
}

void CategoriesBox::raiseOutline() {
    outline_->setGeometry(rect());
    outline_->raise();
}

void CategoriesBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    raiseOutline();
}

void CategoriesBox::paintEvent(QPaintEvent*) {
    if (theme_ == nullptr || !filled_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(boxFrame(rect()), fill(*theme_));
}

// ---- ListScroll ----

ListScroll::ListScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeClear(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ListScroll::setLook(const Theme& theme, const QColor& ground) {
    setGround(ground);
    ScrollBarLook::apply(verticalScrollBar(), theme);
}

void ListScroll::setGround(const QColor& color) {
    // The viewport fills itself: a translucent one keeps on a real display whatever was drawn
    // there before.
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, color);
    pal.setColor(QPalette::Base, color);
    viewport()->setPalette(pal);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
}

bool ListScroll::eventFilter(QObject* watched, QEvent* event) {
    // The list inside tells only the scroll area that its size changed; the layout around the
    // scroll area has to hear it too, or it keeps the list's first, empty size.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        Q_EMIT listResized();
    }
    return QScrollArea::eventFilter(watched, event);
}

bool ListScroll::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize)
        Q_EMIT rowsWidthChanged();
    return QScrollArea::viewportEvent(event);
}

int ListScroll::scrollGutter() const {
    return std::max(0, width() - viewport()->width());
}

QSize ListScroll::sizeHint() const {
    if (widget() == nullptr)
        return QScrollArea::sizeHint();
    return widget()->sizeHint();
}

QSize ListScroll::minimumSizeHint() const {
    // Room for a couple of rows; the rest scrolls.
    return {0, std::min(60, sizeHint().height())};
}

// ---- AddFolderPopover ----

// The popover's rows: a row per candidate folder, made as it comes into sight; the widest is
// made at once, so that the popover is as wide as its widest row from the start.
class CandidateRows : public LazyRows {
public:
    CandidateRows(ShareModel& model, std::function<void()> added)
        : LazyRows(false), model_(model), added_(std::move(added)) {
        makeClear(this);
    }

    void sync(const Theme& theme, std::vector<std::string> candidates) {
        if (theme_ != &theme)
            setKeys({}); // rows are made in a look
        theme_ = &theme;
        const QFontMetricsF metrics(FolderCell::font(theme));
        std::size_t widest = 0;
        int widestWidth = -1;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const int width = FolderCell::widthFor(metrics, QString::fromStdString(candidates[i]));
            if (width > widestWidth) {
                widest = i;
                widestWidth = width;
            }
        }
        setKeys(std::move(candidates), widest);
    }

    std::size_t made() const {
        return static_cast<std::size_t>(std::count_if(madeRows().begin(), madeRows().end(),
                                                      [](const QWidget* row) { return row; }));
    }

protected:
    QWidget* makeRow(std::size_t index) override {
        const std::string path = keys()[index];
        auto* row = new CandidateRow(*theme_, path, this);
        QObject::connect(row, &QAbstractButton::clicked, this, [this, path] {
            model_.toggleCategory(path);
            added_();
        });
        return row;
    }
    void refreshRow(QWidget*, std::size_t) override {}

private:
    ShareModel& model_;
    std::function<void()> added_;
    const Theme* theme_ = nullptr;
};

// The popover's edge, over its rows and their scrolled ground, which reach its sides: a popup
// window in the look's panel colour over a sheet of the same colour shows where it ends only
// by its edge.
class AddFolderPopover::Edge : public QWidget {
public:
    explicit Edge(AddFolderPopover* popover) : QWidget(popover), popover_(popover) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(AddFolderPopover::edge(lookOf(popover_->model_)), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    AddFolderPopover* popover_;
};

AddFolderPopover::AddFolderPopover(ShareModel& model, QWidget* parent)
    : QFrame(parent, Qt::Popup), model_(model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, padding, 0, padding);
    outer->setSpacing(0);
    scroll_ = new ListScroll(this);
    list_ = new CandidateRows(model_, [this] {
        // Open while there is more to add, one folder after the other.
        if (model_.folderTree().hubCandidates().empty())
            hide();
    });
    scroll_->setWidget(list_);
    list_->follow(scroll_);
    outer->addWidget(scroll_);
    edge_ = new Edge(this);
    edge_->raise();
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::library |
                        ShareModel::Aspect::categories,
                    this, [this] {
                        if (isVisible())
                            sync();
                    });
}

std::vector<QAbstractButton*> AddFolderPopover::rows() const {
    std::vector<QAbstractButton*> out;
    for (std::size_t i = 0; i < list_->count(); ++i)
        out.push_back(static_cast<QAbstractButton*>(list_->rowAt(i)));
    return out;
}

std::size_t AddFolderPopover::madeRows() const {
    return list_->made();
}

void AddFolderPopover::sync() {
    const Theme& theme = lookOf(model_);
    scroll_->setLook(theme, theme.panel);
    list_->sync(theme, model_.folderTree().hubCandidates());
    edge_->update();
    fit();
}

QColor AddFolderPopover::edge(const Theme& theme) {
    return theme.panelStroke;
}

void AddFolderPopover::popUp(QWidget* button) {
    if (anchor_ != nullptr && anchor_->window() != nullptr)
        anchor_->window()->removeEventFilter(this);
    anchor_ = button;
    // The sheet grows and shrinks with each edit made from here: the popover stays at its
    // button wherever that goes.
    if (anchor_->window() != nullptr)
        anchor_->window()->installEventFilter(this);
    sync();
    show();
    fit();
}

bool AddFolderPopover::eventFilter(QObject* watched, QEvent* event) {
    if (anchor_ != nullptr && watched == anchor_->window() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move) && isVisible())
        // After the window's layout has placed the button anew.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isVisible())
                    fit();
            },
            Qt::QueuedConnection);
    return QFrame::eventFilter(watched, event);
}

QRect AddFolderPopover::place(const QRect& button, const QRect& screen, QSize content) {
    const int want = content.height() + 2 * padding;
    // Under the button when it fits there; else on the side with more room, above the button
    // when that is it. As tall as its rows wherever it goes: a list taller than the room on
    // that side moves along the screen, over the button, and only a list taller than the
    // screen scrolls.
    const int below = screen.bottom() - button.bottom();
    const int above = button.top() - screen.top();
    const bool up = want > below && above > below;
    const int height = std::min(want, std::max(screen.height(), minRoom));
    const int width = content.width() + (height < want ? ScrollBarLook::width : 0);
    const int x = std::max(screen.left(), std::min(button.left(), screen.right() + 1 - width));
    int y = up ? button.top() - height : button.bottom() + 1;
    // Kept on the screen; a screen too short for even the smallest list keeps its top.
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - height));
    return {x, y, width, height};
}

void AddFolderPopover::fit() {
    // With no rows left it closes instead.
    if (anchor_ == nullptr || list_->count() == 0)
        return;
    // The popover is as tall as the rows it holds and as wide as the widest.
    const QSize content = list_->sizeHint();
    const QRect button(anchor_->mapToGlobal(QPoint()), anchor_->size());
    const QScreen* screen = anchor_->screen();
    const QRect room = screen != nullptr
                           ? screen->availableGeometry()
                           : QRect(button.left(), button.top() - 100000, 200000, 200000);
    const QRect at = place(button, room, content);
    scroll_->setVerticalScrollBarPolicy(at.height() < content.height() + 2 * padding
                                            ? Qt::ScrollBarAlwaysOn
                                            : Qt::ScrollBarAlwaysOff);
    setFixedSize(at.size());
    move(at.topLeft());
}

void AddFolderPopover::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    edge_->setGeometry(rect());
    edge_->raise();
}

void AddFolderPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

void AddFolderPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), lookOf(model_).panel);
}

// ---- CategoriesSheet ----

QString CategoriesSheet::explanationText() {
    return QStringLiteral(
               "On the Apple II, Browse > Your source opens on these categories, one row each, "
               "then All A-Z and Find. A category lists everything in that folder and below, "
               "flattened A-Z. Out of the box every top-level folder is a category. In the "
               "sidebar, click a folder's ][ chip to take it off, or hover a folder and click "
               "the outline to put it on. Here: the label is what the card draws (%1 columns), "
               "the arrows set the order. The card shows one screen, %2 rows.")
        .arg(HubConfig::labelMax)
        .arg(HubConfig::maxCategories);
}

QString CategoriesSheet::warningText(std::size_t count) {
    return QStringLiteral("%1 categories. The card shows the first %2; the last %3 never reach "
                          "the Apple II. Turn some off or move the ones you want up.")
        .arg(count)
        .arg(HubConfig::maxCategories)
        .arg(count - HubConfig::maxCategories);
}

CategoriesSheet::CategoriesSheet(ShareModel& model, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model), snapshot_(snapshot) {
    const Theme& theme = lookOf(model);
    setMinimumWidth(560);
    setMaximumWidth(680);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    title_ = new LineText(this);
    titleRow->addWidget(title_);
    titleRow->addStretch(1);
    done_ = new A2Button(QStringLiteral("Done"), A2ButtonStyle(theme, true), this);
    titleRow->addWidget(done_);
    column->addLayout(titleRow);
    connect(done_, &QAbstractButton::clicked, this, [this] { model_.setShowCategories(false); });

    explanation_ = wrapping(this);
    explanation_->setText(explanationText());
    column->addWidget(explanation_);

    // The list part: the box of rows, or the empty state. The box is no taller than its rows;
    // when the screen is too short for them, the rows scroll under the header, which stays.
    auto* listPart = new QWidget(this);
    makeClear(listPart);
    auto* listColumn = new QVBoxLayout(listPart);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    box_ = new CategoriesBox(listPart);
    boxLayout_ = new QVBoxLayout(box_);
    boxLayout_->setContentsMargins(0, 2, 0, 2);
    boxLayout_->setSpacing(0);
    list_ = new CategoryRows(model_, snapshot_);
    header_ = new QWidget(box_);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow_ = headerRow;
    headerRow->setContentsMargins(6, 0, 6, 0);
    headerRow->setSpacing(8);
    // Empty boxes, not spacing: a layout puts no spacing next to a spacer item.
    const auto gap = [&](int width) {
        auto* box = new QWidget(header_);
        box->setFixedSize(width, 1);
        headerRow->addWidget(box);
    };
    gap(18);
    const auto headerText = [&](const char* text, int width, Qt::Alignment align) {
        auto* label = new QLabel(QString::fromUtf8(text), header_);
        label->setProperty("raw", QString::fromUtf8(text));
        label->setAlignment(align | Qt::AlignVCenter);
        if (width > 0)
            label->setFixedWidth(width);
        headerTexts_.push_back(label);
        headerRow->addWidget(label, width > 0 ? 0 : 1);
    };
    headerText("Label on the Apple II", 210, Qt::AlignLeft);
    headerText("Folder", 0, Qt::AlignLeft);
    headerText("I", 30, Qt::AlignRight);
    headerText("A", 30, Qt::AlignRight);
    headerText("P", 30, Qt::AlignRight);
    gap(60);
    boxLayout_->addWidget(header_);
    if (snapshot_) {
        boxLayout_->addWidget(list_);
    } else {
        scroll_ = new ListScroll(box_);
        scroll_->setWidget(list_);
        list_->follow(scroll_);
        // The rows settle after the edit that changed them.
        connect(scroll_, &ListScroll::listResized, this, [this] {
            relayoutList();
            Q_EMIT contentChanged();
        });
        connect(scroll_, &ListScroll::rowsWidthChanged, this, &CategoriesSheet::alignHeader);
        boxLayout_->addWidget(scroll_);
    }
    empty_ = wrapping(box_);
    empty_->setContentsMargins(8, 8, 8, 8);
    boxLayout_->addWidget(empty_);
    box_->raiseOutline();
    listColumn->addWidget(box_);
    listColumn->addStretch(1);
    column->addWidget(listPart, 1);

    warning_ = wrapping(this);
    column->addWidget(warning_);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(14);
    add_ = new A2Button(QStringLiteral("Add Folder..."), A2ButtonStyle(theme, false), this);
    bottom->addWidget(add_, 0, Qt::AlignVCenter);
    auto* prefix = new PrefixOption(theme, this);
    prefix_ = prefix;
    check_ = prefix->mark;
    prefixText_ = prefix->caption;
    bottom->addWidget(prefix_, 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    reset_ = new A2Button(QStringLiteral("Reset to Defaults"), A2ButtonStyle(theme, false), this);
    reset_->setToolTip(QStringLiteral("Every top-level folder, A-Z, plain names"));
    bottom->addWidget(reset_, 0, Qt::AlignVCenter);
    column->addLayout(bottom);

    connect(add_, &QAbstractButton::clicked, this, &CategoriesSheet::showAdd);
    connect(prefix_, &QAbstractButton::clicked, this,
            [this] { model_.setPrefixSubfolder(!model_.folderTree().hub().prefixSubfolder); });
    connect(reset_, &QAbstractButton::clicked, this,
            [this] { model_.setHubOverride(std::nullopt); });
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::library |
                        ShareModel::Aspect::categories,
                    this, &CategoriesSheet::sync);
    sync();
}

CategoriesSheet::~CategoriesSheet() {
    // A label field that loses the focus while the sheet goes away still commits its draft;
    // the model's answer must not reach a sheet half torn down.
    disconnect(&model_, nullptr, this, nullptr);
}

bool CategoriesSheet::addShown() const {
    return popover_ != nullptr && popover_->isVisible();
}

void CategoriesSheet::showAdd() {
    if (snapshot_)
        return;
    if (popover_ == nullptr)
        popover_ = new AddFolderPopover(model_, this);
    popover_->popUp(add_);
}

std::vector<CategoryRow*> CategoriesSheet::rows() const {
    std::vector<CategoryRow*> out;
    for (std::size_t i = 0; i < list_->count(); ++i)
        out.push_back(list_->at(i));
    return out;
}

void CategoriesSheet::alignHeader() {
    const int gutter =
        scroll_ != nullptr && scroll_->isVisibleTo(this) ? scroll_->scrollGutter() : 0;
    const QMargins now = headerRow_->contentsMargins();
    if (now.right() != 6 + gutter)
        headerRow_->setContentsMargins(6, 0, 6 + gutter, 0);
}

CategoryRow* CategoriesSheet::row(const std::string& path) const {
    return list_->find(path);
}

std::size_t CategoriesSheet::rowCount() const {
    return list_->count();
}

void CategoriesSheet::sync() {
    const Theme& theme = lookOf(model_);
    const HubConfig& hub = model_.folderTree().hub();

    title_->setLook(LookFont::of(theme, 16, true), theme.isPhosphor ? theme.titleText : theme.text);
    title_->setFullText(theme.cased(QStringLiteral("Apple II Categories")));
    done_->setButtonStyle(A2ButtonStyle(theme, true));
    styleText(explanation_, LookFont::of(theme, 11), theme.dim);
    for (QLabel* label : headerTexts_) {
        styleText(label, LookFont::of(theme, 10, true), theme.dim);
        label->setText(theme.cased(label->property("raw").toString()));
    }

    std::vector<std::string> order;
    std::vector<QString> labels;
    std::set<std::string_view> seen;
    for (const auto& cat : hub.cats)
        if (seen.insert(cat.path).second) {
            order.push_back(cat.path);
            labels.push_back(QString::fromStdString(cat.displayLabel()));
        }
    list_->sync(theme, std::move(order), std::move(labels));

    const bool none = list_->count() == 0;
    header_->setVisible(!none);
    empty_->setVisible(none);
    styleText(empty_, LookFont::of(theme, 11), theme.dim);
    // "No subfolders" would be a claim about a library whose first scan is not in yet.
    empty_->setText(
        !model_.library().scanned() && model_.library().folders().empty()
            ? QString()
            : theme.cased(
                  model_.library().folders().empty()
                      ? QStringLiteral("No subfolders in the library yet. Make some "
                                       "folders and they show up here.")
                      : QStringLiteral("No categories. The Apple II shows the plain A-Z list.")));
    boxLayout_->setContentsMargins(0, none ? 0 : 2, 0, none ? 0 : 2);
    box_->setLook(theme, !none);
    if (scroll_ != nullptr) {
        scroll_->setVisible(!none);
        scroll_->setLook(theme, CategoriesBox::fill(theme));
    }

    const std::size_t n = hub.cats.size();
    warning_->setVisible(n > HubConfig::maxCategories);
    if (n > HubConfig::maxCategories) {
        styleText(warning_, LookFont::of(theme, 11, true), theme.warn);
        warning_->setText(theme.cased(warningText(n)));
    }

    const bool candidates = !model_.folderTree().hubCandidates().empty();
    add_->setButtonStyle(A2ButtonStyle(theme, false));
    enable(add_, candidates);
    add_->setToolTip(candidates ? QStringLiteral("Put another folder on the Apple II")
                                : QStringLiteral("Every folder is already a category"));
    check_->setLook(theme, hub.prefixSubfolder);
    prefixText_->setLook(LookFont::of(theme, 11), theme.text);
    prefixText_->setFullText(theme.cased(QStringLiteral("Prefix subfolder in names")));
    prefix_->updateGeometry();
    reset_->setButtonStyle(A2ButtonStyle(theme, false));
    enable(reset_, model_.folderTree().hubOverride().has_value());

    relayoutList();
    updateGeometry();
    update();
    Q_EMIT contentChanged();
}

void CategoriesSheet::relayoutList() {
    // The list's size reaches the scroll area's viewport only, and every layout between the box
    // and the sheet keeps the sizes it was last told until it hears of the change through the
    // event queue, one level after the other: the sheet's height asked for right after an edit
    // would be the one before it. They are told now, from the list up.
    if (scroll_ != nullptr)
        scroll_->updateGeometry();
    for (QWidget* w = box_; w != nullptr && w != this; w = w->parentWidget())
        w->updateGeometry();
}

void CategoriesSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), lookOf(model_).panel);
}

} // namespace vusk

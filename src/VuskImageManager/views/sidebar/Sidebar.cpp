#include "views/sidebar/Sidebar.h"

#include "views/sidebar/LocalSection.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/sidebar/SidebarTree.h"
#include "views/style/PanelStyle.h"
#include "views/style/ScrollBarLook.h"
#include "views/style/Shapes.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vusk {

namespace {

// A text's width on one line in a look's font, in whole points.
double measure(const Theme& theme, const QString& text, qreal size, bool bold) {
    return std::ceil(QFontMetricsF(LookFont::of(theme, size, bold)).horizontalAdvance(text));
}

// The rows' ground. The scroll area's viewport lies over the panel's own fill, and a
// translucent one leaves on a real display whatever was there before: the content paints the
// panel's colour itself, inside the panel's rounded corners; the panel's overlay then lays the
// phosphor look's scan lines over it.
class RowsGround : public QWidget {
public:
    explicit RowsGround(PanelStyle* panel) : panel_(panel) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const Theme& theme = panel_->theme();
        const QRect panel = panel_->panelRect();
        const QRectF inside(mapFrom(panel_, panel.topLeft()), panel.size());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Shapes::rounded(inside, PanelStyle::cornerRadius(theme)), theme.panel);
    }

private:
    PanelStyle* panel_;
};

// Plain holders of the content: they leave the ground to the content beneath them.
void clearGround(QWidget* w) {
    w->setAutoFillBackground(false);
}

} // namespace

Sidebar::Sidebar(ShareModel& model, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model),
      panel_(new PanelStyle(Theme::of(model.uiTheme()), QStringLiteral("Library"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel_);

    auto* content = new RowsGround(panel_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    tree_ = new SidebarTree(model_, content);
    column->addWidget(tree_);
    // The foot (the mirror's section) stands at the panel's foot while the rows leave room for
    // it, and 12 points below the folders once they reach down to it. The folders arrive only
    // when a library's first scan is in, which can take many seconds: placed after them, the
    // foot would stand under the kind rows meanwhile and then jump down. Expanding and
    // collapsing folders leaves it in place too.
    column->addStretch(1);
    footHolder_ = new QWidget(content);
    clearGround(footHolder_);
    auto* footLayout = new QVBoxLayout(footHolder_);
    footLayout->setContentsMargins(0, 12, 0, 0);
    footLayout->setSpacing(0);
    footHolder_->hide();
    column->addWidget(footHolder_);

    // A snapshot has no scroll bar, but its rows keep their own room all the same: rows taller
    // than the panel are cut at its bottom, never squeezed over each other. The window's bar
    // stands beside the rows, inside the panel's right edge, and takes its width from them while
    // it shows: laid over them it would hide the right-aligned counts and buttons.
    auto* frame = new QScrollArea;
    frame->setFrameShape(QFrame::NoFrame);
    frame->setWidgetResizable(true);
    frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame->setVerticalScrollBarPolicy(snapshot ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    frame->viewport()->setAutoFillBackground(false);
    clearGround(frame);
    frame->setWidget(content);
    // The scroll area fills what it holds with the palette's window grey, which would show in
    // the panel's rounded corners: the content paints its own ground, inside them.
    clearGround(content);
    panel_->setContent(frame);
    if (!snapshot) {
        scroll_ = frame;
        ScrollBarLook::apply(frame->verticalScrollBar(), Theme::of(model.uiTheme()));
    }
    ground_ = content;
    // The kind rows count inside the folder chosen, and mark it and the kind; the table's order
    // is none of the sidebar's business.
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::library |
                        ShareModel::Aspect::tree | ShareModel::Aspect::categories |
                        ShareModel::Aspect::panel | ShareModel::Aspect::filter,
                    this, &Sidebar::sync);
}

QScrollBar* Sidebar::scrollBar() const {
    return scroll_ != nullptr ? scroll_->verticalScrollBar() : nullptr;
}

void Sidebar::setFoot(QWidget* foot) {
    if (foot_ != nullptr) {
        foot_->removeEventFilter(this);
        footHolder_->layout()->removeWidget(foot_);
    }
    foot_ = foot;
    if (foot_ == nullptr) {
        footHolder_->hide();
        return;
    }
    footHolder_->layout()->addWidget(foot_);
    foot_->installEventFilter(this);
    footHolder_->setVisible(!foot_->isHidden());
}

bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    // The 12 points above the foot go with it.
    if (watched == foot_ &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        footHolder_->setVisible(event->type() == QEvent::ShowToParent);
    }
    return QWidget::eventFilter(watched, event);
}

double Sidebar::kindRowsWidth(const ShareModel& model, const Theme& theme) {
    double best = 0;
    for (const auto kind : {TableState::KindFilter::all, TableState::KindFilter::disks,
                            TableState::KindFilter::audio, TableState::KindFilter::pictures}) {
        const QString label = theme.cased(SidebarTree::kindLabel(kind));
        const QString count = QString::number(model.table().count(kind));
        best = std::max(best, measure(theme, label, 12, true) + 26 + 4 +
                                  measure(theme, count, 10, false) + 8);
    }
    return best;
}

double Sidebar::folderRowsWidth(const ShareModel& model, const Theme& theme) {
    if (!model.library().scanned() || model.library().folders().empty())
        return 0;
    // Everything of a row but its two texts: indent, triangle, glyph, gaps, chip slot.
    constexpr double fixed = 8 + 10 + 4 + 14 + 5 + 4 + 4 + 18 + 8;
    // One set of metrics for thousands of rows.
    const QFontMetricsF label(LookFont::of(theme, 12, true));
    const QFontMetricsF count(LookFont::of(theme, 10, false));
    // Names repeat across a library ("Disk 1", "Side A") and counts repeat more: each text is
    // measured once.
    QHash<QString, double> labels;
    std::unordered_map<std::int64_t, double> counts;
    const auto row = [&](const QString& name, int depth, std::int64_t n) {
        auto l = labels.find(name);
        if (l == labels.end())
            l = labels.insert(name, std::ceil(label.horizontalAdvance(theme.cased(name))));
        auto c = counts.find(n);
        if (c == counts.end())
            c = counts.emplace(n, std::ceil(count.horizontalAdvance(QString::number(n)))).first;
        return depth * 12 + fixed + *l + c->second;
    };
    const std::string& path = model.folderPath();
    double best = row(path.empty() ? QStringLiteral("Library") : SidebarTree::lastComponent(path),
                      0, model.library().libraryCount());
    const FolderIndex& index = model.library().folderIndex();
    for (const auto& folder : model.folderTree().visibleFolders())
        best = std::max(best, row(SidebarTree::lastComponent(folder), SidebarTree::depthOf(folder),
                                  index.count(folder)));
    return best;
}

double Sidebar::fitWidth(const ShareModel& model, const Theme& theme) {
    const double best = std::max({kindRowsWidth(model, theme), folderRowsWidth(model, theme),
                                  LocalSection::fitWidth(model, theme)});
    return best + 4;
}

void Sidebar::sync() {
    panel_->setTheme(Theme::of(model_.uiTheme()));
    if (scroll_ != nullptr)
        ScrollBarLook::apply(scroll_->verticalScrollBar(), Theme::of(model_.uiTheme()));
    tree_->sync();
    ground_->update();
}

} // namespace vusk

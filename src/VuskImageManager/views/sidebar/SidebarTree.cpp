/*
 * Turns the model's kinds and visible folders into one flat list of rows stacked from top to
 * bottom, paints them, and hands clicks back to the model. sync rebuilds the list, the widget's
 * height and the triangles' turns from the model; the other methods read that list. Painting, hit
 * testing and tool tips share the same geometry helpers, so what is drawn and what answers the
 * pointer stay in step. A click runs from press through release to act, which calls the model; the
 * rows change only when sync runs again. Pointers and indexes into the list hold until then and no
 * longer.
 */
#include "views/sidebar/SidebarTree.h"

#include "model/FileManager.h"
#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/CategoryBadge.h"
#include "views/style/Disclosure.h"
#include "views/style/FolderGlyph.h"
#include "views/style/Shapes.h"
#include "views/style/ToolTipAt.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace vusk {

namespace {

using KindFilter = TableState::KindFilter;

// The kind rows from top to bottom, in the order sync adds them.
constexpr std::array<KindFilter, 4> kinds{KindFilter::all, KindFilter::disks, KindFilter::audio,
                                          KindFilter::pictures};
constexpr int sidePad = 8;
constexpr int indent = 12;
constexpr int triangleSize = 10;
constexpr int chipSlotW = 18;
constexpr int chipSlotH = 12;
constexpr int tinySize = 14;

// Rounded up to a whole point: row tops and heights are integers, and rounding down would cut the
// text's lowest line.
int lineHeight(const Theme& theme, qreal size, bool bold = false) {
    return static_cast<int>(std::ceil(QFontMetricsF(LookFont::of(theme, size, bold)).height()));
}

QColor withOpacity(QColor color, qreal opacity) {
    return Shapes::faded(std::move(color), opacity);
}

} // namespace

// One animation running from 0 to 1 drives all triangles; each turning row keeps its own start and
// end angle in turns_. Mouse tracking is needed because the hover chip must follow the pointer
// with no button held. The closing sync fills the rows, so the widget has its height before it is
// first laid out.
SidebarTree::SidebarTree(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setMouseTracking(true);
    turn_.setStartValue(0.0);
    turn_.setEndValue(1.0);
    turn_.setDuration(120);
    turn_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&turn_, &QVariantAnimation::finished, this, [this] {
        turns_.clear();
        update();
    });
    // Only selected rows fill their background, so the ground beneath has to be painted again
    // before each repaint. Declared opaque, the widget would keep old text under the new.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Fixed in height, so spare room in a layout goes to its stretch and the rows keep the height
    // sync gave them.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sync();
}

const Theme& SidebarTree::theme() const {
    return Theme::of(model_.uiTheme());
}

// "Games/Disk 1" gives "Disk 1"; a path without a slash comes back whole, and one that ends in a
// slash gives an empty text.
QString SidebarTree::lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Counts the non-empty parts, so doubled, leading or trailing slashes add nothing: "Games" is 1,
// "Games/Side A" is 2, "Games//Side A/" is still 2, and an empty path is 0. A top-level folder
// thus stands one indent in from a row of depth 0.
int SidebarTree::depthOf(const std::string& path) {
    int depth = 0;
    bool inPart = false;
    for (const char c : path) {
        if (c == '/') {
            inPart = false;
        } else if (!inPart) {
            inPart = true;
            ++depth;
        }
    }
    return depth;
}

// The switch has no default, so a compiler can warn when a new kind is not handled; "all" leaves
// it for the shared return at the end.
QString SidebarTree::kindMark(KindFilter kind) {
    switch (kind) {
    case KindFilter::disks:
        return QStringLiteral("I");
    case KindFilter::audio:
        return QStringLiteral("A");
    case KindFilter::pictures:
        return QStringLiteral("P");
    case KindFilter::all:
        break;
    }
    return QStringLiteral("*");
}

// The plain label, before the look's casing. sync applies the casing for drawing and
// Sidebar::kindRowsWidth does so for measuring; both must, or the fitted width would not match the
// text.
QString SidebarTree::kindLabel(KindFilter kind) {
    switch (kind) {
    case KindFilter::disks:
        return QStringLiteral("Disk Images");
    case KindFilter::audio:
        return QStringLiteral("Audio");
    case KindFilter::pictures:
        return QStringLiteral("Pictures");
    case KindFilter::all:
        break;
    }
    return QStringLiteral("All");
}

// Builds the new rows in a local list first, because the old open or closed states are still
// needed to decide which triangles turn. Rows, hover and height are replaced only at the end.
void SidebarTree::sync() {
    const Theme& t = theme();
    // The 4 points are the gap under the title; paintTitle takes them off the text's rectangle
    // again.
    const int titleH = lineHeight(t, 10, true) + 4;
    // The tallest of the label, the mark and the count, plus 3 points above and 3 below, the same
    // 3 that paintKind insets. Line heights of 15, 14 and 12 give a row of 21.
    const int kindH =
        std::max({lineHeight(t, 12, true), lineHeight(t, 11, true), lineHeight(t, 10)}) + 6;
    const int treeH =
        std::max({lineHeight(t, 12, true), lineHeight(t, 10), FolderGlyph::boxHeight, chipSlotH}) +
        6;
    // 10 points above and 4 below the content. tinyRect and paintHeader subtract the same 10 and
    // 14, so the three must change together. With a 12-point line the 14-point buttons decide, and
    // the row is 28 high.
    const int headerH = 10 + std::max(lineHeight(t, 10, true), tinySize) + 4;

    std::vector<Row> rows;
    int y = 0;
    // Stacks a row under the last one without a gap. The tops therefore rise with the index, which
    // rowAt's binary search depends on.
    const auto add = [&](Row row, int height) {
        row.top = y;
        row.height = height;
        y += height;
        rows.push_back(std::move(row));
    };

    Row title;
    title.kind = Row::Kind::title;
    title.label = t.cased(QStringLiteral("Library"));
    add(std::move(title), titleH);

    for (const KindFilter kind : kinds) {
        Row row;
        row.kind = Row::Kind::kind;
        row.filter = kind;
        row.label = t.cased(kindLabel(kind));
        row.count = model_.table().count(kind);
        // Until the scan is in, the count stays blank when drawn, so a number that is not yet
        // known does not appear as 0.
        row.counted = model_.library().scanned();
        add(std::move(row), kindH);
    }

    // The folders held before a library switch's first scan is in are another library's.
    if (model_.library().scanned() && !model_.library().folders().empty()) {
        Row header;
        header.kind = Row::Kind::foldersHeader;
        header.label = t.cased(QStringLiteral("Folders"));
        add(std::move(header), headerH);

        const std::string& path = model_.folderPath();
        Row root;
        root.kind = Row::Kind::root;
        root.name = path.empty() ? QStringLiteral("Library") : lastComponent(path);
        root.label = t.cased(root.name);
        root.count = model_.library().libraryCount();
        // This branch runs only when there are folders, so the root has something to open or
        // close.
        root.hasChildren = true;
        root.collapsed = model_.folderTree().allCollapsed();
        add(std::move(root), treeH);

        // One pass over the categories instead of a search per row.
        const HubConfig& hub = model_.folderTree().hub();
        std::unordered_map<std::string, const HubCategory*> categories;
        // The map points into hub.cats and lives only for this pass. Of two categories with the
        // same path, emplace keeps the first.
        for (const auto& cat : hub.cats)
            categories.emplace(cat.path, &cat);
        const FolderIndex& index = model_.library().folderIndex();
        const auto& collapsed = model_.folderTree().collapsed();
        for (auto& folder : model_.folderTree().visibleFolders()) {
            Row row;
            row.kind = Row::Kind::folder;
            row.name = lastComponent(folder);
            row.label = t.cased(row.name);
            row.depth = depthOf(folder);
            row.count = index.count(folder);
            row.hasChildren = index.hasChildren(folder);
            row.collapsed = collapsed.count(folder) != 0;
            if (const auto cat = categories.find(folder); cat != categories.end()) {
                row.category = true;
                // Compared with the name before the look's casing; against the cased label, a look
                // that changes letters would make every plain category seem renamed.
                const QString display = QString::fromStdString(cat->second->displayLabel());
                if (display != row.name)
                    row.categoryLabel = display;
            }
            // Handed over last, since the name, depth, count and category above are all looked up
            // by this path.
            row.folder = std::move(folder);
            add(std::move(row), treeH);
        }
    }

    // A triangle whose folder opened or closed turns from where it is now.
    if (turn_.state() == QAbstractAnimation::Running) {
        const qreal done = turn_.currentValue().toReal();
        for (auto& [folder, turn] : turns_)
            turn.from += (turn.to - turn.from) * done;
    } else {
        turns_.clear();
    }
    bool turned = false;
    std::unordered_map<std::string, bool> shown;
    for (const Row& row : rows) {
        if (row.kind != Row::Kind::root && row.kind != Row::Kind::folder)
            continue;
        // A row that was not shown before has no entry here, so it appears at its resting angle;
        // neither the first sync nor newly revealed folders set a triangle turning.
        const auto before = shownCollapsed_.find(row.folder);
        if (before != shownCollapsed_.end() && before->second != row.collapsed) {
            const auto running = turns_.find(row.folder);
            // With no turn under way the start is the resting angle of the old state, the opposite
            // of the new one: a row that is now collapsed was open, so it turns from 90 to 0.
            const qreal from =
                running != turns_.end() ? running->second.from : (row.collapsed ? 90 : 0);
            turns_[row.folder] = Turn{from, row.collapsed ? 0.0 : 90.0};
            turned = true;
        }
        shown.emplace(row.folder, row.collapsed);
    }
    shownCollapsed_ = std::move(shown);
    if (turned) {
        // start does nothing on an animation that is already running, so it is stopped first to
        // begin again at 0. Stopping it midway does not emit finished, which would empty turns_.
        turn_.stop();
        turn_.start();
    }

    rows_ = std::move(rows);
    // A hovered folder may have lost its row, for instance when its parent closed; the hover must
    // not outlive it.
    if (hovered_ && !folderRow(hovered_))
        hovered_.reset();
    // y has ended as the sum of all row heights. The layout is disturbed only when that sum
    // changes, not on each change of selection or count.
    if (height_ != y) {
        height_ = y;
        setFixedHeight(y);
        updateGeometry();
    }
    update();
}

QSize SidebarTree::sizeHint() const {
    return {QWidget::sizeHint().width(), height_};
}

// Null before the rows hold that kind. The pointer is into rows_ and dies with the next sync.
const SidebarTree::Row* SidebarTree::kindRow(KindFilter kind) const {
    for (const Row& row : rows_)
        if (row.kind == Row::Kind::kind && row.filter == kind)
            return &row;
    return nullptr;
}

// No folder means the root row. The result is null when the folder has no row, as inside a closed
// parent, or when the folder section is not shown at all.
const SidebarTree::Row* SidebarTree::folderRow(const std::optional<std::string>& folder) const {
    for (const Row& row : rows_) {
        if (!folder && row.kind == Row::Kind::root)
            return &row;
        if (folder && row.kind == Row::Kind::folder && row.folder == *folder)
            return &row;
    }
    return nullptr;
}

QRect SidebarTree::rowRect(const Row& row) const {
    return {0, row.top, width(), row.height};
}

// A row of depth 2 starts at 2 * 12 + 8 = 32, so its triangle spans 32 to 42, centred in the row's
// height.
QRectF SidebarTree::triangleRect(const Row& row) const {
    const qreal cy = row.top + row.height / 2.0;
    return {static_cast<qreal>(row.depth * indent + sidePad), cy - triangleSize / 2.0, triangleSize,
            triangleSize};
}

// Centres the chip in its 18-point slot. The slot's place comes from layoutTexts, because a narrow
// row pushes it to the right.
QRectF SidebarTree::chipRect(const Row& row) const {
    const qreal cy = row.top + row.height / 2.0;
    const QSizeF chip = CategoryBadge::chipSize(theme());
    const qreal slotX = layoutTexts(row).slotX;
    return {slotX + (chipSlotW - chip.width()) / 2, cy - chip.height() / 2, chip.width(),
            chip.height()};
}

QRectF SidebarTree::tinyRect(Tiny which) const {
    for (const Row& row : rows_) {
        if (row.kind != Row::Kind::foldersHeader)
            continue;
        const qreal top = row.top + 10 + (row.height - 14 - tinySize) / 2.0;
        // The enumerator's value sets the place: value 2 stands at the right edge and each lower
        // one 18 points further left. In a width of 200 the left edges are 178, 160 and 142.
        // paintHeader ends its text before the categories button, so that one must stay leftmost.
        const int fromRight = 2 - static_cast<int>(which);
        const qreal x = width() - sidePad - tinySize - fromRight * (tinySize + 4);
        return {x, top, tinySize, tinySize};
    }
    // Without a folders header the rectangle is empty and contains no point.
    return {};
}

// 0 is closed and 90 open. Halfway through a turn from 90 to 0 the angle is 45; the progress has
// already been eased by the animation's curve.
qreal SidebarTree::angleOf(const Row& row) const {
    const qreal target = row.collapsed ? 0 : 90;
    const auto turn = turns_.find(row.folder);
    if (turn == turns_.end() || turn_.state() != QAbstractAnimation::Running)
        return target;
    const qreal done = turn_.currentValue().toReal();
    return turn->second.from + (turn->second.to - turn->second.from) * done;
}

// A category keeps its chip at all times; another folder shows one only under the pointer, as the
// offer to make it a category.
bool SidebarTree::chipShown(const Row& row) const {
    return row.kind == Row::Kind::folder && (row.category || hovered_ == row.folder);
}

// A selection in the mirror takes the mark off all of these rows. Otherwise a kind row and a root
// or folder row can be marked together, since the table is narrowed by both.
bool SidebarTree::selected(const Row& row) const {
    if (model_.mirror().sel())
        return false;
    switch (row.kind) {
    case Row::Kind::kind:
        return model_.table().kindFilter() == row.filter;
    case Row::Kind::root:
        return !model_.table().selectedFolder().has_value();
    case Row::Kind::folder:
        return model_.table().selectedFolder() == row.folder;
    default:
        return false;
    }
}

// Finds the first row that starts below y and steps back one. With tops at 0, 21 and 42, y = 25
// finds the row at 42 and returns the one at 21. Above the first row and past the end of the last
// the answer is null.
const SidebarTree::Row* SidebarTree::rowAt(int y) const {
    const auto after = std::upper_bound(rows_.begin(), rows_.end(), y,
                                        [](int at, const Row& row) { return at < row.top; });
    if (after == rows_.begin())
        return nullptr;
    const Row& row = *std::prev(after);
    return y < row.top + row.height ? &row : nullptr;
}

SidebarTree::Target SidebarTree::targetAt(QPointF at) const {
    // floor and not a plain cast: a cast would turn -0.5 into 0 and count a point just above the
    // widget as the first row.
    const Row* row = rowAt(static_cast<int>(std::floor(at.y())));
    if (row == nullptr)
        return {};
    const int index = static_cast<int>(row - rows_.data());
    switch (row->kind) {
    case Row::Kind::kind:
        // act reads the last field for the tiny buttons only; the other targets carry a fixed
        // value there, so press and release on the same part give the same target.
        return {Target::Part::select, index, Tiny::categories};
    case Row::Kind::foldersHeader:
        for (const Tiny tiny : {Tiny::categories, Tiny::expandAll, Tiny::collapseAll})
            if (tinyRect(tiny).contains(at))
                return {Target::Part::tiny, index, tiny};
        return {};
    case Row::Kind::root:
    case Row::Kind::folder: {
        if (triangleRect(*row).contains(at))
            return {Target::Part::triangle, index, Tiny::categories};
        const qreal slotX = layoutTexts(*row).slotX;
        // The count ends 4 points before the slot, and the border runs through the middle of that
        // gap. To its right only the chip answers, so a near miss on the chip does not select the
        // folder.
        if (at.x() >= slotX - 2) {
            if (chipShown(*row) && chipRect(*row).contains(at))
                return {Target::Part::chip, index, Tiny::categories};
            return {};
        }
        // The indent and the 4 points after the triangle answer nothing, so a near miss on the
        // triangle selects nothing either. At depth 1 the triangle ends at 30 and selecting starts
        // at 34.
        if (at.x() >= triangleRect(*row).right() + 4)
            return {Target::Part::select, index, Tiny::categories};
        return {};
    }
    case Row::Kind::title:
        break;
    }
    return {};
}

// The header's buttons come first because they concern the whole tree and need no row.
void SidebarTree::act(const Target& target, bool alt) {
    if (target.part == Target::Part::tiny) {
        switch (target.tiny) {
        case Tiny::categories:
            model_.setShowCategories(true);
            break;
        case Tiny::expandAll:
            model_.setCollapsed(false);
            break;
        case Tiny::collapseAll:
            model_.setCollapsed(true);
            break;
        }
        return;
    }
    if (target.row < 0 || target.row >= static_cast<int>(rows_.size()))
        return;
    // The model's answers below rebuild the rows: work on a copy.
    const Row row = rows_[static_cast<std::size_t>(target.row)];
    // No folder stands for the whole library, which is what the root row selects.
    const std::optional<std::string> folder =
        row.kind == Row::Kind::folder ? std::optional<std::string>(row.folder) : std::nullopt;
    switch (target.part) {
    case Target::Part::select:
        if (row.kind == Row::Kind::kind)
            model_.selectKind(row.filter);
        else
            model_.selectFolder(folder);
        break;
    // Alt gives the whole branch the opposite of this row's own state, whatever its subfolders
    // are. The root works on all folders with or without Alt: it opens them if all are collapsed
    // and otherwise closes them.
    case Target::Part::triangle:
        if (!row.hasChildren)
            break;
        // Alt stands in for the Option key of the click that applies to a whole branch.
        if (alt && row.kind == Row::Kind::folder)
            model_.setCollapsed(!row.collapsed, folder);
        else if (row.kind == Row::Kind::folder)
            model_.toggleCollapsed(row.folder);
        else
            model_.setCollapsed(!model_.folderTree().allCollapsed());
        break;
    case Target::Part::chip:
        model_.toggleCategory(row.folder);
        break;
    case Target::Part::none:
    case Target::Part::tiny:
        break;
    }
}

// A press only remembers its target; nothing happens until the release. Qt passes a double click's
// second press here by default, so quick clicks on a triangle each count.
void SidebarTree::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_ = targetAt(event->position());
}

void SidebarTree::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const Target target = targetAt(event->position());
    // Sliding off the target before letting go cancels the click. The press is cleared before act,
    // because act calls the model.
    const bool same = target == *pressed_;
    pressed_.reset();
    if (same)
        act(target, (event->modifiers() & Qt::AltModifier) != 0);
}

void SidebarTree::track(QPointF at) {
    const Row* row = rowAt(static_cast<int>(std::floor(at.y())));
    std::optional<std::string> hovered;
    if (row != nullptr && row->kind == Row::Kind::folder)
        hovered = row->folder;
    // The chip's rectangle is read only when a folder is hovered, which also means that row is not
    // null.
    const bool hot = hovered && chipRect(*row).contains(at);
    // The mouse moves far more often than the hover changes, so a repaint is asked for only on a
    // change.
    if (hovered != hovered_ || hot != chipHot_) {
        hovered_ = std::move(hovered);
        chipHot_ = hot;
        update();
    }
}

void SidebarTree::mouseMoveEvent(QMouseEvent* event) {
    track(event->position());
    QWidget::mouseMoveEvent(event);
}

// No move event arrives once the pointer is outside, so without this the last row would keep its
// hover chip.
void SidebarTree::leaveEvent(QEvent* event) {
    if (hovered_ || chipHot_) {
        hovered_.reset();
        chipHot_ = false;
        update();
    }
    QWidget::leaveEvent(event);
}

QString SidebarTree::toolTipAt(QPoint at) const {
    const Target target = targetAt(at);
    if (target.part == Target::Part::tiny) {
        switch (target.tiny) {
        case Tiny::categories:
            return QStringLiteral(
                "Apple II Categories: which folders the card lists under Your source");
        case Tiny::expandAll:
            return QStringLiteral("Expand all folders");
        case Tiny::collapseAll:
            return QStringLiteral("Collapse all folders");
        }
    }
    // The tiny buttons have returned by now; the title, the kind rows and the rest of the header
    // have no tip.
    const Row* row = rowAt(at.y());
    if (row == nullptr || (row->kind != Row::Kind::root && row->kind != Row::Kind::folder))
        return {};
    switch (target.part) {
    case Target::Part::triangle:
        if (!row->hasChildren)
            return {};
        return row->collapsed ? QStringLiteral("Expand (Alt-click: all below)")
                              : QStringLiteral("Collapse (Alt-click: all below)");
    case Target::Part::chip:
        return row->category
                   ? QStringLiteral("On the Apple II as a category. Click to take it off.")
                   : QStringLiteral("Click to list this folder on the Apple II as a category.");
    default:
        break;
    }
    // Reached by the name, the count and the gaps alike. The names may be shortened when drawn, so
    // the tip gives the path in full: the library's own for the root, the path inside the library
    // for a folder.
    if (row->kind == Row::Kind::root)
        return QString::fromStdString(model_.folderPath());
    if (!row->categoryLabel.isEmpty() && layoutTexts(*row).quotedRect.contains(at))
        return QStringLiteral("Labelled \u201C") + row->categoryLabel +
               QStringLiteral("\u201D on the Apple II");
    return QString::fromStdString(row->folder);
}

bool SidebarTree::event(QEvent* event) {
    return answerToolTip(event, this, [this](QPoint at) { return toolTipAt(at); }) ||
           QWidget::event(event);
}

// Folder paths are relative to the library folder and are joined to it here; no folder reveals the
// library folder itself. Without a library folder nothing happens.
void SidebarTree::reveal(const std::optional<std::string>& folder) const {
    const auto url = model_.folderURL();
    if (!url)
        return;
    FileManager::reveal(folder ? *url / *folder : *url);
}

// Null for rows that have no menu. The caller owns the menu, although this widget is also its
// parent.
std::unique_ptr<QMenu> SidebarTree::contextMenu(const Row& row) {
    if (row.kind != Row::Kind::root && row.kind != Row::Kind::folder)
        return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    ShareModel& model = model_;
    if (row.kind == Row::Kind::root) {
        connect(menu->addAction(QStringLiteral("Expand All")), &QAction::triggered, this,
                [&model] { model.setCollapsed(false); });
        connect(menu->addAction(QStringLiteral("Collapse All")), &QAction::triggered, this,
                [&model] { model.setCollapsed(true); });
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Show in File Manager")), &QAction::triggered, this,
                [this] { reveal(std::nullopt); });
        return menu;
    }
    // Copied into the actions below: the rows can be rebuilt while the menu is open, and the
    // reference to the row would then dangle.
    const std::string folder = row.folder;
    QAction* toggle = menu->addAction(QStringLiteral("Show on Apple II as Category"));
    toggle->setCheckable(true);
    toggle->setChecked(model.folderTree().hub().contains(folder));
    connect(toggle, &QAction::triggered, this, [&model, folder] { model.toggleCategory(folder); });
    connect(menu->addAction(QStringLiteral("Apple II Categories...")), &QAction::triggered, this,
            [&model] { model.setShowCategories(true); });
    menu->addSeparator();
    if (row.hasChildren) {
        connect(menu->addAction(QStringLiteral("Expand All Below")), &QAction::triggered, this,
                [&model, folder] { model.setCollapsed(false, folder); });
        connect(menu->addAction(QStringLiteral("Collapse All Below")), &QAction::triggered, this,
                [&model, folder] { model.setCollapsed(true, folder); });
        menu->addSeparator();
    }
    connect(menu->addAction(QStringLiteral("Show in File Manager")), &QAction::triggered, this,
            [this, folder] { reveal(folder); });
    return menu;
}

void SidebarTree::contextMenuEvent(QContextMenuEvent* event) {
    const Row* row = rowAt(event->pos().y());
    if (row == nullptr)
        return;
    // exec returns only when the menu closes, and the menu is deleted after that.
    if (auto menu = contextMenu(*row))
        menu->exec(event->globalPos());
}

// Draws only the rows that meet the area to be repainted, starting from the one at its top edge.
void SidebarTree::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect area = event->rect();
    const Row* first = rowAt(area.top());
    // With no row at the top edge the walk starts at the first row, and the test in the loop skips
    // those that end above the area. QRect's bottom is the last line inside it, hence the <= in
    // the loop.
    auto it = first != nullptr ? rows_.begin() + (first - rows_.data()) : rows_.begin();
    for (; it != rows_.end() && it->top <= area.bottom(); ++it) {
        if (it->top + it->height < area.top())
            continue;
        switch (it->kind) {
        case Row::Kind::title:
            paintTitle(p, *it);
            break;
        case Row::Kind::kind:
            paintKind(p, *it);
            break;
        case Row::Kind::foldersHeader:
            paintHeader(p, *it);
            break;
        case Row::Kind::root:
        case Row::Kind::folder:
            paintTreeRow(p, *it);
            break;
        }
    }
}

void SidebarTree::paintTitle(QPainter& p, const Row& row) const {
    const Theme& t = theme();
    const QFont font = LookFont::of(t, 10, true);
    p.setFont(font);
    p.setPen(t.dim);
    const QRectF text(sidePad, row.top, width() - 2 * sidePad, row.height - 4);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(row.label, Qt::ElideRight, text.width()));
}

void SidebarTree::paintKind(QPainter& p, const Row& row) const {
    const Theme& t = theme();
    const bool on = selected(row);
    // Text on the accent bar is white, or the background colour in a phosphor look.
    const QColor ink = on ? (t.isPhosphor ? t.background : QColor(Qt::white)) : t.text;
    const QRectF r = rowRect(row);
    if (on)
        p.fillRect(r, t.accent);
    const QRectF inner = r.adjusted(sidePad, 3, -sidePad, -3);

    p.setPen(ink);
    p.setFont(LookFont::of(t, 11, true));
    p.drawText(QRectF(inner.left(), inner.top(), 12, inner.height()), Qt::AlignCenter,
               kindMark(row.filter));

    // The mark, the label and the count keep their order: in a row too narrow for all three the
    // count is cut at the row's end, never drawn back over the mark.
    const QFont countFont = LookFont::of(t, 10);
    const QString count = row.counted ? QString::number(row.count) : QString();
    const qreal countW = QFontMetricsF(countFont).horizontalAdvance(count);
    // The label starts at 8 + 12 + 6 = 26, the 26 that Sidebar::kindRowsWidth adds, so a change
    // here belongs there too.
    const qreal labelX = inner.left() + 12 + 6;
    // In a width of 200 an 18-point count starts at 174 and leaves the label 174 - 4 - 26 = 144.
    // In a width of 40 it is held at 30, cut at 40, and the label gets 0.
    const qreal countX = std::max(inner.right() - countW, labelX + 4);
    p.save();
    p.setClipRect(r);
    p.setFont(countFont);
    p.setPen(withOpacity(ink, 0.8));
    p.drawText(QRectF(countX, inner.top(), countW, inner.height()),
               Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count);
    p.restore();

    // Bold only when selected. Sidebar::kindRowsWidth measures in bold, so selecting a row does
    // not make it outgrow the fitted width.
    const QFont labelFont = LookFont::of(t, 12, on);
    const qreal room = std::max<qreal>(0, countX - 4 - labelX);
    p.setFont(labelFont);
    p.setPen(ink);
    p.drawText(QRectF(labelX, inner.top(), room, inner.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(labelFont).elidedText(row.label, Qt::ElideRight, room));
}

void SidebarTree::paintHeader(QPainter& p, const Row& row) const {
    const Theme& t = theme();
    const QRectF content(sidePad, row.top + 10, width() - 2 * sidePad, row.height - 14);
    const QFont font = LookFont::of(t, 10, true);
    p.setFont(font);
    p.setPen(t.dim);
    const qreal room = tinyRect(Tiny::categories).left() - 4 - content.left();
    p.drawText(QRectF(content.left(), content.top(), std::max<qreal>(0, room), content.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(row.label, Qt::ElideRight, room));

    // Saved and restored so that antialiasing, pen and brush do not carry over to the rows painted
    // next.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor stroke = t.isPhosphor ? t.faint : withOpacity(Qt::black, 0.5);
    const std::array<std::pair<Tiny, QString>, 3> tinies{
        std::pair{Tiny::categories, QStringLiteral("][")},
        std::pair{Tiny::expandAll, QStringLiteral("+")},
        std::pair{Tiny::collapseAll, QStringLiteral("-")}};
    for (const auto& [which, text] : tinies) {
        const QRectF r = tinyRect(which);
        p.setFont(LookFont::of(t, text.size() >= 2 ? 9 : 11, true));
        p.setPen(t.dim);
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
        p.setPen(QPen(stroke, 1));
        p.setBrush(Qt::NoBrush);
        // Drawn half a point in, the 1-point outline lies wholly inside the button's rectangle
        // instead of straddling its edge.
        p.drawPath(Shapes::rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 2));
    }
    p.restore();
}

// Works out where the name, the quoted category label, the count and the chip slot go.
// paintTreeRow, chipRect, targetAt and toolTipAt all ask here, so a change moves the drawing and
// the clickable places together.
SidebarTree::Texts SidebarTree::layoutTexts(const Row& row) const {
    const Theme& t = theme();
    Texts out;
    const QRectF r = rowRect(row);
    const qreal start = triangleRect(row).right() + 4;
    const qreal textX = start + FolderGlyph::boxWidth + 5;
    const QFontMetricsF countFm(LookFont::of(t, 10));
    out.count = row.counted ? QString::number(row.count) : QString();
    const qreal countW = countFm.horizontalAdvance(out.count);
    // The parts keep their order: in a row too narrow for all of them the name gives up its
    // room first, then the count and the chip are cut at the row's end, never drawn back over
    // the triangle and the glyph.
    const qreal end = std::max<qreal>(width() - sidePad - chipSlotW - 4, textX + 4 + countW);
    // In a width of 200 the count ends at 200 - 8 - 18 - 4 = 170 and the slot starts at 174; a
    // 20-point count spans 150 to 170. In a narrow row the end stops at textX + 4 + countW, which
    // leaves the name no room.
    out.countRect = QRectF(end - countW, r.top(), countW, r.height());
    out.slotX = end + 4;

    const qreal room = std::max<qreal>(0, end - countW - 4 - textX);
    // Measured in the weight paintTreeRow draws with; a selected name is bold and wider, and would
    // otherwise overrun its room.
    const QFontMetricsF nameFm(LookFont::of(t, 12, selected(row)));
    const QFontMetricsF labelFm(LookFont::of(t, 10));
    qreal nameRoom = room;
    QString quoted;
    qreal quotedW = 0;
    if (!row.categoryLabel.isEmpty()) {
        quoted = QStringLiteral("\u201C") + row.categoryLabel + QStringLiteral("\u201D");
        quotedW = labelFm.horizontalAdvance(quoted);
        // With a room of 100, a name of 80 and a label of 60, the name gets max(35, min(80, 50)) =
        // 50. Beside a label of 20, a name of 90 gets 75. A name of 30 stays whole however long
        // the label is.
        const qreal nameW = nameFm.horizontalAdvance(row.label);
        // The two share a narrow row: the name keeps at least half of it.
        if (nameW + 5 + quotedW > room)
            nameRoom = std::max(room - 5 - quotedW, std::min(nameW, room / 2));
        else
            nameRoom = nameW;
    }
    // Shortened in the middle, so that names differing only in a number at the end can still be
    // told apart.
    out.name = nameFm.elidedText(row.label, Qt::ElideMiddle, nameRoom);
    out.nameRect = QRectF(textX, r.top(), nameRoom, r.height());
    if (!quoted.isEmpty()) {
        // Measured from the name as shortened, so the label follows the visible text and takes
        // whatever room that leaves.
        const qreal x = textX + nameFm.horizontalAdvance(out.name) + 5;
        const qreal labelRoom = std::max<qreal>(0, textX + room - x);
        out.quoted = labelFm.elidedText(quoted, Qt::ElideRight, labelRoom);
        // No wider than the text drawn, so the label's tool tip does not answer over empty space.
        out.quotedRect = QRectF(
            x, r.top(), std::min(labelRoom, labelFm.horizontalAdvance(out.quoted)), r.height());
    }
    return out;
}

void SidebarTree::paintTreeRow(QPainter& p, const Row& row) const {
    const Theme& t = theme();
    const bool on = selected(row);
    const QColor ink = on ? (t.isPhosphor ? t.background : QColor(Qt::white)) : t.text;
    const QRectF r = rowRect(row);
    if (on)
        p.fillRect(r, t.accent);
    const qreal cy = r.top() + r.height() / 2.0;

    const QRectF triangle = triangleRect(row);
    // A folder without subfolders gets a fully transparent triangle; its place stays reserved, so
    // the glyphs of one depth line up.
    Disclosure::paint(p, triangle, angleOf(row), withOpacity(ink, row.hasChildren ? 0.9 : 0));

    const qreal start = triangle.right() + 4;
    FolderGlyph::paint(p, QPointF(start, cy - FolderGlyph::boxHeight / 2.0), t,
                       on || (row.hasChildren && !row.collapsed));

    const Texts texts = layoutTexts(row);
    p.setFont(LookFont::of(t, 10));
    p.setPen(withOpacity(ink, 0.8));
    p.drawText(texts.countRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
               texts.count);
    p.setFont(LookFont::of(t, 12, on));
    p.setPen(ink);
    p.drawText(texts.nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, texts.name);
    if (!texts.quoted.isEmpty()) {
        p.setFont(LookFont::of(t, 10));
        // The category colour gives way to the row's ink on the accent bar, as the count does.
        p.setPen(on ? withOpacity(ink, 0.85) : t.category);
        p.drawText(texts.quotedRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   texts.quoted);
    }

    // chipHot_ is a single flag for the whole tree, so it is matched with the hovered folder to
    // light only that row's chip.
    if (chipShown(row))
        CategoryBadge::paint(p, chipRect(row), t, row.category, chipHot_ && hovered_ == row.folder);
}

} // namespace vusk

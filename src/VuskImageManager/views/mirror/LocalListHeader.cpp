/*
 * Draws the heading row above the mirror's list. The column edges come from LocalList::columns,
 * the same function that describes a row's cells, so headings and rows share one geometry.
 * Painting asks cells() afresh each time, which reads the selection, the look and the list's
 * scroll gutter; nothing is cached, so a repaint is enough after any of them changes.
 */
#include "views/mirror/LocalListHeader.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/mirror/LocalList.h"
#include "views/style/Shapes.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace vusk {

namespace {

constexpr qreal padV = 6;
constexpr qreal divider = 1;

} // namespace

LocalListHeader::LocalListHeader(ShareModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A new look can change the font and so the fixed height, which the layout must ask for again;
    // a new selection can swap the columns, which needs only the repaint.
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::mirror, this, [this] {
        updateGeometry();
        update();
    });
}

void LocalListHeader::setList(const LocalList* list) {
    list_ = list;
    // The gutter is read while painting, so a scroll bar that comes or goes must trigger a repaint
    // here, even though this widget's own size stays the same.
    connect(list_, &LocalList::rowsWidthChanged, this, qOverload<>(&QWidget::update));
    update();
}

bool LocalListHeader::imageSelection(const ShareModel& model) {
    using Kind = MirrorState::Sel::Kind;
    // Without a selection the headings are those of a title list, with "Blocks".
    if (!model.mirror().sel())
        return false;
    const Kind k = model.mirror().sel()->kind;
    return k == Kind::images || k == Kind::yours || k == Kind::newer || k == Kind::added;
}

qreal LocalListHeader::rowHeight() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    // Rounded up to whole pixels so the divider starts on a pixel edge: a text height of 13.4
    // gives 25.4, hence 26.
    return std::ceil(padV + QFontMetricsF(LookFont::of(theme, 11, true)).height() + padV);
}

std::vector<LocalListHeader::Cell> LocalListHeader::cells() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    const bool images = imageSelection(model_);
    // The heading row spans the list's scroll bar too; its cells stop where the rows' do.
    const int gutter = list_ != nullptr ? list_->scrollGutter() : 0;
    const auto cols = LocalList::columns(width() - gutter, !images);
    const qreal h = rowHeight();
    const auto place = [h](const QRectF& c) {
        return QRectF(c.left(), 0, c.width(), h);
    };
    std::vector<Cell> cells;
    cells.push_back({QString(), place(cols.mark), false});
    cells.push_back({theme.cased(images ? QStringLiteral("Image file") : QStringLiteral("Title")),
                     place(cols.name), false});
    // Absent for image files: columns() was asked for no blocks, and the name cell takes that
    // room.
    if (cols.blocks)
        cells.push_back({theme.cased(QStringLiteral("Blocks")), place(*cols.blocks), true});
    cells.push_back({theme.cased(QStringLiteral("Size")), place(cols.size), true});
    cells.push_back({theme.cased(QStringLiteral("B")), place(cols.boot), true});
    cells.push_back({theme.cased(QStringLiteral("Status")), place(cols.status), true});
    return cells;
}

QSize LocalListHeader::sizeHint() const {
    // The fixed columns take 352, so with 40 for the name the preferred width is 392.
    return {LocalList::fixedColumnsWidth + 40, static_cast<int>(rowHeight() + divider)};
}

QSize LocalListHeader::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void LocalListHeader::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::of(model_.uiTheme());
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal h = rowHeight();
    p.fillRect(QRectF(0, 0, width(), h),
               theme.isPhosphor ? Shapes::faded(Qt::white, 0.03) : Shapes::faded(Qt::black, 0.05));
    const QFont font = LookFont::of(theme, 11, true);
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(theme.dim);
    for (const Cell& cell : cells()) {
        const auto align = (cell.trailing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        // Elided to its own cell, so a narrow column cannot run into its neighbour.
        p.drawText(cell.rect, align, fm.elidedText(cell.text, Qt::ElideRight, cell.rect.width()));
    }
    p.fillRect(QRectF(0, h, width(), divider),
               theme.isPhosphor ? theme.faint : Shapes::faded(Qt::black, 0.35));
}

} // namespace vusk

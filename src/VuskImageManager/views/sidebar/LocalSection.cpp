/*
 * Draws the sidebar section for the local catalog, a header and a list of rows, by hand in one
 * widget, and turns clicks into selections in the model. Nothing about the rows is cached: sync()
 * only sets visibility and asks for layout and repaint, and rows() derives positions, colors and
 * fonts from the model when called. Painting and mouse handling both go through rows(), so what is
 * drawn and what is hit agree. A click is remembered on press and carried out on release over the
 * same place.
 */
#include "views/sidebar/LocalSection.h"

#include "mirror/LocalCatalog.h"
#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/Shapes.h"
#include "views/style/ToolTipAt.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vusk {

namespace {

constexpr qreal sidePad = 8;
constexpr qreal headerSpacing = 6;
constexpr qreal headerBottom = 4;
constexpr qreal gearSide = 14;
constexpr qreal rowPadV = 3;
constexpr qreal markWidth = 12;
constexpr qreal rowSpacing = 6;
constexpr qreal countGap = 10; // the stack's spacing and the spacer's least room

// The gear of the header: an 11-point glyph's size, the same in both looks.
constexpr qreal gearSize = 11;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Rounds up so that a rectangle made from this width holds the text: 41.2 becomes 42.
qreal textWidth(const QString& text, const QFont& font) {
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

// A missing count gives an empty text, while a count of zero gives "0".
QString countText(const MirrorState::SideRow& row) {
    return row.count ? QString::number(*row.count) : QString();
}

bool isSelected(const ShareModel& model, const MirrorState::SideRow& row) {
    return model.mirror().sel() && *model.mirror().sel() == row.sel;
}

} // namespace

LocalSection::LocalSection(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMouseTracking(false);
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::mirror |
                        ShareModel::Aspect::panel,
                    this, &LocalSection::sync);
    sync();
}

QString LocalSection::headerHelp() {
    return QStringLiteral("The whole ") + qs(MirrorState::siteHost()) +
           QStringLiteral(
               " disk catalog on this computer, every image writable. Click for All titles, "
               "where Sort, Sync, Show in File Manager and Remove are.");
}

// Takes the widest of the header and the rows, or 0 without a folder. Room for "working" is
// counted even when no job runs, so the width doesn't jump when one starts. With a name of 90 and
// "working" at 40 the header asks for 90 + 8 + 4 + 40 + 4 + 14 + 8 = 168. Labels are measured in
// bold for a like reason: selecting a row makes it bold.
double LocalSection::fitWidth(const ShareModel& model, const Theme& theme) {
    if (!model.folderURL())
        return 0;
    const auto w = [&theme](const QString& text, qreal size, bool bold) {
        return textWidth(text, LookFont::of(theme, size, bold));
    };
    double best = 0;
    const auto offer = [&best](double candidate) {
        if (best <= candidate)
            best = candidate;
    };
    offer(w(theme.cased(qs(LocalCatalog::name)), 10, true) + 8 + 4 +
          w(theme.cased(QStringLiteral("working")), 9, false) + 4 + 14 + 8);
    for (const auto& row : model.mirror().sideRows())
        offer(w(theme.cased(QString::fromStdString(row.label)), 12, true) + 26 + 4 +
              w(countText(row), 10, false) + 8);
    return best;
}

// The first 1 is the rule at the top. A text line of 12 is lower than the gear, so the gear's 14
// counts and the header is 1 + 6 + 14 + 4 = 25 high.
qreal LocalSection::headerHeight() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    const qreal line =
        std::max<qreal>(QFontMetricsF(LookFont::of(theme, 10, true)).height(), gearSide);
    return 1 + headerSpacing + line + headerBottom;
}

// Uses the tallest of the mark, label and count fonts, so one height serves every row. A line of
// 15.2 gives 3 + 15.2 + 3 = 21.2, rounded up to 22.
qreal LocalSection::rowHeight() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    const qreal line = std::max({QFontMetricsF(LookFont::of(theme, 11, true)).height(),
                                 QFontMetricsF(LookFont::of(theme, 12, true)).height(),
                                 QFontMetricsF(LookFont::of(theme, 10)).height()});
    return std::ceil(rowPadV + line + rowPadV);
}

QRectF LocalSection::headerRect() const {
    return {0, 0, static_cast<qreal>(width()), headerHeight()};
}

// The order of the tests matters: selection wins over all else, because the text then lies on the
// accent fill. A newer row with a count of 3 gets the warning color, but with 0 or no count the
// plain text color; an added row gets its color whatever its count.
QColor LocalSection::rowColor(const MirrorState::SideRow& row, bool selected, const Theme& theme) {
    using Kind = MirrorState::Sel::Kind;
    if (selected)
        return theme.isPhosphor ? theme.background : QColor(Qt::white);
    const bool counted = row.count && *row.count > 0;
    if (row.sel.kind == Kind::newer && counted)
        return theme.warn;
    if (row.sel.kind == Kind::yours && counted)
        return theme.category;
    if (row.sel.kind == Kind::added)
        return theme.added;
    return theme.text;
}

bool LocalSection::rowBold(const MirrorState::SideRow& row, bool selected) {
    return selected ||
           (row.sel.kind == MirrorState::Sel::Kind::newer && row.count && *row.count > 0);
}

// Stacks the rows without gaps below the header: with a header of 25 and rows of 22 they start at
// 25, 47 and 69. Each result carries a copy of its entry, so it doesn't point into the model's
// list.
std::vector<LocalSection::Row> LocalSection::rows() const {
    const Theme& theme = Theme::of(model_.uiTheme());
    std::vector<Row> rows;
    qreal y = headerHeight();
    const qreal h = rowHeight();
    for (const auto& entry : model_.mirror().sideRows()) {
        Row row;
        row.entry = entry;
        row.selected = isSelected(model_, entry);
        row.color = rowColor(entry, row.selected, theme);
        row.labelFont = LookFont::of(theme, 12, rowBold(entry, row.selected));
        row.rect = QRectF(0, y, width(), h);
        y += h;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The height has to match the stacking in rows(): a header of 25 and five rows of 22 make 135.
// With the fixed vertical policy, a smaller value would cut off the last rows.
QSize LocalSection::sizeHint() const {
    const auto n = static_cast<qreal>(model_.mirror().sideRows().size());
    return {static_cast<int>(std::ceil(fitWidth(model_, Theme::of(model_.uiTheme())))),
            static_cast<int>(std::ceil(headerHeight() + n * rowHeight()))};
}

// A width of 0 lets the sidebar go narrower than the texts, which are then elided; the height
// can't shrink.
QSize LocalSection::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void LocalSection::sync() {
    // A section not placed yet only hides: shown, it would open as a window of its own.
    const bool wanted = model_.folderURL().has_value();
    if (!wanted || parentWidget() != nullptr)
        setVisible(wanted);
    // The number of rows or the look may have changed, and with them the height that sizeHint()
    // reports.
    updateGeometry();
    update();
}

// The strip between the rule and the bottom padding, shared by the gear and the texts so that they
// center on one line. The width stops at 0 in a very narrow widget.
QRectF LocalSection::headerLine() const {
    const QRectF header = headerRect();
    return {sidePad, header.top() + 1 + headerSpacing, std::max<qreal>(0, width() - 2 * sidePad),
            header.height() - 1 - headerSpacing - headerBottom};
}

QRectF LocalSection::gearRect() const {
    const QRectF line = headerLine();
    return {line.right() - gearSide, line.center().y() - gearSide / 2, gearSide, gearSide};
}

void LocalSection::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::of(model_.uiTheme());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal w = width();

    // The header: a rule, then the name, "working" while a job runs, and the gear.
    const QRectF header = headerRect();
    p.fillRect(QRectF(sidePad, header.top(), std::max<qreal>(0, w - 2 * sidePad), 1),
               theme.isPhosphor ? theme.faint : Shapes::faded(Qt::black, 0.35));
    const QRectF line = headerLine();
    const QRectF gear = gearRect();
    p.fillPath(Shapes::gear(gear.center(), gearSize), theme.dim);
    // The header is laid out from the right, and the name gets what is left. In a width of 200 the
    // gear starts at 178 and the name may reach 174; a "working" of 40 then spans 134 to 174 and
    // moves the name's limit to 130.
    qreal nameRight = gear.left() - 4;
    if (model_.mirror().busy()) {
        const QFont font = LookFont::of(theme, 9, true);
        const QString working = theme.cased(QStringLiteral("working"));
        const qreal ww = textWidth(working, font);
        const QRectF at(gear.left() - 4 - ww, line.top(), ww, line.height());
        p.setFont(font);
        p.setPen(theme.warn);
        p.drawText(at, Qt::AlignLeft | Qt::AlignVCenter, working);
        nameRight = at.left() - 4;
    }
    const QFont nameFont = LookFont::of(theme, 10, true);
    p.setFont(nameFont);
    p.setPen(theme.dim);
    const QRectF nameRect(line.left(), line.top(), std::max<qreal>(0, nameRight - line.left()),
                          line.height());
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(nameFont).elidedText(theme.cased(qs(LocalCatalog::name)),
                                                  Qt::ElideRight, nameRect.width()));

    // The rows.
    const QFont markFont = LookFont::of(theme, 11, true);
    const QFont countFont = LookFont::of(theme, 10);
    for (const Row& row : rows()) {
        // Filled across the full width, side padding included, and before the texts so that it
        // lies beneath them.
        if (row.selected)
            p.fillRect(row.rect, theme.accent);
        const QRectF inner = row.rect.adjusted(sidePad, rowPadV, -sidePad, -rowPadV);
        p.setPen(row.color);
        p.setFont(markFont);
        p.drawText(QRectF(inner.left(), inner.top(), markWidth, inner.height()), Qt::AlignCenter,
                   QString::fromStdString(row.entry.mark));
        const qreal labelLeft = inner.left() + markWidth + rowSpacing;
        qreal labelRight = inner.right();
        // The count keeps its full width and the label yields. In a width of 200 with a count of
        // 20, the label runs from 26 to 192 - 20 - 10 = 162 and is elided beyond that. Saving and
        // restoring the painter keeps the lower opacity off the label and the rows after it.
        if (row.entry.count) {
            const QString count = countText(row.entry);
            const qreal cw = textWidth(count, countFont);
            p.save();
            p.setOpacity(0.8);
            p.setFont(countFont);
            p.drawText(QRectF(inner.right() - cw, inner.top(), cw, inner.height()),
                       Qt::AlignRight | Qt::AlignVCenter, count);
            p.restore();
            labelRight = inner.right() - cw - countGap;
        }
        p.setFont(row.labelFont);
        const QRectF labelRect(labelLeft, inner.top(), std::max<qreal>(0, labelRight - labelLeft),
                               inner.height());
        p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(row.labelFont)
                       .elidedText(theme.cased(QString::fromStdString(row.entry.label)),
                                   Qt::ElideRight, labelRect.width()));
    }
}

// Notes what was pressed and selects nothing yet: -1 stands for the header, 0 and up for a row's
// index. Clearing first means that a press of another button, or one below the rows, leaves
// nothing for the release to act on.
void LocalSection::mousePressEvent(QMouseEvent* event) {
    pressed_.reset();
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF at = event->position();
    if (headerRect().contains(at)) {
        pressed_ = -1;
        return;
    }
    const auto all = rows();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].rect.contains(at))
            pressed_ = static_cast<int>(i);
}

void LocalSection::mouseReleaseEvent(QMouseEvent* event) {
    // Taken and cleared before anything else, so one press can lead to at most one selection, even
    // if selecting changes the model and this section with it.
    const auto pressed = pressed_;
    pressed_.reset();
    if (!pressed || event->button() != Qt::LeftButton)
        return;
    const QPointF at = event->position();
    if (*pressed == -1) {
        // Dragging off the header before letting go cancels the click; the rows follow the same
        // rule below.
        if (headerRect().contains(at)) {
            model_.selectLocal(MirrorState::Sel::of(MirrorState::Sel::Kind::all));
        }
        return;
    }
    // The rows are built anew because the model may have changed since the press. The index is
    // therefore checked against the present size before it is used.
    const auto all = rows();
    const auto i = static_cast<std::size_t>(*pressed);
    if (i < all.size() && all[i].rect.contains(at)) {
        model_.selectLocal(all[i].entry.sel);
    }
}

// The help text belongs to the header alone; elsewhere the lambda gives an empty string. An event
// the tooltip helper doesn't take goes on to QWidget, which passes mouse and paint events to the
// handlers above.
bool LocalSection::event(QEvent* event) {
    const auto help = [this](QPoint at) {
        return headerRect().contains(at) ? headerHelp() : QString();
    };
    return answerToolTip(event, this, help) || QWidget::event(event);
}

} // namespace vusk

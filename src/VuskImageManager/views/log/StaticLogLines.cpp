/*
 * Paints the tail of the log straight onto the widget, from the bottom edge upward until the lines
 * or the height run out. No text is kept between paints: a look change or a logged line schedules
 * a repaint, which reads the log again.
 */
#include "views/log/StaticLogLines.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/log/LogPane.h"

#include <QFontMetricsF>
#include <QPainter>

namespace vusk {

StaticLogLines::StaticLogLines(ShareModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    model_.onChange(ShareModel::Aspect::look, this, qOverload<>(&QWidget::update));
    connect(&model_.share(), &ShareState::logChanged, this, qOverload<>(&QWidget::update));
}

void StaticLogLines::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::of(model_.uiTheme());
    const QFont font = LookFont::of(theme, 11);
    const QFontMetricsF fm(font);
    const qreal lineHeight = fm.height() + 2;
    QPainter p(this);
    p.setClipRect(rect());
    p.setFont(font);
    p.setPen(LogPane::lineColor(theme));
    const std::vector<std::string>& lines = model_.share().logLines();
    const std::size_t first = lines.size() > shown ? lines.size() - shown : 0;
    qreal bottom = height() - 3;
    for (std::size_t i = lines.size(); i > first && bottom > 0; --i) {
        const QRectF r(10, bottom - lineHeight + 1, width() - 20, fm.height());
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fm.elidedText(QString::fromStdString(lines[i - 1]), Qt::ElideRight, r.width()));
        bottom -= lineHeight;
    }
}

} // namespace vusk

/*
 * Draws the log pane's bar and works out where its title and detail text stand. The places follow
 * one from another: the triangle's edge gives the title's start, and the title's end gives the
 * detail's. A click does not change the state here; it goes out as the button's clicked signal,
 * and the bar switches when setOpen() is called. A change of look or state runs sync(), while a
 * new log line just repaints.
 */
#include "views/log/LogBar.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/style/Disclosure.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace vusk {

// The triangle starts open to match the default of open_; its black is a placeholder until sync()
// at the end sets the look's colour.
LogBar::LogBar(ShareModel& model, QWidget* parent)
    : QAbstractButton(parent), model_(model), disclosure_(new Disclosure(true, Qt::black, this)) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The triangle is drawn, not clicked: the whole bar takes the click.
    disclosure_->setAttribute(Qt::WA_TransparentForMouseEvents);
    disclosure_->move(padH, (barHeight - disclosure_->height()) / 2);
    model_.onChange(ShareModel::Aspect::look, this, &LogBar::sync);
    // The newest line or the count of lines: a repaint, the bar's size stays.
    connect(&model_.share(), &ShareState::logChanged, this, qOverload<>(&QWidget::update));
    sync();
}

void LogBar::setOpen(bool open) {
    open_ = open;
    sync();
}

QString LogBar::titleText() const {
    return Theme::of(model_.uiTheme()).isPhosphor ? QStringLiteral("LOG") : QStringLiteral("Log");
}

QString LogBar::detailText() const {
    const std::vector<std::string>& lines = model_.share().logLines();
    if (!open_) {
        return lines.empty() ? QString() : QString::fromStdString(lines.back());
    }
    if (lines.empty()) {
        return {};
    }
    // The word stays plural for one line.
    const bool phosphor = Theme::of(model_.uiTheme()).isPhosphor;
    return QString::number(lines.size()) + QLatin1Char(' ') +
           (phosphor ? QStringLiteral("LINES") : QStringLiteral("lines"));
}

// QRect::right() is the last pixel inside, hence the + 1 here and in the rectangles that follow. A
// triangle covering 10 to 21 puts the title at 21 + 1 + 6 = 28.
QRect LogBar::titleRect() const {
    const QFontMetricsF fm(LookFont::of(Theme::of(model_.uiTheme()), 11, true));
    const int x = disclosure_->geometry().right() + 1 + spacing;
    return {x, 0, static_cast<int>(std::ceil(fm.horizontalAdvance(titleText()))), barHeight};
}

QRect LogBar::detailRect() const {
    // The font must be the one paintEvent() uses for the detail, or the measured width would not
    // match the drawn text.
    const QFontMetricsF fm(LookFont::of(Theme::of(model_.uiTheme()), 10));
    const int start = titleRect().right() + 1 + spacing;
    const int end = width() - padH;
    if (!open_) {
        // The newest line takes the room up to the right edge and is cut at its end.
        return {start, 0, std::max(0, end - start), barHeight};
    }
    // The count stands at the right edge: in a bar 300 wide, a count 50 wide starts at 290 - 50 =
    // 240. In a narrow bar it stops at the title's end instead of running over it.
    const int w = static_cast<int>(std::ceil(fm.horizontalAdvance(detailText())));
    return {std::max(start, end - w), 0, w, barHeight};
}

// The detail is left out, so a long log line cannot force the window wider.
QSize LogBar::sizeHint() const {
    return {titleRect().right() + 1 + padH, barHeight};
}

QSize LogBar::minimumSizeHint() const {
    return sizeHint();
}

void LogBar::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    disclosure_->setOpen(open_);
    disclosure_->setColor(theme.isPhosphor ? theme.dim : QColor(Qt::black));
    setToolTip(open_ ? QStringLiteral("Hide the log") : QStringLiteral("Show the running log"));
    updateGeometry();
    update();
}

void LogBar::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::of(model_.uiTheme());
    QPainter p(this);
    p.setFont(LookFont::of(theme, 11, true));
    p.setPen(theme.isPhosphor ? theme.accent : theme.text);
    p.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, titleText());
    const QString detail = detailText();
    if (!detail.isEmpty()) {
        const QFont font = LookFont::of(theme, 10);
        const QRect r = detailRect();
        p.setFont(font);
        p.setPen(theme.dim);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(font).elidedText(detail, Qt::ElideRight, r.width()));
    }
}

} // namespace vusk

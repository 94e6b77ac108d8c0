/*
 * Frames one content widget: the panel itself paints the shadow and fill, a vertical layout stacks
 * the title bar and the content, and a transparent overlay on top adds scan lines and border.
 * relayout() turns the theme and title into the bar's visibility, the margins and the overlay's
 * geometry, so each change of either ends there. The overlay is outside the layout and must be
 * resized and raised by hand. The theme is held by pointer and has to outlive the panel.
 */
#include "views/style/PanelStyle.h"

#include "model/Theme.h"
#include "views/style/GSTitleBar.h"
#include "views/style/Scanlines.h"
#include "views/style/Shapes.h"

#include <QChildEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vusk {

namespace {

// The texture and the border lie over the content, so they are drawn by a widget above it that
// lets every click through.
class PanelOverlay : public QWidget {
public:
    explicit PanelOverlay(PanelStyle* panel) : QWidget(panel), panel_(panel) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const Theme& theme = panel_->theme();
        const qreal radius = PanelStyle::cornerRadius(theme);
        p.setClipPath(Shapes::rounded(rect(), radius));
        if (theme.isPhosphor) {
            Scanlines::paint(p, rect());
        }
        // The scan lines need the clip to stay inside the round corners; the border insets itself
        // and is drawn without it.
        p.setClipping(false);
        Shapes::clippedBorder(p, rect(), radius, PanelStyle::borderWidth(theme), theme.panelStroke);
    }

private:
    PanelStyle* panel_;
};

} // namespace

PanelStyle::PanelStyle(const Theme& theme, std::optional<QString> title, QWidget* parent)
    : QWidget(parent), theme_(&theme), title_(std::move(title)), layout_(new QVBoxLayout(this)),
      titleBar_(new GSTitleBar(title_.value_or(QString()), theme, this)) {
    // Created after the title bar, so it starts above it; until this line event() sees a null
    // overlay.
    overlay_ = new PanelOverlay(this);
    layout_->setSpacing(0);
    layout_->addWidget(titleBar_);
    relayout();
}

// Needs a parent that has no layout yet, since a widget takes only one.
void PanelStyle::fillParent() {
    auto* layout = new QVBoxLayout(parentWidget());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(this);
}

void PanelStyle::setContent(QWidget* content) {
    if (content_ != nullptr) {
        layout_->removeWidget(content_);
        // The old content is deleted once control is back in the event loop, so it may be replaced
        // from within one of its own signals. Callers must not keep using it.
        content_->deleteLater();
    }
    content_ = content;
    if (content_ != nullptr) {
        // The stretch of 1 gives the content the height the title bar leaves.
        layout_->addWidget(content_, 1);
    }
    overlay_->raise();
}

void PanelStyle::setTheme(const Theme& theme) {
    theme_ = &theme;
    titleBar_->setTheme(theme);
    relayout();
    update();
    overlay_->update();
}

void PanelStyle::setTitle(std::optional<QString> title) {
    title_ = std::move(title);
    titleBar_->setTitle(title_.value_or(QString()));
    relayout();
}

QRect PanelStyle::panelRect() const {
    const int shadow = theme_->isPhosphor ? 0 : shadowOffset;
    // In the IIGS look a widget of 200 by 100 holds a panel of 198 by 98; in phosphor the panel
    // fills it.
    return rect().adjusted(0, 0, -shadow, -shadow);
}

qreal PanelStyle::cornerRadius(const Theme& theme) {
    return theme.isPhosphor ? 6 : 1;
}

qreal PanelStyle::borderWidth(const Theme& theme) {
    return theme.isPhosphor ? 1 : 1.5;
}

void PanelStyle::relayout() {
    // Only the IIGS look shows a title, and only when there is one (an empty title still shows
    // the bar).
    titleBar_->setVisible(!theme_->isPhosphor && title_.has_value());
    const int shadow = theme_->isPhosphor ? 0 : shadowOffset;
    // The same room as in panelRect(), so the content ends where the painted panel does.
    layout_->setContentsMargins(0, 0, shadow, shadow);
    overlay_->setGeometry(panelRect());
    overlay_->raise();
}

void PanelStyle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = panelRect();
    const qreal radius = cornerRadius(*theme_);
    if (!theme_->isPhosphor) {
        QColor shadow(Qt::black);
        shadow.setAlphaF(0.35f);
        // Painted before the panel, whose fill then covers all of it but the strip at the right
        // and bottom.
        p.fillPath(Shapes::rounded(panel.translated(shadowOffset, shadowOffset), radius), shadow);
    }
    p.fillPath(Shapes::rounded(panel, radius), theme_->panel);
}

void PanelStyle::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    overlay_->setGeometry(panelRect());
}

bool PanelStyle::event(QEvent* event) {
    // A child added later must not cover the texture and the border.
    if (overlay_ != nullptr &&
        (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)) {
        overlay_->raise();
    }
    return QWidget::event(event);
}

} // namespace vusk

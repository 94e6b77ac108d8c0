#include "views/sidebar/Sidebar.h"

#include "model/ShareModel.h"
#include "views/style/PanelStyle.h"

#include <QVBoxLayout>

namespace vusk {

Sidebar::Sidebar(ShareModel& model, bool, QWidget* parent)
    : QWidget(parent), model_(model),
      panel_(new PanelStyle(Theme::of(model.uiTheme()), QStringLiteral("Library"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel_);
    auto* content = new QWidget;
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rows_->addStretch(1);
    panel_->setContent(content);
    connect(&model_, &ShareModel::changed, this, &Sidebar::sync);
}

double Sidebar::fitWidth(const ShareModel&, const Theme&) {
    // The panel has no rows yet to measure.
    return defaultWidth;
}

void Sidebar::setFoot(QWidget* foot) {
    if (foot_) {
        rows_->removeWidget(foot_);
        foot_->deleteLater();
    }
    foot_ = foot;
    if (foot_)
        rows_->insertWidget(0, foot_);
}

void Sidebar::sync() {
    panel_->setTheme(Theme::of(model_.uiTheme()));
}

} // namespace vusk

#include "views/mirror/LocalPanel.h"

#include "LocalCatalog.h"
#include "model/ShareModel.h"
#include "views/style/PanelStyle.h"

#include <QVBoxLayout>

namespace vusk {

LocalPanel::LocalPanel(ShareModel& model, bool, QWidget* parent)
    : QWidget(parent), model_(model),
      panel_(new PanelStyle(Theme::of(model.uiTheme()),
                            QString::fromUtf8(LocalCatalog::name.data(),
                                              static_cast<qsizetype>(LocalCatalog::name.size())),
                            this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel_);
    panel_->setContent(new QWidget);
    connect(&model_, &ShareModel::changed, this, &LocalPanel::sync);
}

void LocalPanel::sync() {
    panel_->setTheme(Theme::of(model_.uiTheme()));
}

} // namespace vusk

#include "views/library/LibraryTable.h"

#include "model/ShareModel.h"
#include "views/style/PanelStyle.h"

#include <QVBoxLayout>

namespace vusk {

LibraryTable::LibraryTable(ShareModel& model, bool, QWidget* parent)
    : QWidget(parent), model_(model),
      panel_(new PanelStyle(Theme::of(model.uiTheme()), tableTitle(model), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel_);
    panel_->setContent(new QWidget);
    connect(&model_, &ShareModel::changed, this, &LibraryTable::sync);
}

QString LibraryTable::tableTitle(const ShareModel& model) {
    QString title;
    switch (model.kindFilter()) {
    case ShareModel::KindFilter::all:
        title = QStringLiteral("Disk Images, Audio & Pictures");
        break;
    case ShareModel::KindFilter::disks:
        title = QStringLiteral("Disk Images");
        break;
    case ShareModel::KindFilter::audio:
        title = QStringLiteral("Audio");
        break;
    case ShareModel::KindFilter::pictures:
        title = QStringLiteral("Pictures");
        break;
    }
    if (const std::optional<std::string>& folder = model.selectedFolder()) {
        const QString path = QString::fromStdString(*folder);
        title += QStringLiteral(" in ") + path.section(QLatin1Char('/'), -1);
    }
    return title;
}

void LibraryTable::sync() {
    panel_->setTheme(Theme::of(model_.uiTheme()));
    panel_->setTitle(tableTitle(model_));
}

} // namespace vusk

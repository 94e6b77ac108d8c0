#include "views/categories/CategoriesPresenter.h"

#include "model/ShareModel.h"
#include "views/categories/CategoriesSheet.h"

#include <QDialog>
#include <QVBoxLayout>

#include <algorithm>

namespace vusk {

CategoriesPresenter::CategoriesPresenter(ShareModel& model, QWidget* host)
    : QObject(host), model_(model), host_(host) {
    model_.onChange(ShareModel::Aspect::categories, this, &CategoriesPresenter::sync);
    sync();
}

void CategoriesPresenter::sync() {
    const bool show = model_.folderTree().showCategories();
    if (show && dialog_ == nullptr) {
        auto* dialog = new QDialog(host_->window());
        dialog->setWindowTitle(QStringLiteral("Apple II Categories"));
        dialog->setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* sheet = new CategoriesSheet(model_, false, dialog);
        layout->addWidget(sheet);
        // However the dialog ends (Done, Escape, its close button), the sheet is over.
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            if (dialog_ == dialog) {
                dialog_ = nullptr;
                sheet_ = nullptr;
            }
            dialog->deleteLater();
            if (model_.folderTree().showCategories())
                model_.setShowCategories(false);
        });
        connect(sheet, &CategoriesSheet::contentChanged, this, &CategoriesPresenter::fit);
        dialog_ = dialog;
        sheet_ = sheet;
        fit();
        dialog->show();
    } else if (!show && dialog_ != nullptr) {
        dialog_->done(QDialog::Accepted);
    }
}

void CategoriesPresenter::fit() {
    if (dialog_ == nullptr || sheet_ == nullptr)
        return;
    // The sheet as tall as its content, but never taller than the window it covers.
    const int want = sheet_->hasHeightForWidth()
                         ? sheet_->heightForWidth(CategoriesSheet::idealWidth)
                         : sheet_->sizeHint().height();
    const int room = std::max(200, host_->window()->height());
    const int height = std::min(want, room);
    if (dialog_->width() != CategoriesSheet::idealWidth || dialog_->height() != height)
        dialog_->resize(CategoriesSheet::idealWidth, height);
}

} // namespace vusk

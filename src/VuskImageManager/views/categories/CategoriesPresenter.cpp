#include "views/categories/CategoriesPresenter.h"

#include "model/ShareModel.h"
#include "views/categories/CategoriesSheet.h"

#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace vusk {

namespace {

// The least height the sheet is given, however small its screen.
constexpr int leastHeight = 200;

} // namespace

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
        // The dialog's size is fit()'s alone: the layout would hold the dialog to the sum of its
        // items' least sizes, which counts the wrapped texts at a narrower width than the
        // sheet's, in more lines, and leaves a blank band under a short list.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        auto* sheet = new CategoriesSheet(model_, false, dialog);
        layout->addWidget(sheet);
        dialog->setMinimumWidth(sheet->minimumWidth());
        dialog->setMaximumWidth(sheet->maximumWidth());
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
        // Shown, the dialog has its screen and, under a window manager, its frame.
        dialog->installEventFilter(this);
        fit();
    } else if (!show && dialog_ != nullptr) {
        dialog_->done(QDialog::Accepted);
    }
}

bool CategoriesPresenter::eventFilter(QObject* watched, QEvent* event) {
    // A frame that the window manager adds later, or another screen, leaves another room.
    if (watched == dialog_ && event->type() == QEvent::Move)
        fit();
    return QObject::eventFilter(watched, event);
}

void CategoriesPresenter::fit() {
    if (dialog_ == nullptr || sheet_ == nullptr)
        return;
    const int width = CategoriesSheet::idealWidth;
    // The sheet as tall as its content at its width, as the snapshot draws it; only a sheet
    // taller than its screen's room (less the window's own frame) keeps to that room and lets
    // its list scroll.
    const int wanted =
        sheet_->hasHeightForWidth() ? sheet_->heightForWidth(width) : sheet_->sizeHint().height();
    const QScreen* screen = dialog_->isVisible() ? dialog_->screen() : host_->window()->screen();
    const int frame = dialog_->frameGeometry().height() - dialog_->height();
    const int room = screen != nullptr ? screen->availableGeometry().height() - frame : wanted;
    const int height = std::max(std::min(wanted, room), std::min(wanted, leastHeight));
    const QSize before = dialog_->size();
    // Held at its content's height: a frame dragged shorter would cut rows off.
    if (dialog_->minimumHeight() != height)
        dialog_->setMinimumHeight(height);
    if (dialog_->size() != QSize(width, height))
        dialog_->resize(width, height);
    // A sheet that grew past its screen's bottom edge moves up, whole on the screen.
    if (dialog_->size() != before && dialog_->isVisible() && screen != nullptr) {
        const QRect free = screen->availableGeometry();
        const QRect at = dialog_->frameGeometry();
        if (at.bottom() > free.bottom())
            dialog_->move(at.left(), std::max(free.top(), free.bottom() + 1 - at.height()));
    }
}

} // namespace vusk

/*
 * Turns two pieces of model state, the help flag and the chosen preview picture, into window-modal
 * dialogs. A model change runs the presenter's sync(), which opens a missing dialog, drops one no
 * longer wanted, or restyles the open preview. Closing the preview runs the other way: the request
 * clears the picture in the model, and the dialog goes once sync() sees that. The dialog itself
 * refits its height to its width as the text inside wraps.
 */
#include "views/sheets/SheetPresenter.h"

#include "model/ShareModel.h"
#include "views/sheets/ConversionHelpSheet.h"
#include "views/sheets/StillPicPreviewSheet.h"

#include <QCloseEvent>
#include <QEvent>
#include <QVBoxLayout>

namespace vusk {

// --- SheetDialog ---

SheetDialog::SheetDialog(QWidget* sheet, bool dismissable, QWidget* parent)
    : QDialog(parent), sheet_(sheet), dismissable_(dismissable) {
    if (!dismissable_) {
        // No close button of the window manager: the sheet has its own way out.
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    }
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The layout makes the dialog the sheet's parent, so deleting the dialog deletes the sheet
    // too.
    column->addWidget(sheet_);
    setMinimumSize(sheet_->minimumSize());
    setMaximumWidth(sheet_->maximumWidth());
}

// QDialog::reject() is left out on purpose of the flow: the dialog stays open until the presenter
// drops it. Escape lands here as well, and does nothing when the sheet isn't dismissable.
void SheetDialog::reject() {
    if (dismissable_) {
        Q_EMIT dismissRequested();
    }
}

void SheetDialog::closeEvent(QCloseEvent* event) {
    // The dialog goes when the model's flag goes; a close only asks for that.
    event->ignore();
    reject();
}

void SheetDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    fitHeight();
}

bool SheetDialog::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // A child whose text now needs more lines posts this request without any change of width, so
    // resizeEvent() alone would miss it.
    if (event->type() == QEvent::LayoutRequest) {
        fitHeight();
    }
    return handled;
}

// setFixedHeight() leads back here through resizeEvent(), and the comparison ends that loop: at a
// height of 400 with 420 wanted, the first pass sets 420 and the next finds nothing to do.
void SheetDialog::fitHeight() {
    if (!sheet_->hasHeightForWidth() || layout() == nullptr) {
        return;
    }
    const int wanted = layout()->totalHeightForWidth(width());
    if (wanted > 0 && wanted != height()) {
        setFixedHeight(wanted);
    }
}

// --- SheetPresenter ---

SheetPresenter::SheetPresenter(ShareModel& model, QWidget* host)
    : QObject(host), model_(model), host_(host) {
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::conversion, this,
                    &SheetPresenter::sync);
    sync();
}

// The host owns the dialogs too and may have deleted them first; the QPointers are then null, and
// deleting null does nothing.
SheetPresenter::~SheetPresenter() {
    delete help_;
    delete preview_;
}

ConversionHelpSheet* SheetPresenter::conversionHelpSheet() const {
    return help_ ? static_cast<ConversionHelpSheet*>(help_->sheet()) : nullptr;
}

StillPicPreviewSheet* SheetPresenter::previewSheet() const {
    return preview_ ? static_cast<StillPicPreviewSheet*>(preview_->sheet()) : nullptr;
}

// The call can come from a click inside the sheet itself, so deletion waits for the event loop.
// Clearing the pointer now lets sync() open a successor in the same pass.
void SheetPresenter::dismiss(QPointer<SheetDialog>& dialog) {
    if (dialog) {
        dialog->hide();
        dialog->deleteLater();
        dialog = nullptr;
    }
}

void SheetPresenter::sync() {
    if (model_.conversionState().showHelp() && !help_) {
        auto* sheet = new ConversionHelpSheet(model_);
        help_ = new SheetDialog(sheet, false, host_);
        help_->setWindowTitle(QStringLiteral("Conversion tools"));
        help_->resize(680, help_->height());
        help_->open();
    } else if (!model_.conversionState().showHelp()) {
        dismiss(help_);
    }

    const Theme& theme = Theme::of(model_.uiTheme());
    const std::optional<StillPic>& pic = model_.conversionState().previewPic();
    // Another picture was chosen while the preview is open. The dismissal empties preview_, so the
    // next condition builds a fresh dialog for it.
    if (pic && preview_ && previewSheet()->pic() != *pic) {
        dismiss(preview_);
    }
    if (pic && !preview_) {
        auto* sheet = new StillPicPreviewSheet(
            *pic, theme, [model = &model_] { model->setPreviewPic(std::nullopt); });
        preview_ = new SheetDialog(sheet, true, host_);
        preview_->setWindowTitle(QString::fromStdString(pic->displayName));
        connect(preview_, &SheetDialog::dismissRequested, this,
                [this] { model_.setPreviewPic(std::nullopt); });
        preview_->resize(sheet->minimumSize());
        preview_->open();
    } else if (!pic) {
        dismiss(preview_);
    } else {
        previewSheet()->setTheme(theme);
    }
}

} // namespace vusk

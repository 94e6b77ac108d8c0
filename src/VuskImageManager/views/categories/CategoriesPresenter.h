#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include "views/categories/CategoriesSheet.h"

namespace vusk {

class ShareModel;

// Shows the categories sheet as a window-modal dialog over the host's window while the model's
// showCategories is true, and closes it when the flag turns false. Closing the dialog otherwise
// (Escape, the window's close button) turns the flag off. The dialog is as tall as the sheet's
// content, as the snapshot draws it, at every edit; only a sheet taller than the screen it is on
// keeps to the screen, and its list scrolls.
class CategoriesPresenter : public QObject {
    Q_OBJECT
public:
    CategoriesPresenter(ShareModel& model, QWidget* host);

    QDialog* dialog() const { return dialog_; }
    CategoriesSheet* sheet() const { return sheet_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void fit();

    ShareModel& model_;
    QWidget* host_;
    QPointer<QDialog> dialog_;
    QPointer<CategoriesSheet> sheet_;
};

} // namespace vusk

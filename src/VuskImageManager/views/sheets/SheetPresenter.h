#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

namespace vusk {

class ShareModel;
class ConversionHelpSheet;
class StillPicPreviewSheet;

// A window-modal dialog that holds one sheet. Its height follows its width when the sheet's text
// wraps. Whether the window's own close (and Escape) may dismiss it is the sheet's rule: the
// picture preview goes that way too, the conversion tools only through their Done button.
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    SheetDialog(QWidget* sheet, bool dismissable, QWidget* parent);

    QWidget* sheet() const { return sheet_; }

Q_SIGNALS:
    // The window's close or Escape asked to dismiss the sheet.
    void dismissRequested();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void fitHeight();

    QWidget* sheet_;
    bool dismissable_;
};

// Shows the main window's sheets while the model asks for them: the conversion tools while the
// converters' showHelp() is true, the picture preview while their previewPic() is set. The
// sheets go when the model's flag goes, whoever cleared it.
class SheetPresenter : public QObject {
    Q_OBJECT
public:
    SheetPresenter(ShareModel& model, QWidget* host);
    ~SheetPresenter() override;

    SheetDialog* conversionHelp() const { return help_; }
    SheetDialog* preview() const { return preview_; }
    ConversionHelpSheet* conversionHelpSheet() const;
    StillPicPreviewSheet* previewSheet() const;

private:
    void sync();
    void dismiss(QPointer<SheetDialog>& dialog);

    ShareModel& model_;
    QWidget* host_;
    QPointer<SheetDialog> help_;
    QPointer<SheetDialog> preview_;
};

} // namespace vusk

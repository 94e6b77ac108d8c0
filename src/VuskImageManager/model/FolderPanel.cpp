/*
 * Builds a folder chooser from Qt's file dialog and fits a message into its layout.
 * pickLibraryFolder() runs the library's version of it and turns the answer into a path. The two
 * make functions return a dialog owned by its Qt parent; without a parent the caller must delete
 * it.
 */
#include "model/FolderPanel.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace vusk {

namespace {

const char* const panelMessage =
    "Pick your library folder. Subfolders are included. Disk images (.po, .hdv, .2mg), audio "
    "(.mp3, .wav, .pcm, ...), pictures (.jpg, .png, .shr)";

} // namespace

QFileDialog* makeFolderDialog(const QString& accept, const QString& message,
                              const QString& messageName, QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
    // Qt's own dialog, so that the message has a place above the folder list.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, accept);
    auto* label = new QLabel(message, dialog);
    label->setObjectName(messageName);
    label->setWordWrap(true);
    // Shows a message with "<" or "&" as written instead of reading it as markup.
    label->setTextFormat(Qt::PlainText);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        // The dialog's own rows move down by one to make room for the message.
        QList<std::tuple<QLayoutItem*, int, int, int, int>> items;
        while (grid->count() > 0) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            // The position is read before takeAt(), after which the grid no longer knows the item.
            // Index 0 is the next item each time, as the later ones move up.
            grid->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
            items.append({grid->takeAt(0), row, column, rowSpan, columnSpan});
        }
        grid->addWidget(label, 0, 0, 1, grid->columnCount() > 0 ? grid->columnCount() : 1);
        // An item from row 2 goes to row 3 with its column and spans kept; addItem() gives it back
        // to the grid.
        for (const auto& [item, row, column, rowSpan, columnSpan] : items)
            grid->addItem(item, row + 1, column, rowSpan, columnSpan);
    } else if (dialog->layout()) {
        dialog->layout()->addWidget(label);
    }
    return dialog;
}

QFileDialog* makeLibraryFolderDialog(QWidget* parent) {
    return makeFolderDialog(QStringLiteral("Share This Folder"), QString::fromUtf8(panelMessage),
                            QStringLiteral("libraryFolderMessage"), parent);
}

std::optional<std::string> pickLibraryFolder(QWidget* parent) {
    // Deletes the dialog on every way out, even with a parent, from which a deleted QObject
    // removes itself.
    std::unique_ptr<QFileDialog> dialog(makeLibraryFolderDialog(parent));
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    const auto chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return chosen.front().toStdString();
}

} // namespace vusk

#pragma once

#include <optional>
#include <string>

class QFileDialog;
class QString;
class QWidget;

namespace vusk {

// A folder chooser: folders only, one at a time, its confirming button's text, and its message
// shown inside it, above the folder list, in a label of the given object name (a window title
// goes unseen without a window manager and is cut short with one).
QFileDialog* makeFolderDialog(const QString& accept, const QString& message,
                              const QString& messageName, QWidget* parent = nullptr);

// The library folder chooser: folders only, one at a time, with its button and message texts.
QFileDialog* makeLibraryFolderDialog(QWidget* parent = nullptr);

// Shows the chooser modally; the chosen folder's path, or none when it was cancelled.
std::optional<std::string> pickLibraryFolder(QWidget* parent = nullptr);

} // namespace vusk

#pragma once

#include <optional>
#include <string>

class QFileDialog;
class QWidget;

namespace vusk {

// The library folder chooser: folders only, one at a time, with its button and message texts.
QFileDialog* makeLibraryFolderDialog(QWidget* parent = nullptr);

// Shows the chooser modally; the chosen folder's path, or none when it was cancelled.
std::optional<std::string> pickLibraryFolder(QWidget* parent = nullptr);

} // namespace vusk

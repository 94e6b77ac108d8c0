#pragma once

#include <QString>

#include <filesystem>

namespace vusk {

// The desktop's file manager.
namespace FileManager {

// The file as the URI that the file manager is handed ("file:///path/with%20spaces").
QString uriOf(const std::filesystem::path& file);

// Shows the file selected in a window of its folder: the file manager's ShowItems call over
// D-Bus, else (no session bus, no file manager answering) the folder opened by the desktop.
// The file is not looked for first. Returns at once; the answer is awaited on the event loop.
void reveal(const std::filesystem::path& file);

} // namespace FileManager

} // namespace vusk

#pragma once

#include <filesystem>

namespace vusk {

// Showing a file or folder in the desktop's file manager.
namespace Reveal {

// Asks the file manager over D-Bus (org.freedesktop.FileManager1 ShowItems) to open a window on
// the item's folder with the item selected; where no file manager answers, opens the item's
// folder with the desktop's default handler. Does not test that the item exists; the path
// travels as a file URI, never through a shell.
void item(const std::filesystem::path& path);

} // namespace Reveal

} // namespace vusk

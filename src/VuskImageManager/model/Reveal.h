#pragma once

#include <filesystem>

namespace vusk {

// Shows a file or folder selected in the desktop's file manager: the FileManager1 service on
// the session bus, else the folder that holds it opened as a URL. No shell is involved; the
// path travels as a file URI. Returns at once; the answer of the bus is awaited on the event
// loop.
void revealInFileManager(const std::filesystem::path& path);

} // namespace vusk

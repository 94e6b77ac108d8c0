#pragma once

#include <string>
#include <vector>

class QApplication;

namespace vusk {

class ShareModel;

// Whether the window has somewhere to open: an X11 or Wayland session, or a platform the person
// chose themselves (QT_QPA_PLATFORM, or "-platform" on the command line).
bool desktopSessionAvailable(const std::vector<std::string>& args);

// The one line printed when there is no desktop session to open the window in.
const char* noDesktopMessage();

// The application's look before any window exists: dark, whatever the desktop prefers.
void applyDarkScheme(QApplication& app);

// What the settings files have to tell the person goes into the model's log, on the main thread.
void logSettingsNotices(ShareModel& model);

// Runs the application with its one window until the window closes; the process then ends at
// once, without tearing the model down (what must last was stored when it changed).
[[noreturn]] void runApplication(int argc, char* argv[]);

} // namespace vusk

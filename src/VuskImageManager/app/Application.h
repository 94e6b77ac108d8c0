#pragma once

class QApplication;

namespace vusk {

// The application's look before any window exists: dark, whatever the desktop prefers.
void applyDarkScheme(QApplication& app);

// Runs the application with its one window until the window closes; the process then ends at
// once, without tearing the model down (what must last was stored when it changed).
[[noreturn]] void runApplication(int argc, char* argv[]);

} // namespace vusk

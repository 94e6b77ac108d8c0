#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include "app/AppInfo.h"
#include "app/Application.h"
#include "app/JsonSettings.h"
#include "app/Snapshot.h"

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv, argv + argc);
    const auto snapshot = vusk::SnapshotOptions::parse(args);
    if (!snapshot) {
        // Checked before Qt looks for a platform: without one it aborts with a message about
        // plugins that tells a person nothing about what is missing.
        if (!vusk::desktopSessionAvailable(args)) {
            std::fprintf(stderr, "%s\n", vusk::noDesktopMessage());
            return 1;
        }
        vusk::runApplication(argc, argv);
    }

    // The snapshot mode needs no display: the platform is chosen before the application exists.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(vusk::applicationName());
    vusk::applyDarkScheme(app);
    vusk::JsonSettings::install();
    const int status = vusk::runSnapshot(*snapshot);
    vusk::JsonSettings::syncAll();
    // Conversions and mirror work that the run started are cut off, not waited for.
    std::fflush(nullptr);
    std::_Exit(status);
}

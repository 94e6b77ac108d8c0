/*
 * Starts the Qt application and runs its single window, with a check for a display beforehand. The
 * name, the dark look and the settings store are set up before the model and window are made.
 * Settings notices reach the model's log through the event loop. When that loop ends, held
 * settings are written out and the process exits without running destructors.
 */
#include "app/Application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QPalette>
#include <QPointer>
#include <QStyleFactory>

#include "app/AlertPanel.h"
#include "app/AppInfo.h"
#include "app/JsonSettings.h"
#include "app/MainWindow.h"
#include "model/ShareModel.h"

namespace vusk {

namespace {

bool environmentHolds(const char* name) {
    // A variable set to an empty string counts as unset.
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool desktopSessionAvailable(const std::vector<std::string>& args) {
    // A chosen platform is enough by itself: QT_QPA_PLATFORM=offscreen passes with DISPLAY unset.
    if (environmentHolds("QT_QPA_PLATFORM") ||
        std::find(args.begin(), args.end(), "-platform") != args.end())
        return true;
    return environmentHolds("DISPLAY") || environmentHolds("WAYLAND_DISPLAY");
}

const char* noDesktopMessage() {
    return "The window needs a desktop session (X11 or Wayland); \"--snapshot\" works without "
           "one.";
}

void applyDarkScheme(QApplication& app) {
    // Fusion draws from the palette, which native styles may partly ignore.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1e, 0x1e, 0x1e);
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor dim(0x80, 0x80, 0x80);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x6f, 0xb6));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, dim);
    // The calls above set a role for every colour group, so the disabled colours must come after
    // them.
    dark.setColor(QPalette::Disabled, QPalette::Text, dim);
    dark.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    app.setPalette(dark);
}

void logSettingsNotices(ShareModel& model) {
    JsonSettings::onNotice([guard = QPointer<ShareModel>(&model)](const std::string& line) {
        // The listener can run on the settings' writer thread with the notices' lock held;
        // queueing moves the work to the main thread, where the guard is checked before use.
        QMetaObject::invokeMethod(
            qApp,
            [guard, line] {
                if (guard)
                    guard->appendLog(line);
            },
            Qt::QueuedConnection);
    });
}

void runApplication(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(applicationName());
    applyDarkScheme(app);
    JsonSettings::install();

    // Made for the whole run and never torn down: the process ends when the window closes.
    ShareModel::Environment environment;
    environment.confirm = [](const ModelAlert& alert, std::function<void(bool)> answered) {
        showAlert(alert, std::move(answered));
    };
    auto* model = new ShareModel(std::move(environment));
    logSettingsNotices(*model);
    auto* window = new MainWindow(*model);
    window->show();
    window->raise();
    window->activateWindow();
    const int status = QApplication::exec();
    // Changes are written by a background thread, so leaving before this returns could lose the
    // latest ones.
    JsonSettings::syncAll();
    // _Exit does not flush the C streams.
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace vusk

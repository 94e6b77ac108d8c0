#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <filesystem>

namespace vusk::testing {

// The environment the built application runs in under test: the caller's search path, sanitizer
// options and locale, and a home, configuration, cache and runtime folder of its own under root,
// so that a run never reads or writes the person's settings.
inline QProcessEnvironment appEnvironment(const std::filesystem::path& root) {
    QProcessEnvironment environment;
    const auto keep = QProcessEnvironment::systemEnvironment();
    for (const auto* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LANG", "LC_ALL"})
        if (keep.contains(QString::fromLatin1(name)))
            environment.insert(QString::fromLatin1(name), keep.value(QString::fromLatin1(name)));
    const auto at = QString::fromStdString(root.string());
    environment.insert("HOME", at + "/home");
    environment.insert("XDG_CONFIG_HOME", at + "/home/.config");
    environment.insert("XDG_CACHE_HOME", at + "/home/.cache");
    environment.insert("XDG_RUNTIME_DIR", at + "/runtime");
    // No session bus runs here. Without an address, the bus library tries to launch one through
    // the X display when the window's accessibility asks for it, and that attempt can hang the
    // start; an address where nothing listens fails at once, as a desktop without a bus would.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + at + "/runtime/no-session-bus");
    return environment;
}

} // namespace vusk::testing

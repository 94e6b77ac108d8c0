/*
 * Shows a file in the desktop's file manager over the session bus. reveal() sends the call and
 * returns; the answer comes later on the event loop, and an error there leads to openFolder(), as
 * a missing bus does at once.
 */
#include "model/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

namespace vusk::FileManager {

namespace {

void openFolder(const std::filesystem::path& file) {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

} // namespace

QString uriOf(const std::filesystem::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
}

void reveal(const std::filesystem::path& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems also takes a start-up id; it is left empty but must be sent to match the method's
    // signature.
    call << QStringList{uriOf(file)} << QString();
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    // The path is captured by value, since reveal() has returned by the time the answer or the
    // 5000 ms timeout arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, file](QDBusPendingCallWatcher*) {
                         if (watcher->isError())
                             openFolder(file);
                         watcher->deleteLater();
                     });
}

} // namespace vusk::FileManager

#include "model/Reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

namespace vusk::Reveal {

namespace {

// Long enough for a file manager that D-Bus starts on demand to answer.
constexpr int showItemsTimeout = 5000;

QUrl fileURL(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

} // namespace

void item(const std::filesystem::path& given) {
    std::filesystem::path path = given.lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{fileURL(path).toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, showItemsTimeout);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
    }
    // Without a file manager on the bus the folder itself opens; nothing is selected in it.
    QDesktopServices::openUrl(fileURL(path.parent_path()));
}

} // namespace vusk::Reveal

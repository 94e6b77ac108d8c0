#pragma once

#include "model/SettingsStore.h"
#include "model/ShareModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vusk::viewtest {

// A view model on a settings store of its own, with no converter search and a fixed host name,
// so that views are tested against the real model without touching the person's settings.
struct ModelFixture {
    SettingsStore settings = SettingsStore::inMemory();
    // The converter search may run on a worker thread.
    std::atomic<int> probes = 0;
    // The folder chooser's answer; the model's own panel when empty.
    std::function<std::optional<std::string>()> pickFolder;
    // Runs on the scan's worker thread before each walk; none when empty.
    std::function<void(const std::string&)> beforeScan;
    std::unique_ptr<ShareModel> model;

    void make() {
        ShareModel::Environment env;
        env.settings = settings;
        env.probeTools = [this] {
            ++probes;
            return ConversionTools::Status{};
        };
        env.hostName = [] {
            return std::string("viewtest");
        };
        env.pickFolder = pickFolder;
        env.beforeScan = beforeScan;
        model = std::make_unique<ShareModel>(std::move(env));
        // The launch's search runs on a worker thread; the tests count the searches after it.
        EXPECT_TRUE(QTest::qWaitFor([this] { return model->conversionState().probed(); }, 20000));
    }

    std::optional<nlohmann::json> stored(const std::string& key) const {
        return settings.value(key);
    }

    // Waits until no rescan runs or waits.
    bool settle() {
        return QTest::qWaitFor([this] { return !model->scanning(); }, 20000);
    }
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A TCP listener on every IPv4 address, on a port the system picks, held until destroyed.
struct PortHolder {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;

    PortHolder() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof addr;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            port = ntohs(addr.sin_port);
        }
    }
    ~PortHolder() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
};

// A TCP port that nothing listens on now.
inline std::uint16_t freePort() {
    return PortHolder().port;
}

// curl's answer body for a URL, with extra arguments before the URL.
inline QByteArray curl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-f")} + args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return {};
    }
    return p.readAllStandardOutput();
}

inline void sendMouse(QWidget* w, QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
    const QPointF local = w->mapFromGlobal(global);
    QMouseEvent e(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Presses on a widget's centre, moves by the offset in steps of the screen and releases: the
// positions are the screen's, as the widget may move while it is dragged.
inline void drag(QWidget* w, QPointF by) {
    const QPointF start = w->mapToGlobal(QRectF(w->rect()).center());
    sendMouse(w, QEvent::MouseButtonPress, start, Qt::LeftButton);
    constexpr int steps = 4;
    for (int i = 1; i <= steps; ++i) {
        sendMouse(w, QEvent::MouseMove, start + by * i / steps, Qt::LeftButton);
    }
    sendMouse(w, QEvent::MouseButtonRelease, start + by, Qt::NoButton);
}

inline void doubleClick(QWidget* w) {
    const QPointF at = w->mapToGlobal(QRectF(w->rect()).center());
    sendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
    sendMouse(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// The view's QTimer objects that run now.
inline int runningTimers(const QObject& root) {
    int n = 0;
    for (const QTimer* t : root.findChildren<QTimer*>()) {
        n += t->isActive() ? 1 : 0;
    }
    return n;
}

} // namespace vusk::viewtest

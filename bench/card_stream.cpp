// The window following a card at work: the real main window shown (offscreen unless a display is
// set), the model sharing a library on loopback, and from another thread a stream of card
// requests on one kept-alive connection: 512-byte range GETs of one image, every tenth on a random
// image (so that many activity keys exist), every fiftieth a 512-byte block write. Measured:
// the main thread's CPU time per request (CLOCK_THREAD_CPUTIME_ID of the main thread, from the
// first request until the window is idle again) and the time from the last reply until the main
// thread is idle (the model shows the last report and the event loop has nothing left to do).
// The same stream runs twice more in the same process as baselines: with the window hidden (the
// model and its views without painting) and with no window at all (the model alone).
//
//     card_stream [REQUESTS [IMAGES]]
//
// Targets: at most 0.05 ms of main-thread CPU per request with the window shown, and idle within
// 0.25 s of the last reply; the counters, lights and log exact.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "ShareClient.h"
#include "WindowBench.h"
#include "app/MainWindow.h"
#include "model/ShareModel.h"
#include "views/ContentView.h"
#include "views/status/StatusStrip.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double CpuTarget = 0.05;
constexpr double IdleTarget = 250;

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A port that was free a moment ago.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string pathOf(int image) {
    return "/Folder%20" + std::to_string(image / 20) + "/Disk%20" + std::to_string(image) + ".po";
}

struct Stream {
    std::uint64_t requests = 0;
    std::uint64_t bytes = 0; // file bytes the share sends
    Clock::time_point lastReply;
    int failures = 0;
};

// The card: one kept-alive connection, each request sent once the last reply is in.
Stream runCard(std::uint16_t port, int requests, int images, unsigned seed) {
    Stream out;
    try {
        vusk::testing::Client client(port);
        std::mt19937 random(seed);
        const std::string block(512, '\x5a');
        for (int i = 0; i < requests; ++i) {
            std::string request;
            const bool write = i % 50 == 49;
            if (write) {
                const int offset = 512 * static_cast<int>(random() % 200);
                request = vusk::testing::put(pathOf(1), block,
                                             "bytes " + std::to_string(offset) + "-" +
                                                 std::to_string(offset + 511) + "/" +
                                                 std::to_string(windowbench::ImageSize));
            } else {
                const int image = i % 10 == 9 ? static_cast<int>(random() % images) : 0;
                const int offset = 512 * static_cast<int>(random() % 200);
                request = vusk::testing::get(pathOf(image),
                                             "Range: bytes=" + std::to_string(offset) + "-" +
                                                 std::to_string(offset + 511) + "\r\n");
            }
            client.send(request);
            const auto reply = client.reply();
            if (reply.code != (write ? 200 : 206))
                ++out.failures;
            if (!write)
                out.bytes += reply.body.size();
            ++out.requests;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "card: %s\n", error.what());
        ++out.failures;
    }
    out.lastReply = Clock::now();
    return out;
}

struct Figures {
    double cpuPerRequest = 0;
    double idleAfterMs = 0;
    double wallMs = 0;
    bool exact = false;
};

// Runs one stream while the main thread serves its event loop; ends once the model shows the
// stream's last report and the event loop has run dry.
Figures measure(vusk::ShareModel& model, const vusk::StatusStrip* strip, int requests, int images,
                unsigned seed) {
    // Nothing of an earlier step left over: the hops of its reports, and what they queued.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const std::uint64_t requestsBefore = model.share().requests();
    const std::uint64_t bytesBefore = model.share().bytesServed();

    const double cpuStart = threadCpuMs();
    const auto start = Clock::now();
    std::atomic<bool> done = false;
    Stream stream;
    std::thread card([&] {
        stream = runCard(model.port(), requests, images, seed);
        done = true;
        // Wakes the main thread's event loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    card.join();
    // Idle: the last report is shown and a pass of the event loop finds nothing to do.
    const auto shown = [&] {
        return model.share().requests() == requestsBefore + stream.requests;
    };
    // A 1 ms timer looks, so that the wait itself costs the main thread next to nothing.
    if (!shown()) {
        QEventLoop loop;
        QTimer look;
        look.setTimerType(Qt::PreciseTimer);
        look.setInterval(1);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (shown())
                loop.quit();
        });
        look.start();
        loop.exec();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const Clock::time_point idleAt = Clock::now();
    const double cpu = threadCpuMs() - cpuStart;

    Figures f;
    f.cpuPerRequest = cpu / static_cast<double>(std::max<std::uint64_t>(1, stream.requests));
    f.idleAfterMs =
        std::max(0.0, std::chrono::duration<double, std::milli>(idleAt - stream.lastReply).count());
    f.wallMs = std::chrono::duration<double, std::milli>(idleAt - start).count();
    f.exact = stream.failures == 0 &&
              model.share().requests() == requestsBefore + stream.requests &&
              model.share().bytesServed() == bytesBefore + stream.bytes;
    if (strip) {
        bool counted = false;
        for (const auto& item : strip->items())
            counted = counted || item.text == QStringLiteral("req ") +
                                                  QString::number(model.share().requests());
        f.exact = f.exact && counted;
    }
    return f;
}

void print(const char* what, const Figures& f, int requests) {
    std::printf("%-34s %7.4f ms main-thread CPU per request, idle %6.1f ms after the last reply, "
                "%d requests in %.0f ms, exact: %s\n",
                what, f.cpuPerRequest, f.idleAfterMs, requests, f.wallMs, f.exact ? "yes" : "NO");
}

} // namespace

int main(int argc, char* argv[]) {
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
    const int images = argc > 2 ? std::max(2, std::atoi(argv[2])) : 200;

    const fs::path root = windowbench::makeRunFolder("card");
    const fs::path library = root / "Library";
    for (int i = 0; i < images; ++i) {
        const fs::path folder = library / ("Folder " + std::to_string(i / 20));
        fs::create_directories(folder);
        windowbench::makeImage(folder / ("Disk " + std::to_string(i) + ".po"));
    }

    QApplication app(argc, argv);
    std::printf("platform: %s; library: %d disk images; %d requests per stream\n",
                qPrintable(QGuiApplication::platformName()), images, requests);

    vusk::ShareModel::Environment env;
    env.settings = vusk::SettingsStore::inMemory();
    env.probeTools = [] {
        return vusk::ConversionTools::Status{};
    };
    env.hostName = [] {
        return std::string("bench");
    };
    auto model = std::make_unique<vusk::ShareModel>(std::move(env));
    model->setAdvertise(false);
    model->setPort(freePort());
    model->useFolder(library.string());
    auto window = std::make_unique<vusk::MainWindow>(*model);
    window->resize(1400, 900);
    window->show();
    while (model->scanning() || !window->isVisible())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    model->start();
    while (!model->share().sharing() || model->scanning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // A short stream first, so that the first figures do not pay for caches warming up.
    measure(*model, nullptr, std::min(requests, 200), images, 1);

    const auto* strip = window->content()->statusStrip();
    const Figures shown = measure(*model, strip, requests, images, 2);
    window->hide();
    const Figures hidden = measure(*model, nullptr, requests, images, 2);
    window.reset();
    const Figures alone = measure(*model, nullptr, requests, images, 2);

    print("window shown:", shown, requests);
    print("baseline, window hidden:", hidden, requests);
    print("baseline, model alone (no window):", alone, requests);
    std::printf("targets: at most %.2f ms per request, idle within %.0f ms: %s\n", CpuTarget,
                IdleTarget,
                shown.cpuPerRequest <= CpuTarget && shown.idleAfterMs <= IdleTarget && shown.exact
                    ? "met"
                    : "NOT met");

    model->stop();
    while (model->scanning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    model.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}

// The application with a library of 50,000 disk images (sparse files, so that the library costs
// little disk): the time from launch to the first painted window, the longest stall of the main
// thread while a rescan runs and while sharing starts, and the resident memory. Runs offscreen
// unless a display is set; its settings and caches live in a temporary folder.
//
//     app_responsiveness [IMAGES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include "app/JsonSettings.h"
#include "app/MainWindow.h"
#include "model/ShareModel.h"
#include "views/ContentView.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ImagesPerFolder = 200;
constexpr off_t ImageSize = 140 * 1024;
constexpr int StallTarget = 100;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void makeLibrary(const fs::path& root, int images) {
    for (int i = 0; i < images; ++i) {
        const fs::path folder = root / ("Folder " + std::to_string(i / ImagesPerFolder));
        if (i % ImagesPerFolder == 0)
            fs::create_directories(folder);
        const fs::path file = folder / ("Disk " + std::to_string(i) + ".po");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const char boot = 0x01;
        if (fd < 0 || ::write(fd, &boot, 1) != 1 || ::ftruncate(fd, ImageSize) != 0) {
            std::perror("writing the library");
            std::exit(1);
        }
        ::close(fd);
    }
}

long residentKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The longest gap between two turns of the main thread's event loop while the condition
// holds; a 1 ms timer marks every turn.
double longestStallWhile(const std::function<bool()>& busy) {
    QElapsedTimer since;
    since.start();
    double longest = 0;
    qint64 last = 0;
    QTimer marker;
    marker.setTimerType(Qt::PreciseTimer);
    marker.setInterval(1);
    QObject::connect(&marker, &QTimer::timeout, [&] {
        const qint64 now = since.nsecsElapsed();
        longest = std::max(longest, (now - last) / 1e6);
        last = now;
    });
    marker.start();
    last = since.nsecsElapsed();
    while (busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    longest = std::max(longest, (since.nsecsElapsed() - last) / 1e6);
    return longest;
}

// Notes the first paint of the window's content.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char* argv[]) {
    const int images = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;

    const fs::path root =
        fs::temp_directory_path() / ("vusk-bench-app-" + std::to_string(getpid()));
    const fs::path library = root / "Library";
    fs::create_directories(root / "config");
    fs::create_directories(root / "cache");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    std::printf("library: %d disk images in %d folders (made before the launch is timed)\n", images,
                (images + ImagesPerFolder - 1) / ImagesPerFolder);
    makeLibrary(library, images);
    const auto start = Clock::now();

    QApplication app(argc, argv);
    vusk::JsonSettings::install();
    vusk::SettingsStore::standard().setValue("folder", library.string());
    const double appMade = millisSince(start);

    auto* model = new vusk::ShareModel();
    const double modelMade = millisSince(start);
    auto* window = new vusk::MainWindow(*model);
    const double windowMade = millisSince(start);
    FirstPaint firstPaint;
    window->content()->installEventFilter(&firstPaint);
    window->show();
    while (!firstPaint.painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("launch to first painted window: %.0f ms (application %.0f ms, model %.0f ms, "
                "window %.0f ms, first paint %.0f ms)\n",
                millisSince(start), appMade, modelMade - appMade, windowMade - modelMade,
                millisSince(start) - windowMade);

    const auto scanStart = Clock::now();
    const double startUpStall = longestStallWhile([&] { return model->scanning(); });
    std::printf("start-up rescan listed %zu images %.0f ms after the first paint; longest "
                "main-thread stall meanwhile: %.1f ms\n",
                model->images().size(), millisSince(scanStart), startUpStall);

    model->rescan();
    const auto rescanStart = Clock::now();
    const double rescanStall = longestStallWhile([&] { return model->scanning(); });
    std::printf("rescan took %.0f ms; longest main-thread stall while it ran: %.1f ms (target "
                "under %d ms)\n",
                millisSince(rescanStart), rescanStall, StallTarget);

    model->setPort(0);
    model->start();
    const auto shareStart = Clock::now();
    const double startStall =
        longestStallWhile([&] { return !model->sharing() && !model->lastError(); });
    const double settleStall = longestStallWhile([&] { return model->scanning(); });
    std::printf("sharing started in %.0f ms; longest main-thread stall meanwhile: %.1f ms\n",
                millisSince(shareStart), std::max(startStall, settleStall));

    std::printf("resident memory: %.1f MB\n", residentKB() / 1024.0);

    // The launch waits for this search (python3 candidates started one after the other), and
    // at launch it runs twice: once as the picture converter is made, once in its refresh.
    const auto probeStart = Clock::now();
    model->probeConversionTools();
    std::printf("one search for the converters: %.0f ms\n", millisSince(probeStart));

    model->stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    std::fflush(nullptr);
    std::_Exit(rescanStall < StallTarget ? 0 : 1);
}

// The application with a library of 50,000 disk images (sparse files, so that the library costs
// little disk): the time from launch to the first painted window, the longest stall of the main
// thread while a rescan runs, while sharing starts, at a look switch, at header sort clicks, at the
// opening of the categories sheet and at its Done, at a switch to another library of the same
// size and back (as the model is asked, and through the folder chooser while the share runs), and
// while a burst of files is copied into the shared library; and the resident memory. Runs offscreen
// unless a display is set; its settings and caches live in a temporary folder.
//
//     app_responsiveness [IMAGES [BURST_FILES [BURST_SECONDS]]]
//
// Each stall is printed beside the figure the same step had before it was taken off the main
// thread (measured with this program on the same machine, Release, 50,000 images).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include "WindowBench.h"
#include "app/JsonSettings.h"
#include "app/MainWindow.h"
#include "model/ShareModel.h"
#include "views/ContentView.h"
#include "views/categories/CategoriesSheet.h"
#include "views/style/A2Button.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ImagesPerFolder = 200;
constexpr int StallTarget = 100;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void makeLibrary(const fs::path& root, int images) {
    for (int i = 0; i < images; ++i) {
        const fs::path folder = root / ("Folder " + std::to_string(i / ImagesPerFolder));
        if (i % ImagesPerFolder == 0)
            fs::create_directories(folder);
        windowbench::makeImage(folder / ("Disk " + std::to_string(i) + ".po"));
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

// The longest main-thread stall from a step (run from the event loop, as a click's handler is)
// until the model is idle and the window painted afterwards, plus a quiet spell for work that
// follows later.
double stallOfStep(vusk::ShareModel& model, windowbench::FirstPaint& paint,
                   const std::function<void()>& step, const std::function<bool()>& more = nullptr) {
    bool stepped = false;
    QTimer::singleShot(0, [&] {
        paint.painted = false;
        step();
        stepped = true;
    });
    std::optional<Clock::time_point> settled;
    return longestStallWhile([&] {
        const bool busy = !stepped || !paint.painted || model.scanning() || (more && more());
        if (busy) {
            settled.reset();
            return true;
        }
        if (!settled)
            settled = Clock::now();
        return millisSince(*settled) < 300;
    });
}

void printStall(const char* what, double ms, const char* before) {
    std::printf("%-56s %7.1f ms  (before: %s; target under 50 ms)\n", what, ms, before);
}

} // namespace

int main(int argc, char* argv[]) {
    const int images = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;

    const fs::path root = windowbench::makeRunFolder("app");
    const fs::path library = root / "Library";

    std::printf("library: %d disk images in %d folders (made before the launch is timed)\n", images,
                (images + ImagesPerFolder - 1) / ImagesPerFolder);
    makeLibrary(library, images);
    const auto start = Clock::now();

    QApplication app(argc, argv);
    vusk::JsonSettings::install();
    vusk::SettingsStore::standard().setValue("folder", library.string());
    const double appMade = millisSince(start);

    // The folder chooser answers with the library the step below names, as the person would.
    std::string chosenFolder;
    vusk::ShareModel::Environment environment;
    environment.pickFolder = [&chosenFolder]() -> std::optional<std::string> {
        return chosenFolder;
    };
    auto* model = new vusk::ShareModel(std::move(environment));
    const double modelMade = millisSince(start);
    auto* window = new vusk::MainWindow(*model);
    const double windowMade = millisSince(start);
    windowbench::FirstPaint firstPaint;
    window->content()->installEventFilter(&firstPaint);
    window->show();
    // From the map on, the window must answer as it does later: the longest gap of the event
    // loop over the first second after it, the first paint included.
    const auto shownAt = Clock::now();
    std::optional<Clock::time_point> paintedAt;
    const double mapStall = longestStallWhile([&] {
        if (firstPaint.painted && !paintedAt)
            paintedAt = Clock::now();
        return !paintedAt || millisSince(shownAt) < 1000;
    });
    const double launched = std::chrono::duration<double, std::milli>(*paintedAt - start).count();
    std::printf("launch to first painted window: %.0f ms (application %.0f ms, model %.0f ms, "
                "window %.0f ms, first paint %.0f ms)\n",
                launched, appMade, modelMade - appMade, windowMade - modelMade,
                launched - windowMade);
    printStall("the first second after the window is shown", mapStall, "56-235 ms");
    while (!model->conversionState().probed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("the converter search came in %.0f ms after the first paint\n",
                millisSince(*paintedAt));

    const auto scanStart = Clock::now();
    const double startUpStall = longestStallWhile([&] { return model->scanning(); });
    std::printf("start-up rescan listed %zu images %.0f ms after the first paint; longest "
                "main-thread stall meanwhile: %.1f ms\n",
                model->library().images().size(), millisSince(scanStart), startUpStall);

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
        longestStallWhile([&] { return !model->share().sharing() && !model->share().lastError(); });
    const double settleStall = longestStallWhile([&] { return model->scanning(); });
    std::printf("sharing started in %.0f ms; longest main-thread stall meanwhile: %.1f ms\n",
                millisSince(shareStart), std::max(startStall, settleStall));

    std::printf("resident memory: %.1f MB\n", residentKB() / 1024.0);

    // This machine's own noise, to read the stalls below against: the longest gap of the
    // event loop over a second in which nothing is asked of it.
    const auto idleStart = Clock::now();
    const double idleStall = longestStallWhile([&] { return millisSince(idleStart) < 1000; });
    std::printf("idle event loop for 1 s, longest gap (the machine's noise): %.1f ms\n", idleStall);

    // A setting changed as the window changes one (held, written behind by the store's thread)
    // beside the same change written straight to the file and synced, as every change was.
    {
        auto store = vusk::SettingsStore::standard();
        const auto file = vusk::JsonSettings::open();
        double behind = 0;
        double straight = 0;
        for (int i = 0; i < 20; ++i) {
            auto begin = Clock::now();
            store.setValue("benchWidth", 200 + i);
            behind = std::max(behind, millisSince(begin));
            store.sync();
            begin = Clock::now();
            file->setValue(QStringLiteral("benchHeight"), 200 + i);
            file->sync();
            straight = std::max(straight, millisSince(begin));
        }
        std::printf("a setting changed, longest of 20 on the main thread: %.2f ms (written "
                    "straight to the file in this run: %.1f ms)\n",
                    behind, straight);
    }

    // The other look measures every text of the table in its own fonts.
    using vusk::UITheme;
    const UITheme first = model->uiTheme();
    const UITheme other = first == UITheme::gs ? UITheme::eightBit : UITheme::gs;
    printStall("look switch, first time in the other look",
               stallOfStep(*model, firstPaint, [&] { model->setUiTheme(other); }),
               "338 ms fit alone");
    printStall("look switch back",
               stallOfStep(*model, firstPaint, [&] { model->setUiTheme(first); }), "-");

    using Key = vusk::TableState::SortKey;
    double sortStall = 0;
    for (const Key key : {Key::name, Key::folder, Key::volume, Key::created, Key::modified,
                          Key::size, Key::blocks, Key::boot, Key::type}) {
        sortStall =
            std::max(sortStall, stallOfStep(*model, firstPaint, [&] { model->setSort(key); }));
        sortStall =
            std::max(sortStall, stallOfStep(*model, firstPaint, [&] { model->setSort(key); }));
    }
    printStall("header sort clicks, every order both ways (longest)", sortStall, "135 ms");

    // The categories sheet over the window, opened as the menu opens it and closed with Done:
    // a row per top-level folder (250 at 50,000 images), each with its counts.
    vusk::CategoriesSheet* sheet = nullptr;
    printStall("categories sheet opened",
               stallOfStep(
                   *model, firstPaint, [&] { model->setShowCategories(true); },
                   [&] {
                       sheet = window->findChild<vusk::CategoriesSheet*>();
                       return sheet == nullptr || !sheet->isVisible();
                   }),
               "293-434 ms from outside");
    std::printf("  the sheet shows %zu categories\n", sheet != nullptr ? sheet->rowCount() : 0);
    printStall("categories sheet closed with Done",
               stallOfStep(
                   *model, firstPaint,
                   [&] {
                       if (sheet != nullptr)
                           sheet->doneButton()->click();
                   },
                   [&] { return window->findChild<vusk::CategoriesSheet*>() != nullptr; }),
               "293-434 ms from outside");

    // Another library of the same size, and back: the share stops and starts again with each.
    const fs::path second = root / "Second";
    makeLibrary(second, images);
    const auto switched = [&] {
        return !model->share().sharing() && !model->share().lastError();
    };
    printStall("library switch to another library",
               stallOfStep(
                   *model, firstPaint, [&] { model->useFolder(second.string()); }, switched),
               "233 ms at 20,000");
    printStall("library switch back",
               stallOfStep(
                   *model, firstPaint, [&] { model->useFolder(library.string()); }, switched),
               "-");

    // The same switches as the window makes them, through the folder chooser's answer, while the
    // share runs: the server and the watcher stop, the categories and the mirror of the other
    // library load, and a new server starts.
    const auto chooseWhileSharing = [&](const fs::path& folder) {
        if (!model->share().sharing())
            std::printf("  (the share was not running before this switch)\n");
        chosenFolder = folder.string();
        return stallOfStep(
            *model, firstPaint, [&] { model->chooseFolder(); }, switched);
    };
    printStall("library switch through the folder chooser while sharing",
               chooseWhileSharing(second), "31-35 ms; 55-84 ms from outside");
    printStall("library switch back the same way", chooseWhileSharing(library),
               "31-35 ms; 55-84 ms from outside");
    std::printf("  sharing after the switches: %s\n", model->share().sharing() ? "yes" : "no");

    // Files copied into the shared library by another program, evenly over the time given; the
    // folder watcher rescans as they come.
    const int burstFiles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3000;
    const double burstSeconds = argc > 3 ? std::max(0.1, std::atof(argv[3])) : 10.0;
    std::atomic<bool> copying{true};
    std::thread copier([&] {
        const fs::path into = library / "Copied";
        fs::create_directories(into);
        const auto begin = Clock::now();
        for (int i = 0; i < burstFiles; ++i) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(static_cast<long long>(
                                                      burstSeconds * 1e6 * i / burstFiles)));
            windowbench::makeImage(into / ("Copy " + std::to_string(i) + ".po"));
        }
        copying = false;
    });
    const auto burstStart = Clock::now();
    const double burstStall = stallOfStep(
        *model, firstPaint, [] {}, [&] { return copying.load(); });
    copier.join();
    std::printf("%d files copied in over %.0f s: %zu images listed %.0f ms after the start\n",
                burstFiles, burstSeconds, model->library().images().size(),
                millisSince(burstStart));
    printStall("copy burst into the shared library (longest)", burstStall,
               "344 ms, 3,000 files over 31 s");

    // The launch waits for this search (python3 candidates started one after the other), and
    // at launch it runs twice: once as the picture converter is made, once in its refresh.
    const auto probeStart = Clock::now();
    bool probed = false;
    model->probeConversionToolsThen([&] { probed = true; });
    while (!probed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("one search for the converters: %.0f ms\n", millisSince(probeStart));

    model->stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    std::fflush(nullptr);
    std::_Exit(rescanStall < StallTarget ? 0 : 1);
}

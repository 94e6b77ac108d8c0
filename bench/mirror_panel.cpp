// The mirror's panel with a catalog of 30,000 titles served by the fake catalog site on
// loopback: the longest stall of the main thread while the window stays open during the whole
// download, its longest stall at a refresh with a new revision (the sidebar's mirror rows and
// the panel's list rebuilt) and at each selection until its list is published (built once per
// revision of the mirror's state, a long one on a worker thread), each beside the figure before
// the lists were built off the main thread, and one paint of the list while it scrolls.
// Runs offscreen unless a display is set. Beside each wall-clock figure of the main thread, its
// own CPU time: on a machine busy with other work the wall clock also counts the waits for a
// core.
//
//     mirror_panel [TITLES]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "FakeCatalogSite.h"
#include "TempFolder.h"
#include "WindowBench.h"
#include "model/SettingsStore.h"
#include "model/ShareModel.h"
#include "views/ContentView.h"
#include "views/mirror/LocalList.h"
#include "views/mirror/LocalPanel.h"

namespace {

using Clock = std::chrono::steady_clock;
using Sel = vusk::MirrorState::Sel;
using Kind = Sel::Kind;

constexpr double RowsTarget = 50;
constexpr double PaintTarget = 16;
constexpr double StallTarget = 50;
constexpr std::size_t ImageSize = 512;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CPU time of the calling thread.
double threadMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The main thread's longest stall from a step, run as a click's handler runs, until done()
// holds: the step itself and every gap between two turns of the event loop after it, each in
// wall-clock and CPU time, and the time until done() held.
struct Stall {
    double longest = 0;
    double longestCpu = 0;
    double until = 0;
};

Stall stallOf(const std::function<void()>& step, const std::function<bool()>& done) {
    Stall stall;
    const auto start = Clock::now();
    const double startCpu = threadMillis();
    step();
    stall.longest = millisSince(start);
    stall.longestCpu = threadMillis() - startCpu;
    auto last = Clock::now();
    double lastCpu = threadMillis();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        stall.longest = std::max(stall.longest, millisSince(last));
        stall.longestCpu = std::max(stall.longestCpu, threadMillis() - lastCpu);
        last = Clock::now();
        lastCpu = threadMillis();
    });
    probe.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    stall.longest = std::max(stall.longest, millisSince(last));
    stall.longestCpu = std::max(stall.longestCpu, threadMillis() - lastCpu);
    stall.until = millisSince(start);
    return stall;
}

void publish(const vusk::testing::FakeCatalogSite& site, int titles) {
    static const char* cats[] = {"G", "C", "E", "T", "S", "D"};
    nlohmann::json volumes = nlohmann::json::array();
    for (int i = 0; i < titles; ++i) {
        const std::string file = "disk" + std::to_string(i) + ".po";
        site.put(file, std::string(ImageSize, static_cast<char>('a' + i % 26)));
        nlohmann::json v = {{"name", "Title " + std::to_string(100000 + i)},
                            {"url", site.url("files", file)},
                            {"bytes", ImageSize},
                            {"blocks", 1},
                            {"cat", cats[i % 6]}};
        if (i % 3 == 0)
            v["host"] = "8";
        if (i % 4 == 0)
            v["boot"] = true;
        if (i % 50 == 0)
            v["featured"] = i;
        volumes.push_back(v);
    }
    site.put("catalog.json",
             nlohmann::json{{"volumes", volumes}, {"mirror", nlohmann::json::object()}}.dump());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int titles = argc > 1 ? std::atoi(argv[1]) : 30000;

    vusk::testing::FakeCatalogSite site;
    vusk::testing::TempFolder temp;
    std::printf("serving %d titles...\n", titles);
    publish(site, titles);

    const auto library = temp.path() / "Library";
    const auto mirror = temp.path() / "Mirror";
    std::filesystem::create_directories(library);
    auto store = vusk::SettingsStore::inMemory();
    store.setValue("folder", library.string());
    store.setValue("zum.localdir." + library.string(), mirror.string());
    vusk::ShareModel::Environment environment;
    environment.settings = store;
    environment.probeTools = [] {
        return vusk::ConversionTools::Status{};
    };
    environment.localHooks.catalogURL = site.url("files", "catalog.json");
    environment.localHooks.reveal = [](const std::filesystem::path&) {
    };
    vusk::ShareModel model(std::move(environment));
    model.selectLocal(Sel::of(Kind::all));

    vusk::ContentView view(model, false);
    view.resize(1240, 800);
    view.show();
    // The download starts once the window has painted: the first frame's own cost is measured by
    // app_responsiveness, and is not the download's.
    windowbench::FirstPaint firstPaint;
    view.installEventFilter(&firstPaint);
    while (!firstPaint.painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    view.removeEventFilter(&firstPaint);

    // The main thread's longest gap between two ticks of a 1 ms timer while the download runs.
    double longest = 0;
    double longestCpu = 0;
    auto last = Clock::now();
    double lastCpu = threadMillis();
    const auto started = Clock::now();
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double cpu = threadMillis();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        if (gap > StallTarget && std::getenv("MIRROR_PANEL_TRACE"))
            std::printf("  stall %.0f ms (%.0f ms CPU) at %.1f s: %s\n", gap, cpu - lastCpu,
                        std::chrono::duration<double>(now - started).count(),
                        model.mirror().jobLine().c_str());
        longest = std::max(longest, gap);
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    model.mirror().local()->start("download", vusk::LocalCatalog::Reset::none(), true);
    model.refreshLocal();
    last = Clock::now();
    lastCpu = threadMillis();
    probe.start();
    // The mirror's own busy() takes its lock: it is asked from a thread of its own, so that the
    // figure is the window's alone and not the waits of this loop.
    std::atomic<bool> mirrorBusy{true};
    std::thread watcher([&] {
        while (model.mirror().local()->busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mirrorBusy = false;
    });
    while (mirrorBusy || model.mirror().busy())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    watcher.join();
    probe.stop();
    const double downloadSeconds = millisSince(started) / 1000;
    std::printf("download of %lld images: %.1f s\n",
                static_cast<long long>(model.mirror().counts().images), downloadSeconds);
    std::printf("longest main-thread stall during the download: %.1f ms (target < %.0f ms)\n",
                longest, StallTarget);
    std::printf("  the main thread's longest CPU time between two ticks: %.1f ms\n", longestCpu);

    // Rows per selection, each built once for the revision.
    const std::vector<std::pair<const char*, Sel>> selections = {
        {"all", Sel::of(Kind::all)},
        {"images", Sel::of(Kind::images)},
        {"yours", Sel::of(Kind::yours)},
        {"newer", Sel::of(Kind::newer)},
        {"added", Sel::of(Kind::added)},
        {"gs", Sel::host("gs")},
        {"8", Sel::host("8")},
        {"F", Sel::cat("F")},
        {"G", Sel::cat("G")},
    };
    auto t = Clock::now();
    (void)model.mirror().local()->listed();
    std::printf("  listed(): %.1f ms\n", millisSince(t));
    t = Clock::now();
    for (int i = 0; i < titles; ++i)
        (void)model.mirror().local()->status("disk" + std::to_string(i) + ".po");
    std::printf("  status() of every title: %.1f ms\n", millisSince(t));
    t = Clock::now();
    (void)model.mirror().local()->listing();
    std::printf("  listing(), shared by every reader of the revision: %.1f ms\n", millisSince(t));
    t = Clock::now();
    (void)model.mirror().local()->counts();
    std::printf("  counts(): %.1f ms\n", millisSince(t));
    // A new revision with new titles: the window's refresh rebuilds the sidebar rows and the
    // list shown.
    const auto touched = mirror / "disks" / "mine0.po";
    {
        std::FILE* f = std::fopen(touched.c_str(), "wb");
        const std::string image = std::string(1, '\x01') + std::string(511, '\0');
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    // What the machine alone takes from the main thread: the idle event loop's longest gap.
    const auto idleStart = Clock::now();
    const Stall idle = stallOf([] {}, [&] { return millisSince(idleStart) >= 1000; });
    std::printf("idle event loop for 1 s, longest gap (the machine's noise): %.1f ms (%.1f ms "
                "CPU)\n",
                idle.longest, idle.longestCpu);
    model.mirror().local()->markWritten(false);
    // The list of a selection is current once the model holds the one of the selection shown.
    const auto listed = [&] {
        model.requestLocalRows();
        return model.mirror().rowsCurrent();
    };
    const auto titlesBefore = model.mirror().counts().titles;
    const Stall refresh =
        stallOf([&] { model.refreshLocal(); },
                [&] { return model.mirror().counts().titles > titlesBefore && listed(); });
    std::printf("refresh with a new revision, sidebar rows (%zu) and the list rebuilt: longest "
                "main-thread stall %.1f ms (%.1f ms CPU; before: 50-70 ms; target < %.0f ms), "
                "in %.1f ms\n",
                model.mirror().sideRows().size(), refresh.longest, refresh.longestCpu, RowsTarget,
                refresh.until);
    double worstRows = 0;
    for (const auto& [name, sel] : selections) {
        // The switch itself and the list built for it, once per revision; the views redraw
        // from the new list when it is published.
        const Stall built = stallOf([&, sel = sel] { model.selectLocal(sel); }, listed);
        worstRows = std::max(worstRows, built.longest);
        t = Clock::now();
        const auto n = model.mirror().rows().size();
        std::printf("list rows for %-7s (%6zu rows): longest stall %6.1f ms (%.1f ms CPU), "
                    "published in %6.1f ms, cached read %.3f ms\n",
                    name, n, built.longest, built.longestCpu, built.until, millisSince(t));
    }
    model.selectLocal(Sel::of(Kind::all));
    while (!listed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const Stall sorted = stallOf([&] { model.setLocalSortStatus(true); }, listed);
    worstRows = std::max(worstRows, sorted.longest);
    std::printf("list rows for all by status: longest stall %.1f ms (%.1f ms CPU), published in "
                "%.1f ms\n",
                sorted.longest, sorted.longestCpu, sorted.until);
    std::printf("slowest list build's longest stall: %.1f ms (before: 64-101 ms; target < %.0f "
                "ms)\n",
                worstRows, RowsTarget);

    // One paint of the list at a series of scroll positions.
    model.setLocalSortStatus(false);
    QCoreApplication::processEvents();
    vusk::LocalList* list = view.localPanel()->list();
    QImage canvas(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paints;
    QScrollBar* bar = list->verticalScrollBar();
    for (int step = 0; step <= 200; ++step) {
        bar->setValue(bar->maximum() * step / 200);
        t = Clock::now();
        list->viewport()->render(&canvas);
        paints.push_back(millisSince(t));
    }
    std::sort(paints.begin(), paints.end());
    std::printf("list paint while scrolling (%zu positions): median %.2f ms, worst %.2f ms "
                "(target < %.0f ms)\n",
                paints.size(), paints[paints.size() / 2], paints.back(), PaintTarget);
    return 0;
}

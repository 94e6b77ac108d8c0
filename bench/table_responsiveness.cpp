// The library table with 50,000 disk images, 5,000 tracks and 5,000 pictures: the time of the
// sorted rows for each of the nine orders, of a relayout of the columns, and of painting the
// table at 1240 x 800 while it scrolls. Each figure is the median of several runs; the target
// for each is one frame (16 ms). Runs offscreen unless a display is set.
//
//     table_responsiveness [IMAGES]
//
// With BENCH_THREAD_TIME set, the figures are the main thread's CPU time instead of the wall
// clock's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include "model/SettingsStore.h"
#include "model/ShareModel.h"
#include "views/ContentView.h"
#include "views/library/LibraryBody.h"
#include "views/library/LibraryTable.h"

using namespace vusk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double FrameTarget = 16.0;
constexpr int Runs = 7;

// The main thread's own time (CPU time of the thread) when the environment asks for it: on a
// machine busy with other work the wall clock measures the others too.
bool threadTime() {
    static const bool on = qEnvironmentVariableIsSet("BENCH_THREAD_TIME");
    return on;
}

double threadMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double millis(const std::function<void()>& work) {
    if (threadTime()) {
        const double start = threadMillis();
        work();
        return threadMillis() - start;
    }
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const std::string& what, double ms) {
    std::printf("%-52s %9.2f ms  %s\n", what.c_str(), ms, ms < FrameTarget ? "ok" : "OVER 16 ms");
}

Date dayOf(int i) {
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(1'500'000'000LL + i * 7919LL));
}

void fill(ShareModel& model, int imageCount) {
    std::vector<DiskImage> images;
    images.reserve(static_cast<std::size_t>(imageCount));
    std::vector<std::string> folders;
    for (int i = 0; i < imageCount; ++i) {
        DiskImage image;
        image.folder = "Folder " + std::to_string(i / 200);
        if (i % 200 == 0)
            folders.push_back(image.folder);
        image.displayName = "Disk " + std::to_string((i * 7907) % imageCount);
        image.fileName = image.displayName + ".po";
        image.url = "/library/" + image.relPath();
        image.blocks = 280 + static_cast<std::uint64_t>(i % 5) * 1320;
        image.bytes = image.blocks * 512;
        image.bootable = i % 3 != 0;
        if (i % 4 != 0)
            image.volumeName = "VOL" + std::to_string(i % 977);
        image.created = dayOf(i);
        image.modified = dayOf(imageCount - i);
        images.push_back(std::move(image));
    }
    std::vector<AudioTrack> tracks;
    std::vector<StillPic> pictures;
    for (int i = 0; i < 5000; ++i) {
        AudioTrack t;
        t.displayName = "Track " + std::to_string(i);
        t.fileName = t.displayName + ".pcm";
        t.sourceName = t.displayName + ".mp3";
        t.folder = "Music " + std::to_string(i / 100);
        t.bytes = AudioTrack::rate * static_cast<std::uint64_t>(30 + i % 900);
        t.created = dayOf(i);
        t.modified = dayOf(i + 1);
        tracks.push_back(std::move(t));
        StillPic p;
        p.displayName = "Picture " + std::to_string(i);
        p.fileName = p.displayName + ".shr";
        p.folder = "Pictures " + std::to_string(i / 100);
        p.bytes = StillPic::shrBytes;
        p.created = dayOf(i * 2);
        p.modified = dayOf(i * 3);
        pictures.push_back(std::move(p));
        folders.push_back(t.folder);
        folders.push_back(p.folder);
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    model.showLibrary(std::move(images), std::move(tracks), {}, std::move(pictures), {},
                      std::move(folders));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int imageCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;

    ShareModel::Environment env;
    env.settings = SettingsStore::inMemory();
    env.probeTools = [] {
        return ConversionTools::Status{};
    };
    env.hostName = [] {
        return std::string("bench");
    };
    ShareModel model(std::move(env));

    std::printf("library: %d disk images, 5000 tracks, 5000 pictures\n\n", imageCount);
    // The library arrives as after a rescan: the rows, their collation ranks and the columns'
    // measured texts are worked out once for it.
    print("library shown (rows, ranks, first column fit)",
          millis([&] { fill(model, imageCount); }));
    // The other look measures every text again in its own fonts.
    print("first fit in the other look", millis([&] { model.setUiTheme(UITheme::gs); }));
    std::printf("\n");

    using Key = ShareModel::SortKey;
    for (const Key key : {Key::type, Key::boot, Key::name, Key::folder, Key::volume, Key::created,
                          Key::modified, Key::size, Key::blocks}) {
        std::vector<double> runs;
        for (int run = 0; run < Runs; ++run) {
            // Another order and back: the rows are sorted afresh each time.
            model.setSort(key == Key::type ? Key::name : Key::type);
            model.table().rows();
            model.setSort(key);
            if (model.table().sortAscending() != (run % 2 == 0))
                model.setSort(key);
            runs.push_back(millis([&] { model.table().rows(); }));
        }
        print("sortedRows by " + TableState::rawValue(key), median(runs));
    }
    std::printf("\n");

    {
        std::vector<double> runs;
        for (int run = 0; run < Runs; ++run) {
            // A width the table reports (whether laid out at once or after its pause), then
            // the relayout itself.
            model.noteTableWidth(900 + run * 10);
            runs.push_back(millis([&] { model.autoLayoutColumns(); }));
        }
        print("column relayout (width change)", median(runs));
        std::vector<double> folderRuns;
        for (int run = 0; run < Runs; ++run) {
            model.selectFolder(run % 2 == 0 ? std::optional<std::string>("Folder 3")
                                            : std::nullopt);
            model.table().rows();
            folderRuns.push_back(millis([&] { model.autoLayoutColumns(); }));
        }
        print("column relayout (new folder selected)", median(folderRuns));
        model.selectFolder(std::nullopt);
    }
    std::printf("\n");

    for (const UITheme look : allUIThemes) {
        model.setUiTheme(look);
        ContentView view(model, false);
        view.resize(1240, 800);
        view.show();
        QApplication::processEvents();
        LibraryTable* table = view.libraryTable();
        QScrollBar* bar = table->body()->verticalScrollBar();
        QImage picture(table->size(), QImage::Format_ARGB32_Premultiplied);
        std::vector<double> runs;
        for (int step = 0; step < 40; ++step) {
            bar->setValue(bar->maximum() / 40 * step);
            runs.push_back(millis([&] { table->render(&picture); }));
        }
        print(std::string("painting the table while it scrolls (") + rawValue(look).c_str() + ")",
              median(runs));
    }
    return 0;
}

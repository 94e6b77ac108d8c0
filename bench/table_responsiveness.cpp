// The library table with 50,000 disk images, 5,000 tracks and 5,000 pictures: the time of the
// sorted rows for each of the nine orders, of a relayout of the columns, and of painting the
// table at 1240 x 800 while it scrolls. Each figure is the median of several runs; the target
// for each is one frame (16 ms). The library is written as sparse files into a folder of the
// run's own and scanned as the application scans it; its files' creation dates are the
// moment they were written (a file system sets those alone). Runs offscreen unless a display is
// set.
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
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include "WindowBench.h"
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

// A file that holds `head` and is `size` bytes long, sparse past its head, modified at `when`;
// ends the run when it can't be written.
void writeFile(const std::filesystem::path& file, const std::string& head, std::uint64_t size,
               Date when) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
    const timespec times[2] = {{seconds.count(), 0}, {seconds.count(), 0}};
    if (fd < 0 || ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
        ::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::futimens(fd, times) != 0) {
        std::perror("writing the library");
        std::exit(1);
    }
    ::close(fd);
}

// A disk image of that many blocks as a sparse file: the boot block's first byte and a volume
// directory that names the volume and, when bootable, holds PRODOS; modified on that day.
void writeImage(const std::filesystem::path& file, std::uint64_t blocks, bool bootable,
                const std::optional<std::string>& volume, Date modified) {
    std::string head(3 * 512, '\0');
    head[0] = bootable ? 0x01 : 0x00;
    constexpr std::size_t dir = 2 * 512;
    if (volume) {
        head[dir + 4] = static_cast<char>(0xF0 | volume->size());
        head.replace(dir + 5, volume->size(), *volume);
    }
    if (bootable) {
        const std::size_t entry = dir + 4 + 39;
        head[entry] = static_cast<char>(0x10 | 6);
        head.replace(entry + 1, 6, "PRODOS");
        head[entry + 16] = static_cast<char>(0xFF);
    }
    writeFile(file, head, blocks * 512, modified);
}

// Writes the library of the run: imageCount disk images in folders of 200, and 5,000 tracks
// (".pcm", served as they are) and 5,000 Super Hi-Res pictures (".shr") in folders of 100.
void fill(const std::filesystem::path& library, int imageCount) {
    for (int i = 0; i < imageCount; ++i) {
        const auto folder = library / ("Folder " + std::to_string(i / 200));
        if (i % 200 == 0)
            std::filesystem::create_directories(folder);
        const std::uint64_t blocks = 280 + static_cast<std::uint64_t>(i % 5) * 1320;
        const std::optional<std::string> volume =
            i % 4 != 0 ? std::optional<std::string>("VOL" + std::to_string(i % 977)) : std::nullopt;
        writeImage(folder / ("Disk " + std::to_string((i * 7907) % imageCount) + ".po"), blocks,
                   i % 3 != 0, volume, dayOf(imageCount - i));
    }
    for (int i = 0; i < 5000; ++i) {
        const auto music = library / ("Music " + std::to_string(i / 100));
        const auto pictures = library / ("Pictures " + std::to_string(i / 100));
        if (i % 100 == 0) {
            std::filesystem::create_directories(music);
            std::filesystem::create_directories(pictures);
        }
        writeFile(music / ("Track " + std::to_string(i) + ".pcm"), std::string(1, '\x80'),
                  AudioTrack::rate * static_cast<std::uint64_t>(30 + i % 900), dayOf(i + 1));
        writeFile(pictures / ("Picture " + std::to_string(i) + ".shr"), std::string(1, '\0'),
                  StillPic::shrBytes, dayOf(i * 3));
    }
}

} // namespace

int main(int argc, char** argv) {
    const auto root = windowbench::makeRunFolder("table");
    QApplication app(argc, argv);
    const int imageCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;

    const auto library = root / "library";
    std::printf("library: %d disk images, 5000 tracks, 5000 pictures\n\n", imageCount);
    fill(library, imageCount);

    ShareModel::Environment env;
    env.settings = SettingsStore::inMemory();
    env.settings->setValue("folder", library.string());
    env.probeTools = [] {
        return ConversionTools::Status{};
    };
    env.hostName = [] {
        return std::string("bench");
    };
    // The library arrives as a rescan brings it: walked, probed and its rows, their collation
    // ranks and the columns' measured texts worked out on the scan's worker, then published.
    const auto scanStart = Clock::now();
    ShareModel model(std::move(env));
    while (model.scanning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    print("library scanned and shown (wall clock, worker included)",
          std::chrono::duration<double, std::milli>(Clock::now() - scanStart).count());
    // The other look measures every text again in its own fonts.
    print("first fit in the other look", millis([&] { model.setUiTheme(UITheme::gs); }));
    std::printf("\n");

    using Key = TableState::SortKey;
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
            // A folder row's click: the folder's rows and the columns laid out for them.
            folderRuns.push_back(millis([&] {
                model.selectFolder(run % 2 == 0 ? std::optional<std::string>("Folder 3")
                                                : std::nullopt);
            }));
        }
        print("folder row's click (its rows, column relayout)", median(folderRuns));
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
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}

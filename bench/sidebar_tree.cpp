// The sidebar over a library of about 5,000 folders nested four deep, one disk image in each
// folder of the last level: the time of the folder tree's visible rows, of building the
// sidebar's rows, of one paint of the sidebar at window height (target under 16 ms), of
// collapsing and expanding everything, and of the fitted width. Runs offscreen unless a display
// is set.
//
//     sidebar_tree [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "model/ShareModel.h"
#include "model/Theme.h"
#include "views/sidebar/Sidebar.h"
#include "views/sidebar/SidebarTree.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// In milliseconds, compared with a strict less-than: a mean of exactly 16 prints MISSED. It only
// picks the word printed, and the exit status stays 0 either way.
constexpr double PaintTarget = 16;

// 10 top-level folders of 5, of 5, of 19: 5,060 folders, 4,750 images.
int makeLibrary(const fs::path& root) {
    int folders = 0;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 5; ++b)
            for (int c = 0; c < 5; ++c)
                for (int d = 0; d < 19; ++d) {
                    const fs::path folder =
                        root / ("Top " + std::to_string(a)) / ("Shelf " + std::to_string(b)) /
                        ("Box " + std::to_string(c)) / ("Folder with a name " + std::to_string(d));
                    // Creates the missing parents too, so the first folder of each box brings its
                    // whole chain into being.
                    fs::create_directories(folder);
                    const fs::path file = folder / "Disk.po";
                    const int fd =
                        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    const char boot = 0x01;
                    // The tests run left to right and stop at the first failure, so a descriptor
                    // that failed to open is never written to. After the single byte, ftruncate
                    // extends the file to 143,360 bytes that read as zeros, without writing them.
                    if (fd < 0 || ::write(fd, &boot, 1) != 1 || ::ftruncate(fd, 140 * 1024) != 0) {
                        std::perror("writing the library");
                        std::exit(1);
                    }
                    ::close(fd);
                }
    // Worked out from the loop bounds, not counted: 10 + 50 + 250 + 4,750 = 5,060. A changed bound
    // above must be changed here as well.
    folders = 10 + 10 * 5 + 10 * 5 * 5 + 10 * 5 * 5 * 19;
    return folders;
}

// The mean time of one run, in milliseconds.
double timeOf(int runs, const std::function<void()>& work) {
    // The whole batch is timed once and divided, so runs must be at least 1.
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i)
        work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

} // namespace

int main(int argc, char* argv[]) {
    // Must come before the QApplication, whose constructor picks the platform plugin.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is no number; the floor of 1 keeps the means from dividing by
    // zero.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    // Declared before the model and the sidebar, so it is destroyed after them and the library's
    // folder outlives both.
    QTemporaryDir dir;
    const fs::path library = fs::path(dir.path().toStdString()) / "Library";
    const int folders = makeLibrary(library);

    vusk::ShareModel::Environment env;
    env.settings = vusk::SettingsStore::inMemory();
    env.probeTools = [] {
        return vusk::ConversionTools::Status{};
    };
    env.hostName = [] {
        return std::string("bench");
    };
    vusk::ShareModel model(std::move(env));
    model.setFolderPath(library.string());
    model.rescan();
    // Waits up to ten minutes, running the event loop meanwhile.
    if (!QTest::qWaitFor([&] { return !model.scanning(); }, 600000)) {
        std::printf("the library scan did not finish\n");
        return 1;
    }
    std::printf("library: %d folders nested four deep, %zu disk images; %zu folders listed\n",
                folders, model.library().images().size(), model.library().folders().size());

    // Filled by the timed lambda and printed by a second printf: within one call the arguments'
    // order of evaluation is unspecified, and the old 0 could be read.
    std::size_t visible = 0;
    std::printf("visible folders, all expanded: %.2f ms\n",
                timeOf(runs, [&] { visible = model.folderTree().visibleFolders().size(); }));
    std::printf("  (%zu rows)\n", visible);

    vusk::Sidebar sidebar(model, false);
    sidebar.resize(260, 800);
    sidebar.show();
    if (!QTest::qWaitForWindowExposed(&sidebar))
        std::printf("(the sidebar was not exposed; painting it all the same)\n");
    // Handles events still pending from the show, so that they are not left to the timed work.
    QApplication::processEvents();
    std::printf("sidebar rows rebuilt from the model: %.2f ms\n",
                timeOf(runs, [&] { sidebar.tree()->sync(); }));

    QImage picture(sidebar.size(), QImage::Format_ARGB32_Premultiplied);
    const double paint = timeOf(runs, [&] { sidebar.render(&picture); });
    std::printf("one sidebar paint at %dx%d: %.2f ms (target under %.0f ms): %s\n", sidebar.width(),
                sidebar.height(), paint, PaintTarget, paint < PaintTarget ? "met" : "MISSED");

    std::printf("fitted width: %.2f ms\n", timeOf(runs, [&] {
                    (void)vusk::Sidebar::fitWidth(model, vusk::Theme::phosphor());
                }));

    // timeOf would count the expanding too; here each run expands untimed, then times the collapse
    // alone. The last run leaves everything collapsed, which the next two figures rely on.
    const double collapseOnly = [&] {
        double total = 0;
        for (int i = 0; i < runs; ++i) {
            model.setCollapsed(false);
            const auto start = Clock::now();
            model.setCollapsed(true);
            total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        return total / runs;
    }();
    std::printf("collapse everything, the sidebar's rows following: %.2f ms; all collapsed: %s, "
                "%zu rows visible\n",
                collapseOnly, model.folderTree().allCollapsed() ? "yes" : "no",
                model.folderTree().visibleFolders().size());
    const double paintCollapsed = timeOf(runs, [&] { sidebar.render(&picture); });
    std::printf("one sidebar paint, everything collapsed: %.2f ms\n", paintCollapsed);
    // A single run, since a second would find everything expanded already and pull the mean down.
    std::printf("expand everything, the sidebar's rows following: %.2f ms\n",
                timeOf(1, [&] { model.setCollapsed(false); }));
    return 0;
}

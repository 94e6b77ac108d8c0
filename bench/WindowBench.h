#pragma once
// What the benchmarks of the window share: a folder of their own for a run, disk images that
// cost the disk next to nothing, and a note of the window's first paint.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QEvent>
#include <QObject>

namespace windowbench {

// A 140 KiB disk image, as a 5.25-inch floppy's.
constexpr off_t ImageSize = 140 * 1024;

// A new folder under the system's temporary folder for one run, named for the benchmark and the
// process: the run's settings and caches live in it, and the window runs offscreen unless a
// display is set. The caller removes it.
inline std::filesystem::path makeRunFolder(const std::string& name) {
    const auto root = std::filesystem::temp_directory_path() /
                      ("vusk-bench-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "cache");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return root;
}

// A bootable disk image of ImageSize bytes as a sparse file; ends the run when it can't be
// written.
inline void makeImage(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const char boot = 0x01;
    if (fd < 0 || ::write(fd, &boot, 1) != 1 || ::ftruncate(fd, ImageSize) != 0) {
        std::perror("writing the library");
        std::exit(1);
    }
    ::close(fd);
}

// Notes the first paint of the widget it filters.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace windowbench

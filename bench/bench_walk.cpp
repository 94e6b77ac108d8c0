// The library walk and the disk-image probe over a library of 20,000 images, beside the floor
// that any scan pays: one stat and one 16 KiB read of each file, its path already known.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "library/DiskImage.h"
#include "library/FolderWalk.h"

namespace fs = std::filesystem;

namespace {

constexpr int Folders = 100;
constexpr int ImagesPerFolder = 200;
constexpr off_t ImageSize = 140 * 1024;
constexpr std::size_t HeadSize = 16384;

struct Library {
    fs::path root;
    std::vector<fs::path> files;

    Library() {
        root = fs::temp_directory_path() / ("vusk-bench-walk-" + std::to_string(::getpid()));
        for (int f = 0; f < Folders; ++f) {
            fs::path folder = root / ("Folder " + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < ImagesPerFolder; ++i) {
                fs::path file = folder / ("Disk_" + std::to_string(i) + ".po");
                int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                const char boot = 0x01;
                if (fd < 0 || ::write(fd, &boot, 1) != 1 || ::ftruncate(fd, ImageSize) != 0) {
                    std::perror("writing the library");
                    std::exit(1);
                }
                ::close(fd);
                files.push_back(file);
            }
        }
    }
    ~Library() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Library& library() {
    static Library instance;
    return instance;
}

void BM_StatAndReadFloor(benchmark::State& state) {
    auto& lib = library();
    std::vector<char> buffer(HeadSize);
    for (auto _ : state) {
        for (const auto& file : lib.files) {
            struct stat st {};
            ::stat(file.c_str(), &st);
            int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
            ::close(fd);
        }
    }
}
BENCHMARK(BM_StatAndReadFloor)->Unit(benchmark::kMillisecond);

void BM_Walk(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vusk::FolderWalk::files(lib.root));
    }
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

void BM_WalkAndProbe(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        std::size_t images = 0;
        for (const auto& file : vusk::FolderWalk::files(lib.root)) {
            images += vusk::DiskImage::probe(file.url, file.folder).has_value();
        }
        benchmark::DoNotOptimize(images);
    }
}
BENCHMARK(BM_WalkAndProbe)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

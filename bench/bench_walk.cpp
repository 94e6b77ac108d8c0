// The library walk and the disk-image probe over a library of 50,000 images, beside the floors
// that any scan pays: the probe's own reads (one attribute read, one open, one read of 16 KiB
// and one close of each file) done relative to each folder as a bare walk lists it, and the
// same reads by each file's full path.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "library/Catalog.h"
#include "library/DiskImage.h"
#include "library/FolderWalk.h"

namespace fs = std::filesystem;

namespace {

constexpr int Folders = 250;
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

// Lists a folder below its parent's descriptor and reads the head of each regular file in it,
// relative to the folder: no sort, no names kept, nothing allocated per file.
std::size_t readFolder(int parent, const char* name, char* buffer) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    DIR* dir = ::fdopendir(fd);
    std::size_t read = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (entry->d_type == DT_DIR) {
            read += readFolder(::dirfd(dir), entry->d_name, buffer);
        } else if (entry->d_type == DT_REG) {
            int file = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
            struct stat st {};
            ::fstat(file, &st);
            read += static_cast<std::size_t>(::read(file, buffer, HeadSize));
            ::close(file);
        }
    }
    ::closedir(dir);
    return read;
}

void BM_FloorWalkAndRead(benchmark::State& state) {
    auto& lib = library();
    std::vector<char> buffer(HeadSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(readFolder(AT_FDCWD, lib.root.c_str(), buffer.data()));
    }
}
BENCHMARK(BM_FloorWalkAndRead)->Unit(benchmark::kMillisecond);

void BM_FloorByFullPath(benchmark::State& state) {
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
BENCHMARK(BM_FloorByFullPath)->Unit(benchmark::kMillisecond);

void BM_Walk(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vusk::FolderWalk::files(lib.root));
    }
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

// The walk and the probe of every file found, each opened relative to its folder as the disk
// catalog's scan does it.
void BM_WalkAndProbe(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        const auto files = vusk::FolderWalk::files(lib.root);
        std::size_t images = 0;
        vusk::FolderWalk::inFolders(files, [&](int at, const char* name, std::size_t i) {
            images += vusk::DiskImage::probe(files[i].url, files[i].folder, at, name).has_value();
        });
        benchmark::DoNotOptimize(images);
    }
}
BENCHMARK(BM_WalkAndProbe)->Unit(benchmark::kMillisecond);

// The same with each file probed by its full path.
void BM_WalkAndProbeByPath(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        std::size_t images = 0;
        for (const auto& file : vusk::FolderWalk::files(lib.root)) {
            images += vusk::DiskImage::probe(file.url, file.folder).has_value();
        }
        benchmark::DoNotOptimize(images);
    }
}
BENCHMARK(BM_WalkAndProbeByPath)->Unit(benchmark::kMillisecond);

// The whole disk catalog of a rescan: the walk, the probes and the catalog's order and index.
void BM_CatalogScan(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vusk::Catalog::scan(lib.root, true));
    }
}
BENCHMARK(BM_CatalogScan)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

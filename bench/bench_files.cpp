// The "files" folder with 8,000 look-alike documents (names that differ only in characters an
// alias drops, so that nearly all share one numbered alias family): the card's listing and a
// look-up by alias while the folder stays as it is, and the listing right after each change.
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "library/FilesFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr int Documents = 8000;

struct Folder {
    fs::path library;
    time_t settled = 1000000000;

    Folder() {
        library = fs::temp_directory_path() / ("vusk-bench-files-" + std::to_string(::getpid()));
        fs::create_directories(library / "files");
        const std::string marks = " !#$%&()+,;=@[]^_`{}~-";
        for (int i = 0; i < Documents; ++i) {
            std::string name = "re";
            for (int n = i; n != 0; n /= static_cast<int>(marks.size())) {
                name += marks[static_cast<std::size_t>(n) % marks.size()];
            }
            name += "port.txt";
            const fs::path file = library / "files" / name;
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "x", 1) != 1) {
                std::perror("writing the folder");
                std::exit(1);
            }
            ::close(fd);
        }
        change();
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(library, ec);
    }

    // A change of the folder, long enough ago for its listing to be kept.
    void change() {
        ++settled;
        const timespec times[2] = {{settled, 0}, {settled, 0}};
        ::utimensat(AT_FDCWD, (library / "files").c_str(), times, 0);
    }
};

Folder& folder() {
    static Folder instance;
    return instance;
}

void BM_ListingJSON(benchmark::State& state) {
    auto& f = folder();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vusk::FilesFolder::listingJSON(f.library, "http://h/", true));
    }
}
BENCHMARK(BM_ListingJSON)->Unit(benchmark::kMillisecond);

void BM_FindByAlias(benchmark::State& state) {
    auto& f = folder();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vusk::FilesFolder::find("REPOR7999.TXT", f.library));
    }
}
BENCHMARK(BM_FindByAlias)->Unit(benchmark::kMicrosecond);

void BM_ListingJSONAfterEachChange(benchmark::State& state) {
    auto& f = folder();
    for (auto _ : state) {
        f.change();
        benchmark::DoNotOptimize(vusk::FilesFolder::listingJSON(f.library, "http://h/", true));
    }
}
BENCHMARK(BM_ListingJSONAfterEachChange)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

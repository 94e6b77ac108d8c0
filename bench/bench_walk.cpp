// The share's rescan of a library of 50,000 disk images beside the floor that any scan pays, in
// one run: rounds of the two in turn, in CPU time and in wall time, first on the machine as it
// is and then beside a CPU load that the benchmark starts itself (twice as many busy processes
// as there are cores), each as the median and the range of the rounds' ratios.
//
// The rescan is the one the share runs for serve-library's "rescan" command: the walk, the
// probes, the disk catalog, the audio and picture catalogs, the covers, the folders' counts and
// categories, the "files" folder, then the catalogs it replaces freed; it is timed as the heap
// was left by the scan before (rescans in a burst), after the heap's free memory was given back
// as the share gives it back after a quiet spell (all but as much as is in use), and after it
// was given back whole (every page made anew). The floor lists every
// folder and does only the probe's own reads of each image relative to its folder (open,
// attributes, 16 KiB, close), and reads the attributes of the other files.
//
//   bench_walk [--rounds=N] [--load=N] [--benchmark_...]
//
// --rounds sets the rounds of each comparison (default 8; 0 leaves them out), --load the busy
// processes of the loaded one (default twice the cores; 0 leaves it out). Given any --benchmark_
// option, the parts of the rescan are then timed one by one with Google Benchmark as well.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/Heap.h"
#include "library/Catalog.h"
#include "library/DiskImage.h"
#include "library/FolderWalk.h"
#include "media/AudioCatalog.h"
#include "media/PictureCatalog.h"
#include "server/ShareLibrary.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t Images = 50000;
constexpr std::size_t TitlesPerCollection = 2500; // 20 collections
constexpr std::size_t HeadSize = 16384;
constexpr std::array<const char*, 12> Words = {"Ultima",   "Lode Runner", "Zork",    "Karateka",
                                               "Oregon",   "Choplifter",  "Bolo",    "Wizardry",
                                               "Sneakers", "Aztec",       "Frogger", "Gumball"};
// A few names as libraries copied from other languages' machines have them.
constexpr std::array<const char*, 4> ForeignWords = {"Élan", "Über Spiel", "Niño", "Ægir"};

void put16(std::string& b, std::size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// A ProDOS volume's first 16 KiB: boot block, volume directory with a header and, for a
// bootable volume, PRODOS and BASIC.SYSTEM; the rest filled so that none of it is a hole.
std::string volumeHead(std::size_t i, bool bootable) {
    std::string b(HeadSize, '\0');
    for (std::size_t k = 3 * 512; k < HeadSize; ++k)
        b[k] = static_cast<char>((k * 31 + i) & 0xFF);
    b[0] = bootable ? 0x01 : 0x00;
    const std::size_t dir = 2 * 512;
    put16(b, dir + 2, 0); // no next directory block
    const std::string volume = "VOL" + std::to_string(i % 100000);
    b[dir + 4] = static_cast<char>(0xF0 | volume.size());
    std::memcpy(&b[dir + 5], volume.data(), volume.size());
    const char* files[] = {"PRODOS", "BASIC.SYSTEM", "STARTUP"};
    for (int e = 0; e < 3; ++e) {
        const std::size_t at = dir + 4 + 39 * static_cast<std::size_t>(e + 1);
        const std::size_t len = std::strlen(files[e]);
        b[at] = static_cast<char>(0x10 | len);
        std::memcpy(&b[at + 1], files[e], len);
        b[at + 16] = static_cast<char>(e < 2 ? 0xFF : 0xFC);
    }
    return b;
}

std::string title(std::size_t t) {
    const char* word =
        t % 50 == 7 ? ForeignWords[t % ForeignWords.size()] : Words[t % Words.size()];
    return std::string(word) + " " + std::to_string(t / Words.size());
}

// The i-th image: its place in nested folders, its name, its format. Titles repeat from one
// collection to another, so the catalog has duplicate names to tell apart.
fs::path imagePath(const fs::path& root, std::size_t i) {
    static constexpr const char* Extensions[] = {"po", "2mg", "hdv", "PO"};
    const std::size_t t = i % TitlesPerCollection;
    const std::size_t collection = i / TitlesPerCollection;
    fs::path folder =
        root / ("Collection " + std::to_string(collection)) / ("Volume " + std::to_string(t % 12));
    if (t % 5 == 0)
        folder /= "Extras";
    std::string name = title(t) + "_Dk" + std::to_string(1 + (t / 12 + collection) % 3) + "." +
                       Extensions[(t + collection) % 4];
    std::replace(name.begin(), name.end(), ' ', t % 3 == 0 ? '_' : ' ');
    return folder / name;
}

void writeFile(const fs::path& path, const std::string& head, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
        ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

void makeImage(const fs::path& path, std::size_t i) {
    const bool twoImg = path.extension() == ".2mg";
    std::string head = volumeHead(i, i % 3 != 1);
    std::uint64_t size = (280 + (i * 37) % (1600 - 280 + 1)) * 512; // 140 KiB to 800 KiB
    if (twoImg) {
        std::string h(64, '\0');
        std::memcpy(h.data(), "2IMG", 4);
        h[24] = 64;
        head = h + head.substr(0, HeadSize - 64);
        size += 64;
    }
    writeFile(path, head, size);
}

// 50,000 images in 20 collections of 12 volumes (with extras), a picture for every 40th title,
// whose name makes it the cover of that title's images, and a track for every 100th. Made once
// in the temp folder and kept for later runs; a hidden marker says it is complete.
const fs::path& library() {
    static const fs::path root = [] {
        const fs::path dir = fs::temp_directory_path() / "vusk-bench-walk-v2";
        const fs::path marker = dir / ".complete";
        if (!fs::exists(marker)) {
            std::fprintf(stderr, "making %zu images in %s\n", Images, dir.c_str());
            fs::remove_all(dir);
            for (std::size_t i = 0; i < Images; ++i) {
                makeImage(imagePath(dir, i), i);
                const std::size_t t = i % TitlesPerCollection;
                const fs::path folder = imagePath(dir, i).parent_path();
                if (t % 40 == 0)
                    writeFile(folder / (title(t) + ".shr"), std::string(32768, '\x11'), 32768);
                if (t % 100 == 0)
                    writeFile(folder / (title(t) + " Theme.pcm"), std::string(4096, '\x80'),
                              21973 * 3);
            }
            std::ofstream(marker) << Images << "\n";
        }
        return dir;
    }();
    return root;
}

bool isImage(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const auto ext = name.substr(dot + 1);
    return ext == "po" || ext == "PO" || ext == "2mg" || ext == "hdv";
}

// Lists a folder below its parent's descriptor; reads the head of each image in it relative to
// the folder and the attributes of every other file: no sort, no names kept, nothing allocated
// per file.
std::size_t floorFolder(int parent, const char* name, char* buffer) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR* dir = ::fdopendir(fd);
    std::size_t read = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (entry->d_type == DT_DIR) {
            read += floorFolder(::dirfd(dir), entry->d_name, buffer);
        } else if (entry->d_type == DT_REG && isImage(entry->d_name)) {
            const int file = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
            struct stat st {};
            ::fstat(file, &st);
            read += static_cast<std::size_t>(::read(file, buffer, HeadSize));
            ::close(file);
        } else if (entry->d_type == DT_REG) {
            struct stat st {};
            ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW);
            read += static_cast<std::size_t>(st.st_size > 0);
        }
    }
    ::closedir(dir);
    return read;
}

std::size_t floorScan() {
    static std::vector<char> buffer(HeadSize);
    return floorFolder(AT_FDCWD, library().c_str(), buffer.data());
}

// The share's rescan as it runs it: the scan, the new library put in the old one's place and the
// old one freed. The share hands the heap's free memory back only once its scans have been quiet
// for a while, and then all but as much as is in use, so a rescan finds the heap either as the
// last scan left it (rescans in a burst, as files are copied into the library) or given back that
// way (a rescan after a quiet spell); the heap given back whole is timed beside them, as the cost
// of the pages a scan must have made anew.
std::shared_ptr<const vusk::ShareLibrary> current;

std::size_t rescan() {
    auto scanned =
        std::make_shared<const vusk::ShareLibrary>(vusk::ShareLibrary::scan(library(), true));
    const std::size_t found = scanned->catalog.images.size();
    auto replaced = std::exchange(current, std::move(scanned));
    replaced.reset();
    return found;
}

// As the share gives the heap back after a quiet spell.
void giveBack() {
    vusk::Heap::giveBackBeyondUse();
}

void giveBackWhole() {
    ::malloc_trim(0);
}

double cpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double wallMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct Timing {
    double cpu = 0;
    double wall = 0;
};

template <typename Work> Timing timed(Work work) {
    const double c = cpuMs();
    const double w = wallMs();
    benchmark::DoNotOptimize(work());
    return {cpuMs() - c, wallMs() - w};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

// Rounds of the floor and the rescan in turn, each round starting with the other one than the
// last, so that neither always runs on what the other left warm.
// The rounds' figures of one kind of rescan beside the floor's of the same rounds.
struct Series {
    std::vector<double> cpu, wall, cpuRatio, wallRatio;

    void add(const Timing& scan, const Timing& floor) {
        cpu.push_back(scan.cpu);
        wall.push_back(scan.wall);
        cpuRatio.push_back(scan.cpu / floor.cpu);
        wallRatio.push_back(scan.wall / floor.wall);
    }
};

void printRange(const char* what, double floorMs, double scanMs, const std::vector<double>& ratio) {
    std::printf("  %-4s  floor %7.0f ms  rescan %7.0f ms  rescan/floor %.2f (%.2f-%.2f)\n", what,
                floorMs, scanMs, median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()));
}

// Each round times the floor, a rescan as the last one left the heap, a rescan after the heap
// was given back as the share gives it back, and one after it was given back whole (the giving
// back untimed), starting with the floor or with the rescans in turn.
void compare(int rounds, const char* label) {
    std::vector<double> floorCpu, floorWall;
    Series kept, quiet, whole;
    const double loadBefore = loadAverage();
    for (int r = 0; r < rounds; ++r) {
        Timing f, k, q, w;
        const auto rescans = [&] {
            k = timed(rescan);
            giveBack();
            q = timed(rescan);
            giveBackWhole();
            w = timed(rescan);
        };
        if (r % 2 == 0) {
            f = timed(floorScan);
            rescans();
        } else {
            rescans();
            f = timed(floorScan);
        }
        floorCpu.push_back(f.cpu);
        floorWall.push_back(f.wall);
        kept.add(k, f);
        quiet.add(q, f);
        whole.add(w, f);
    }
    std::printf("%s: %d rounds, load average %.1f before, %.1f after\n", label, rounds, loadBefore,
                loadAverage());
    std::printf(" rescans in a burst (the heap as the last scan left it):\n");
    printRange("CPU", median(floorCpu), median(kept.cpu), kept.cpuRatio);
    printRange("wall", median(floorWall), median(kept.wall), kept.wallRatio);
    std::printf(" a rescan after a quiet spell (the heap given back before it, all but as much as "
                "is in use):\n");
    printRange("CPU", median(floorCpu), median(quiet.cpu), quiet.cpuRatio);
    printRange("wall", median(floorWall), median(quiet.wall), quiet.wallRatio);
    std::printf(" a rescan after the heap was given back whole:\n");
    printRange("CPU", median(floorCpu), median(whole.cpu), whole.cpuRatio);
    printRange("wall", median(floorWall), median(whole.wall), whole.wallRatio);
    std::fflush(stdout);
}

// Busy processes at the benchmark's own priority, ended when it goes.
class Load {
public:
    explicit Load(int processes) {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile std::uint64_t spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
        // Until the scheduler has spread them.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    ~Load() {
        for (const pid_t pid : pids_)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_)
            ::waitpid(pid, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::vector<pid_t> pids_;
};

// The parts of the rescan one by one.

void BM_Floor(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(floorScan());
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

void BM_Walk(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vusk::FolderWalk::files(library()));
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

// The walk and the probe of every file found, each opened relative to its folder.
void BM_WalkAndProbe(benchmark::State& state) {
    for (auto _ : state) {
        const auto files = vusk::FolderWalk::files(library());
        std::size_t images = 0;
        vusk::FolderWalk::inFolders(files, [&](int at, const char* name, std::size_t i) {
            images += vusk::DiskImage::probe(files[i].url, files[i].folder, at, name).has_value();
        });
        benchmark::DoNotOptimize(images);
    }
}
BENCHMARK(BM_WalkAndProbe)->Unit(benchmark::kMillisecond);

// The whole disk catalog: the walk, the probes and the catalog's order and index.
void BM_CatalogScan(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vusk::Catalog::scan(library(), true));
}
BENCHMARK(BM_CatalogScan)->Unit(benchmark::kMillisecond);

// The audio and picture catalogs of one walk.
void BM_MediaScans(benchmark::State& state) {
    const auto files = vusk::FolderWalk::files(library());
    for (auto _ : state) {
        benchmark::DoNotOptimize(vusk::AudioCatalog::scan(files));
        benchmark::DoNotOptimize(vusk::PictureCatalog::scan(files));
    }
}
BENCHMARK(BM_MediaScans)->Unit(benchmark::kMillisecond);

void BM_Rescan(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(rescan());
}
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond);

// The rescan after the heap's free memory was given back as the share gives it back.
void BM_RescanAfterGivingBack(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        giveBack();
        state.ResumeTiming();
        benchmark::DoNotOptimize(rescan());
    }
}
BENCHMARK(BM_RescanAfterGivingBack)->Unit(benchmark::kMillisecond);

int optionValue(int argc, char** argv, std::string_view name, int fallback) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
            return std::atoi(argv[i] + name.size() + 1);
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int rounds = std::max(0, optionValue(argc, argv, "--rounds", 8));
    const int load = std::max(0, optionValue(argc, argv, "--load", 2 * cores));
    bool parts = false;
    for (int i = 1; i < argc; ++i)
        parts = parts || std::string_view(argv[i]).starts_with("--benchmark_");

    library();
    // Both once before measuring, so that the files' pages are cached and the heap has grown.
    const std::size_t images = rescan();
    floorScan();
    std::printf("library: %zu images, %zu tracks, %zu pictures; %d cores\n", images,
                current->audio.tracks.size(), current->pictures.pictures.size(), cores);
    if (rounds > 0)
        compare(rounds, "as the machine is");
    if (rounds > 0 && load > 0) {
        Load busy(load);
        char label[64];
        std::snprintf(label, sizeof label, "beside %d busy processes", load);
        compare(rounds, label);
    }
    if (!parts)
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

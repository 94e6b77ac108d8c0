// The disk catalog over a large library: the scan against the bare cost of reading what it
// reads (one attribute read and the first 16 KiB of every file), then writing pages and searches.
//
// VUSK_BENCH_IMAGES sets the library's size (default 20000). The library is made once in the
// temp folder and kept for later runs; a hidden marker file says that it is complete.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/Catalog.h"
#include "library/FolderWalk.h"

namespace fs = std::filesystem;
using namespace vusk;

namespace {

constexpr std::size_t HeadBytes = 16384;
constexpr const char* Base = "http://192.168.1.20:6502/";
constexpr std::array<const char*, 12> Words = {"Ultima",   "Lode Runner", "Zork",    "Karateka",
                                               "Oregon",   "Choplifter",  "Bolo",    "Wizardry",
                                               "Sneakers", "Aztec",       "Frogger", "Gumball"};

std::size_t imageCount() {
    const char* env = std::getenv("VUSK_BENCH_IMAGES");
    long n = env ? std::strtol(env, nullptr, 10) : 20000;
    return n > 0 ? static_cast<std::size_t>(n) : 20000;
}

void put16(std::string& b, std::size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// A ProDOS volume's first 16 KiB: boot block, volume directory with a header and, for a
// bootable volume, PRODOS and BASIC.SYSTEM; the rest filled so that none of it is a hole.
std::string volumeHead(std::size_t i, bool bootable) {
    std::string b(HeadBytes, '\0');
    for (std::size_t k = 3 * 512; k < HeadBytes; ++k) {
        b[k] = static_cast<char>((k * 31 + i) & 0xFF);
    }
    b[0] = bootable ? 0x01 : 0x00;
    const std::size_t dir = 2 * 512;
    put16(b, dir + 2, 0); // no next directory block
    std::string volume = "VOL" + std::to_string(i % 100000);
    b[dir + 4] = static_cast<char>(0xF0 | volume.size());
    std::memcpy(&b[dir + 5], volume.data(), volume.size());
    const char* files[] = {"PRODOS", "BASIC.SYSTEM", "STARTUP"};
    for (int e = 0; e < 3; ++e) {
        std::size_t at = dir + 4 + 39 * (e + 1);
        std::size_t len = std::strlen(files[e]);
        b[at] = static_cast<char>(0x10 | len);
        std::memcpy(&b[at + 1], files[e], len);
        b[at + 16] = static_cast<char>(e < 2 ? 0xFF : 0xFC);
    }
    return b;
}

// The i-th image: its place in nested folders, its name, its format. Titles repeat from one
// collection to another, so the catalog has duplicate names to tell apart; paths never repeat
// (the collection and the title number are both in the path).
fs::path imagePath(const fs::path& root, std::size_t i) {
    static constexpr const char* Extensions[] = {"po", "2mg", "hdv", "PO"};
    std::size_t title = i % 3000;
    std::size_t collection = i / 3000;
    fs::path folder = root / ("Collection " + std::to_string(collection));
    if (title % 7 != 0) {
        folder /= "Volume " + std::to_string(title % 10);
    }
    if (title % 5 == 0) {
        folder /= "Extras";
    }
    std::string name = std::string(Words[title % Words.size()]) + " " +
                       std::to_string(title / Words.size()) + "_Dk" +
                       std::to_string(1 + (title / Words.size() + collection) % 3) + "." +
                       Extensions[(title + collection) % 4];
    return folder / name;
}

void makeImage(const fs::path& path, std::size_t i) {
    bool twoImg = path.extension() == ".2mg";
    bool bootable = i % 3 != 1;
    std::uint64_t blocks = 280 + (i * 37) % (1600 - 280 + 1); // 140 KiB to 800 KiB
    std::string head = volumeHead(i, bootable);
    std::uint64_t size = blocks * 512;
    if (twoImg) {
        std::string h(64, '\0');
        std::memcpy(h.data(), "2IMG", 4);
        h[24] = 64;
        head = h + head.substr(0, HeadBytes - 64);
        size += 64;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
        ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

fs::path library() {
    static const fs::path root = [] {
        std::size_t count = imageCount();
        fs::path dir =
            fs::temp_directory_path() / ("vusk-bench-catalog-v2-" + std::to_string(count));
        fs::path marker = dir / ".complete";
        if (!fs::exists(marker)) {
            std::fprintf(stderr, "making %zu images in %s\n", count, dir.c_str());
            fs::remove_all(dir);
            for (std::size_t i = 0; i < count; ++i) {
                fs::path path = imagePath(dir, i);
                fs::create_directories(path.parent_path());
                makeImage(path, i);
            }
            std::ofstream(marker) << count << "\n";
        }
        return dir;
    }();
    return root;
}

const std::vector<WalkedFile>& walked() {
    static const std::vector<WalkedFile> files = FolderWalk::files(library());
    return files;
}

const Catalog& catalog() {
    static const Catalog made = Catalog::scan(walked(), true);
    return made;
}

// Covers for every fourth title, keyed as the share server keys its pictures.
const Catalog::Covers& covers() {
    static const Catalog::Covers map = [] {
        Catalog::Covers m;
        for (std::size_t i = 0; i < catalog().images.size(); i += 4) {
            std::string key = Catalog::coverKey(catalog().images[i].displayName);
            m.emplace(key, std::string(Base) + "pictures/" + Catalog::urlEncode(key) + ".png");
        }
        return m;
    }();
    return map;
}

// Mean seconds per iteration of each timed loop, for the ratio printed at the end.
std::map<std::string, double>& means() {
    static std::map<std::string, double> m;
    return m;
}

template <typename Body> void timed(benchmark::State& state, const std::string& name, Body body) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        body();
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    means()[name] = spent.count() / static_cast<double>(state.iterations());
}

void perItem(benchmark::State& state, std::size_t items, const char* counter) {
    state.counters[counter] = benchmark::Counter(static_cast<double>(items),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// The input floor: what any scan must do per file (its attributes and its first 16 KiB).
void BM_StatAndReadHeads(benchmark::State& state) {
    const auto& files = walked();
    std::string head(HeadBytes, '\0');
    timed(state, "floor", [&] {
        std::uint64_t total = 0;
        for (const auto& file : files) {
            struct stat st {};
            if (::stat(file.url.c_str(), &st) != 0) {
                continue;
            }
            int fd = ::open(file.url.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ssize_t n = ::read(fd, head.data(), head.size());
                total += static_cast<std::uint64_t>(n > 0 ? n : 0) + head[0];
                ::close(fd);
            }
        }
        benchmark::DoNotOptimize(total);
    });
    perItem(state, files.size(), "per_image");
}

void BM_CatalogScan(benchmark::State& state) {
    const auto& files = walked();
    timed(state, "scan", [&] {
        Catalog made = Catalog::scan(files, true);
        benchmark::DoNotOptimize(made.images.data());
    });
    perItem(state, files.size(), "per_image");
    state.counters["images"] = static_cast<double>(catalog().images.size());
}

// The part of the scan after the probes: duplicates told apart and the names sorted.
void BM_CatalogMake(benchmark::State& state) {
    std::vector<DiskImage> probed = catalog().images;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<DiskImage> images = probed;
        state.ResumeTiming();
        Catalog made(std::move(images), true);
        benchmark::DoNotOptimize(made.images.data());
    }
    perItem(state, probed.size(), "per_image");
}

void BM_FolderWalk(benchmark::State& state) {
    timed(state, "walk", [&] {
        auto files = FolderWalk::files(library());
        benchmark::DoNotOptimize(files.data());
    });
    perItem(state, walked().size(), "per_image");
}

void BM_EveryPage(benchmark::State& state) {
    const Catalog& cat = catalog();
    const auto& map = covers();
    std::int64_t pages = cat.pages();
    timed(state, "pages", [&] {
        std::size_t bytes = 0;
        for (std::int64_t page = 1; page <= pages; ++page) {
            bytes += cat.pageJSON(page, Base, map, 12).size();
        }
        benchmark::DoNotOptimize(bytes);
    });
    perItem(state, static_cast<std::size_t>(pages), "per_page");
}

// One search request: the filter over the whole catalog and the writing of its first page.
void BM_Search(benchmark::State& state, const char* query, const char* cat, bool prefix) {
    const Catalog& catalogue = catalog();
    const auto& map = covers();
    std::optional<std::string> category = cat ? std::optional<std::string>(cat) : std::nullopt;
    timed(state, std::string("search ") + query, [&] {
        std::string doc = catalogue.searchJSON(query, 1, Base, map, category, prefix);
        benchmark::DoNotOptimize(doc.data());
    });
    state.counters["per_image"] = benchmark::Counter(static_cast<double>(catalogue.images.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// Reads every head once, so that the scan and its floor both run against a warm cache.
void warmUp() {
    catalog();
    covers();
}

} // namespace

BENCHMARK(BM_StatAndReadHeads)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CatalogScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CatalogMake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EveryPage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, few, "karateka 12", nullptr, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, many, "dk", nullptr, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, none, "no such title", nullptr, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, category, "volume 3", "Collection 4", true)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    warmUp();
    std::fprintf(stderr, "library: %s, %zu files, %zu images, %lld pages\n", library().c_str(),
                 walked().size(), catalog().images.size(),
                 static_cast<long long>(catalog().pages()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& m = means();
    if (m.count("floor") && m.count("scan") && m["floor"] > 0) {
        double n = static_cast<double>(walked().size());
        std::printf("\nscan %.2f us/image, floor (stat + 16 KiB read) %.2f us/image, "
                    "ratio %.2f (target 1.5 or less)\n",
                    m["scan"] / n * 1e6, m["floor"] / n * 1e6, m["scan"] / m["floor"]);
    }
    return 0;
}

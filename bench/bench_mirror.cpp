// The mirror's downloads from Debian's nginx on loopback, in one run:
//   - a first download of many small images with the pool of 4 workers, in images/s and MB/s,
//     beside curl --parallel --parallel-max 4 fetching the same URLs from the same nginx (the
//     ratio is printed): neither side waits for a slow site;
//   - the share of that download's time spent writing the record;
//   - a sync of the same titles that sends no HEAD request (its time is the planning's);
//   - an unchanged sync with one HEAD request per image.
//
// The benchmark writes nginx's configuration in a temp folder and starts it as the user that
// runs the benchmark, on a free 127.0.0.1 port; it stops it at the end.
// VUSK_BENCH_MIRROR_IMAGES sets the number of images (default 30000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../tests/ShareCore/TempFolder.h"
#include "library/Catalog.h"
#include "mirror/LocalCatalog.h"

namespace fs = std::filesystem;
using namespace vusk;
using json = nlohmann::json;

namespace {

// The size goes into the files, into the "bytes" field of both catalogs and into the MB/s figures,
// so one constant keeps the three in agreement.
constexpr std::size_t ImageBytes = 2048;

// Text that does not start with a number gives 0 from strtol, and 0 or less falls back to 30000,
// so the divisions by time and count further down work on at least one image.
std::size_t imageCount() {
    const char* env = std::getenv("VUSK_BENCH_MIRROR_IMAGES");
    long n = env ? std::strtol(env, nullptr, 10) : 30000;
    return n > 0 ? static_cast<std::size_t>(n) : 30000;
}

std::string nameOf(std::size_t i) {
    // Room for the longest result: 5 characters of "Disk ", up to 20 digits of a 64-bit number, 3
    // of ".po" and the closing zero make 29. The name holds a space, so it must be encoded before
    // it goes into a URL.
    char buf[32];
    std::snprintf(buf, sizeof buf, "Disk %05zu.po", i);
    return buf;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs curl with these arguments, its errors silenced, and waits for it.
void runCurl(std::vector<std::string> args) {
    // posix_spawnp wants pointers to writable characters, ended by a null pointer. They point into
    // args, which is this function's own copy and must not change or go away before the spawn.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp searches PATH for curl and returns 0 on success. Waiting here makes the
    // caller's clock cover curl's whole run, its start included.
    if (::posix_spawnp(&pid, "curl", &quiet, nullptr, argv.data(), environ) == 0) {
        ::waitpid(pid, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&quiet);
}

// A port on 127.0.0.1 that nothing listens on now.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // The port in the address is still zero, which asks the kernel to pick a free one; getsockname
    // then reads back which it was. If any step fails, the result stays 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    // Closed before returning, so that nginx can bind the port itself.
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

// Tells whether a server is up by making one connection and closing it again without sending a
// request.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// Debian's nginx serving the files of a temp folder as /files/NAME on a free loopback port,
// with a configuration of its own in that folder; stopped when this goes.
class Nginx {
public:
    Nginx() {
        fs::create_directories(files());
        fs::create_directories(folder_.path() / "logs");
        port_ = freePort();
        auto conf = folder_.path() / "nginx.conf";
        auto dir = folder_.path().string();
        {
            // The stream lives in a block of its own, so the file is flushed and closed before
            // nginx is started and reads it.
            std::ofstream c(conf);
            // With "daemon off" the spawned process stays the master, so pid_ is the process to
            // signal and wait for. The temp paths lie in the own folder because an ordinary user
            // may not write to the built-in ones. The very high keepalive_requests keeps nginx
            // from closing connections after a number of requests, which would add reconnects to
            // the times.
            c << "daemon off;\n"
              << "worker_processes 2;\n"
              << "pid " << dir << "/nginx.pid;\n"
              << "error_log " << dir << "/logs/error.log;\n"
              << "events { worker_connections 1024; }\n"
              << "http {\n"
              << "    access_log off;\n"
              << "    sendfile on;\n"
              << "    tcp_nodelay on;\n"
              << "    keepalive_requests 100000000;\n"
              << "    default_type application/octet-stream;\n"
              << "    client_body_temp_path " << dir << "/body;\n"
              << "    proxy_temp_path " << dir << "/proxy;\n"
              << "    fastcgi_temp_path " << dir << "/fastcgi;\n"
              << "    uwsgi_temp_path " << dir << "/uwsgi;\n"
              << "    scgi_temp_path " << dir << "/scgi;\n"
              << "    server {\n"
              << "        listen 127.0.0.1:" << port_ << ";\n"
              << "        root " << dir << "/site;\n"
              << "    }\n"
              << "}\n";
        }
        // Not on an ordinary user's PATH on Debian.
        std::string program = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
        // The error log is also given with -e because nginx opens a log before it has read the
        // configuration; the built-in one may not be writable for this user.
        std::vector<std::string> args{
            program, "-q", "-p", dir, "-e", dir + "/logs/error.log", "-c", conf.string()};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("nginx could not be started (scripts/install-deps.sh)");
        }
        // Polls until the port answers, up to 500 pauses of 10 ms, about 5 s in all. Without the
        // wait the first request could come before nginx listens.
        for (int i = 0; i < 500 && !accepts(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!accepts(port_)) {
            throw std::runtime_error("nginx did not start: see " + dir + "/logs/error.log");
        }
    }
    ~Nginx() {
        // The check matters because kill with -1 would signal every process this user may signal.
        // Members are destroyed after this body, so nginx has ended before its folder goes.
        if (pid_ > 0) {
            ::kill(pid_, SIGQUIT); // the master stops its workers and leaves
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would hold the same pid_ and stop the same process a second time.
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // The server's root is "site", so a file in here is served under /files/.
    fs::path files() const { return folder_.path() / "site" / "files"; }
    // Ends with a slash; SyncWithoutHeads replaces this exact text in the record.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The name must already be URL-encoded, whereas put() takes the plain file name.
    std::string url(const std::string& name) const { return base() + "files/" + name; }
    int port() const { return port_; }

    void put(const std::string& name, const std::string& bytes) const {
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // put() returns.
        std::ofstream(files() / name, std::ios::binary) << bytes;
    }

private:
    testing::TempFolder folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Call it after start(): a catalog that is idle already returns at once. The 5 ms poll can add
// about that much to a measured time.
bool waitIdle(const LocalCatalog& m) {
    while (m.busy()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the benchmarks share and main reports. FirstDownload fills the "mirror" folder in temp,
// which both syncs then build on. A time still at 0 means that its benchmark did not run.
struct Run {
    Nginx site;
    testing::TempFolder temp;
    std::size_t count = imageCount();
    double mirrorSeconds = 0;
    double curlSeconds = 0;
    double recordSeconds = 0;
    double planSeconds = 0;
    double headSeconds = 0;
    std::string log;

    Run() {
        json volumes = json::array();
        json quiet = json::array();
        std::string body(ImageBytes, '\0');
        for (std::size_t i = 0; i < count; ++i) {
            auto n = nameOf(i);
            // Gives each image different content without changing the length: "Disk 00007.po" has
            // 13 characters, so three dots fill it up to the 16 that are replaced.
            body.replace(0, 16, (n + "................").substr(0, 16));
            site.put(n, body);
            volumes.push_back({{"name", "Disk " + std::to_string(i)},
                               {"url", site.url(Catalog::urlEncode(n))},
                               {"bytes", ImageBytes}});
            // The same images at an address the mirror asks no HEAD of.
            quiet.push_back({{"name", "Disk " + std::to_string(i)},
                             {"url", "http://localhost:" + std::to_string(site.port()) + "/files/" +
                                         Catalog::urlEncode(n)},
                             {"bytes", ImageBytes}});
        }
        site.put("catalog.json", json{{"volumes", volumes}}.dump());
        site.put("quiet.json", json{{"volumes", quiet}}.dump());
    }
};

Run& run() {
    // Made at the first call, which comes before the timed loops, so writing the images and
    // starting nginx is in no result. It is destroyed at exit, which stops nginx.
    static Run r;
    return r;
}

void FirstDownload(benchmark::State& state) {
    auto& r = run();
    for (auto _ : state) {
        auto dir = r.temp.path() / "mirror";
        // The folder does not exist yet in the one iteration, so everything has to be downloaded;
        // a second iteration would find the files there.
        LocalCatalog m(dir, r.site.url("catalog.json"));
        // Set before start() so that no line is missed. A later line with "fetched" replaces an
        // earlier one, and main prints the last.
        m.setOnLog([&](const std::string& line) {
            if (line.find("fetched") != std::string::npos) {
                r.log = line;
            }
        });
        auto t0 = std::chrono::steady_clock::now();
        m.start("download", LocalCatalog::Reset::none(), false);
        waitIdle(m);
        r.mirrorSeconds = seconds(t0);
        state.SetIterationTime(r.mirrorSeconds);

        // The time the download spent writing its record: the journal's entries, summed over
        // the workers, and the record's rewrites.
        r.recordSeconds = m.recordSeconds();
    }
    state.counters["images/s"] = double(r.count) / r.mirrorSeconds;
    // A megabyte is 1048576 bytes here: 30000 images of 2048 bytes are 58.6 MB, so a download of 2
    // s gives 29.3 MB/s.
    state.counters["MB/s"] = double(r.count * ImageBytes) / 1048576.0 / r.mirrorSeconds;
    // The workers' times are added up but divided by elapsed time: four workers writing 0.25 s
    // each during a 10 s download count as 10%.
    state.counters["record %"] = 100.0 * r.recordSeconds / r.mirrorSeconds;
}

void CurlParallelBaseline(benchmark::State& state) {
    auto& r = run();
    for (auto _ : state) {
        auto out = r.temp.path() / "curl";
        fs::create_directories(out);
        auto config = r.temp.path() / "curl.conf";
        {
            // One url and output pair per image, written and closed before the clock starts. The
            // quotes are needed for the space in the output names.
            std::ofstream c(config);
            for (std::size_t i = 0; i < r.count; ++i) {
                auto n = nameOf(i);
                c << "url = \"" << r.site.url(Catalog::urlEncode(n)) << "\"\n"
                  << "output = \"" << (out / n).string() << "\"\n";
            }
        }
        auto t0 = std::chrono::steady_clock::now();
        // The first entry is the program's own name, as argv[0]. The limit of 4 matches the
        // mirror's pool of workers.
        runCurl({"curl", "--silent", "--parallel", "--parallel-max", "4", "-H",
                 "Accept-Encoding: identity", "-K", config.string()});
        r.curlSeconds = seconds(t0);
        state.SetIterationTime(r.curlSeconds);
    }
    state.counters["images/s"] = double(r.count) / r.curlSeconds;
    state.counters["MB/s"] = double(r.count * ImageBytes) / 1048576.0 / r.curlSeconds;
}

// Needs the folder that FirstDownload left; without it the directory iterator throws. All of the
// preparation happens before the clock starts.
void SyncWithoutHeads(benchmark::State& state) {
    auto& r = run();
    for (auto _ : state) {
        // The first download's folder, recorded for the addresses that are not asked.
        auto from = r.temp.path() / "mirror";
        auto dir = r.temp.path() / "quiet";
        fs::create_directories(dir / "disks");
        for (const auto& e : fs::directory_iterator(from / "disks")) {
            // Hard links give the second folder the same files without copying their data. They
            // work because both folders lie in the same temp folder, and they fail if the name
            // exists, so this can run only once.
            fs::create_hard_link(e.path(), dir / "disks" / e.path().filename());
        }
        std::ifstream in(from / "images.tsv");
        std::ofstream rec(dir / "images.tsv");
        std::string prefix = r.site.base();
        std::string quiet = "http://localhost:" + std::to_string(r.site.port()) + "/";
        for (std::string line; std::getline(in, line);) {
            if (auto at = line.find(prefix); at != std::string::npos) {
                line.replace(at, prefix.size(), quiet);
            }
            rec << line << "\n";
        }
        // Closed here so that the whole record is on disk before the catalog is made on this
        // folder.
        rec.close();
        LocalCatalog m(dir, r.site.url("quiet.json"));
        auto t0 = std::chrono::steady_clock::now();
        m.start("sync", LocalCatalog::Reset::none(), false);
        waitIdle(m);
        r.planSeconds = seconds(t0);
        state.SetIterationTime(r.planSeconds);
    }
}

void UnchangedSyncWithHeads(benchmark::State& state) {
    auto& r = run();
    for (auto _ : state) {
        // The same folder and catalog address as in FirstDownload, which must have run before;
        // nothing on the site has changed since.
        LocalCatalog m(r.temp.path() / "mirror", r.site.url("catalog.json"));
        auto t0 = std::chrono::steady_clock::now();
        m.start("sync", LocalCatalog::Reset::none(), false);
        waitIdle(m);
        r.headSeconds = seconds(t0);
        state.SetIterationTime(r.headSeconds);
    }
    state.counters["HEAD/s"] = double(run().count) / r.headSeconds;
}

// Benchmarks run in the order of registration by default, and the syncs rely on the first download
// coming before them. One iteration each, since a repeat would find its folders already filled;
// manual time leaves the preparation inside the loops out of the result.
BENCHMARK(FirstDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(CurlParallelBaseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(SyncWithoutHeads)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(UnchangedSyncWithHeads)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& r = run();
    // Both times are needed for the ratio, and a benchmark filter can leave either out. Curl's
    // time is divided by the mirror's, so higher is better: 9 s against 10 s gives 0.90x, which
    // meets the target.
    if (r.mirrorSeconds > 0 && r.curlSeconds > 0) {
        std::printf("first download of %zu images from nginx: mirror %.2f s, curl --parallel "
                    "--parallel-max 4 %.2f s, ratio %.2fx of curl's speed (target >= 0.85x)\n",
                    r.count, r.mirrorSeconds, r.curlSeconds, r.curlSeconds / r.mirrorSeconds);
        std::printf("record writing: %.1f%% of the download's time (target < 10%%)\n",
                    100.0 * r.recordSeconds / r.mirrorSeconds);
        std::printf("  %s\n", r.log.c_str());
    }
    if (r.planSeconds > 0) {
        std::printf("sync of %zu titles without HEAD requests: %.2f s (target < 2 s)\n", r.count,
                    r.planSeconds);
    }
    if (r.headSeconds > 0) {
        std::printf("unchanged sync with %zu HEAD requests: %.2f s\n", r.count, r.headSeconds);
    }
    // The targets are only printed; a missed one does not change the exit status.
    return 0;
}

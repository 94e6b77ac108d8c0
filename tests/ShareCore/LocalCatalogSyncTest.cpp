/*
 * Runs LocalCatalog jobs against a fake web site and a temporary folder, and judges them by the
 * log, the files left on disk and the requests the site recorded. Jobs work in the background, so
 * a test starts one, waits until the mirror is idle and then reads the results; tests that look
 * into a running job first wait for the stage they need. The site, folder, log and paused clock
 * belong to the fixture and outlast each mirror, so building another mirror on the same folder
 * acts as a restart. The log and the request list keep growing across jobs, which is why tests
 * clear them before a job whose output they count or search.
 */
#include "mirror/LocalCatalog.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FakeCatalogSite.h"
#include "LocalCatalogTestSupport.h"
#include "TempFolder.h"
#include "library/Catalog.h"

using namespace vusk;
using vusk::testing::FakeCatalogSite;
using vusk::testing::LogLines;
using vusk::testing::PausedTime;
using vusk::testing::TempFolder;
using vusk::testing::waitDownloading;
using vusk::testing::waitIdle;
namespace fs = std::filesystem;
using json = nlohmann::json;
using vusk::testing::content;
using vusk::testing::hasPart;
using vusk::testing::hexDigest;
using vusk::testing::md5;
using vusk::testing::readAll;

namespace {

// Both limits are text because they are handed over through the environment.
constexpr const char* QuickTimeout = "0.5"; // seconds a silent host is waited for
constexpr const char* QuickRest = "0.5";    // seconds a silent host rests

// Shared ground for the tests below. A test first puts a catalog and its images on the site, then
// builds a mirror and runs jobs on it; changing the site afterwards has no effect on the mirror
// until its next job.
class LocalCatalogNet : public ::testing::Test {
protected:
    // Runs before the test body, so the short limits are in the environment before any mirror is
    // built. The final 1 replaces values inherited from the shell, which could otherwise make the
    // silent host tests slow.
    LocalCatalogNet() {
        ::setenv("ZUM_LOCAL_TIMEOUT", QuickTimeout, 1);
        ::setenv("ZUM_LOCAL_HOST_REST", QuickRest, 1);
    }

    // Time runs as the system's plus whatever the mirror paused for: pauses cost nothing.
    LocalCatalog::Clock clock() {
        // Both functions reach the fixture through this, so a mirror must not outlive the test
        // that built it.
        return {[this] { return pausedTime.now(); },
                [this](double s) {
                    // The pause is booked on the clock instead of being slept through. The one
                    // real millisecond keeps a loop that pauses again and again from taking the
                    // whole processor.
                    pausedTime.pause(s);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }};
    }
    // Builds a mirror on the shared folder without starting a job. Each call makes a new object
    // that knows only what earlier ones left on disk.
    std::unique_ptr<LocalCatalog> mirror(const std::string& catalogName = "catalog.json") {
        auto m = std::make_unique<LocalCatalog>(dir, site.url("files", catalogName), clock());
        m->setOnLog(log.fn());
        return m;
    }
    // Replaces the served catalog as a whole. The copies object maps an image's address to the
    // address of its copy on another host; left empty, images come from the addresses in their
    // titles.
    void catalog(const std::vector<json>& titles, json copies = json::object(),
                 const std::string& name = "catalog.json") {
        site.put(name, json{{"volumes", titles}, {"mirror", copies}}.dump());
    }
    // The mode is the part of the address that tells the site how to serve the file, for example
    // plainly, slowly or with an error. The default of 1024 bytes matches the default size of
    // content(), so one such image shows up as 1 KB in the log.
    json title(const std::string& name, const std::string& mode, const std::string& file,
               json extra = json::object()) {
        json t = {{"name", name}, {"url", site.url(mode, file)}, {"bytes", 1024}};
        // Extra members are set last, so they can also replace a default: {"bytes", 5} gives a
        // title of 5 bytes, not 1024.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            t[it.key()] = it.value();
        }
        return t;
    }
    // True means that the job ran and ended, not that it succeeded: a job stopped by HTTP 500
    // returns true as well. False means that the start was refused or that the wait gave up. The
    // true passed to start() makes the job log its "started" line.
    bool runJob(LocalCatalog& m, const std::string& what = "sync",
                const LocalCatalog::Reset& reset = LocalCatalog::Reset::none()) {
        if (!m.start(what, reset, true)) {
            return false;
        }
        return waitIdle(m);
    }
    std::vector<double> pausesSeen() { return pausedTime.pauses(); }
    // Tells images from catalogs by the word "catalog" in the request, so it fits tests whose
    // catalog file has that word in its name; a catalog called slow.json would be counted as an
    // image.
    int imageGets() {
        int n = 0;
        for (const auto& r : site.requests()) {
            n += r.rfind("GET /", 0) == 0 && r.find("catalog") == std::string::npos ? 1 : 0;
        }
        return n;
    }
    // HEAD requests are how a sync asks whether an image changed without fetching its bytes.
    int heads() {
        int n = 0;
        for (const auto& r : site.requests()) {
            n += r.rfind("HEAD ", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    FakeCatalogSite site;
    TempFolder temp;
    // Built from temp, so it has to be declared after it. This is just a path: the folder itself
    // is made by a job or by a test that writes into it.
    fs::path dir = temp.path() / "Mirror";
    LogLines log;
    PausedTime pausedTime;
};

} // namespace

// ---- Downloader ----

TEST_F(LocalCatalogNet, CatalogFailures) {
    // A well-formed catalog without titles has to fail like a server error. Taken at its word, it
    // would mean that every image had left the catalog.
    site.put("empty.json", R"({"volumes": []})");
    struct Case {
        std::string url;
        std::string text; // empty: any reason
    } cases[] = {
        {site.url("e500", "catalog.json"), "HTTP 500"},
        {site.url("files", "empty.json"), "the catalog came back empty"},
        {site.url("files", "absent.json"), "HTTP 404"},
        {"", "bad catalog URL"},
        {"file:///etc/hostname", "bad catalog URL"},
        {site.refusedURL("catalog.json"), ""},
    };
    // Plays the catalog kept from an earlier sync. It is not JSON, so no titles load from it and
    // the count stays 0, and any write to the file by a failed job would show.
    temp.write("Mirror/catalog.json", "old");
    for (const auto& c : cases) {
        LocalCatalog m(dir, c.url, clock());
        m.setOnLog(log.fn());
        log.clear();
        ASSERT_TRUE(runJob(m));
        const std::string stopped = "Vusk Catalog Local R/W: sync stopped: ";
        // The reason given for a refused connection is left open, so for that case the fixed start
        // of the line is all that is compared.
        if (c.text.empty()) {
            EXPECT_TRUE(log.hasPrefix(stopped)) << c.url;
        } else {
            EXPECT_TRUE(log.has(stopped + c.text)) << c.url;
        }
        EXPECT_EQ(readAll(dir / "catalog.json"), "old");
        EXPECT_EQ(m.count(), 0) << c.url;
    }
}

// The copy map names an address no title has. Comparing the files byte for byte shows that the
// mirror keeps the reply itself and does not write out its own reading of it, which could drop or
// reorder such members.
TEST_F(LocalCatalogNet, CatalogIsStoredAsReceived) {
    site.put("a.po", content("a"));
    catalog({title("A", "files", "a.po")}, {{"u", "v"}});
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    EXPECT_EQ(m->count(), 1);
    EXPECT_EQ(readAll(dir / "catalog.json"), readAll(site.path("catalog.json")));
    EXPECT_TRUE(fs::is_directory(dir / "disks"));
    auto asked = site.requests();
    // One job reads the catalog once, even though it both stores the file and works from its
    // titles.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET /files/catalog.json"), 1);
}

// A local file that shows whether anything opened it for reading: a FIFO whose writer waits
// for readers, so that no reader ever hangs on it.
class WatchedFifo {
public:
    // The FIFO has to exist before the thread starts, since the thread opens it by name at once.
    explicit WatchedFifo(fs::path path) : path_(std::move(path)) {
        ::mkfifo(path_.c_str(), 0600);
        writer_ = std::thread([this] {
            for (;;) {
                // Opening a FIFO for writing blocks until some reader opens it, so the return of
                // this call is itself the sign that somebody did. Nothing is ever written.
                int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
                // The reader that ended the wait may be release() itself. The flag tells the two
                // apart, so the object's own open is not counted.
                if (released_) {
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    return;
                }
                // After noting the reader, the thread closes its end, which gives the reader an
                // end of file instead of a hang, and goes back to wait for the next one.
                opened_ = true;
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
    }
    ~WatchedFifo() { release(); }
    WatchedFifo(const WatchedFifo&) = delete;
    WatchedFifo& operator=(const WatchedFifo&) = delete;
    // Whether a reader other than this object opened the file.
    bool opened() {
        // Asking ends the watch, so ask after everything that might read the file has finished.
        // Once the thread is joined, no one writes to the flag any more and the answer is final.
        release();
        return opened_;
    }
    const fs::path& path() const { return path_; }

private:
    // Ends the writer thread. It may run twice, from opened() and again from the destructor: after
    // the first join the thread is no longer joinable and the second call returns at once.
    void release() {
        if (!writer_.joinable()) {
            return;
        }
        // Has to come before the open below. In the other order the thread could wake up, find the
        // flag still false and report this object's own open as a foreign reader.
        released_ = true;
        // O_NONBLOCK lets the read end open at once even if the thread is between two rounds and
        // not waiting yet. The descriptor stays open until the join, so the thread's next open
        // finds a reader and returns whenever it comes.
        int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_.join();
        if (fd >= 0) {
            ::close(fd);
        }
    }
    fs::path path_;
    std::atomic<bool> released_{false};
    std::atomic<bool> opened_{false};
    std::thread writer_;
};

// Addresses with other schemes must be refused both when a title names them and when a web server
// redirects to them. The TCP listener and the two FIFOs catch any attempt that gets through.
TEST_F(LocalCatalogNet, OnlyWebAddressesAreFetched) {
    // A TCP service on loopback that must receive nothing.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port is still 0 here, so the system picks a free one; getsockname() below reads back
    // which.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // From here the kernel completes connections by itself and queues them. A connection made
    // during the job is therefore still waiting when accept() is called after it.
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    auto service = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    WatchedFifo asked(temp.path() / "asked.po");
    WatchedFifo redirected(temp.path() / "redirected.po");

    site.put("a.po", content("a"));
    auto named = [](const std::string& name, const std::string& url) {
        return json{{"name", name}, {"url", url}, {"bytes", 1024}};
    };
    catalog({title("A", "files", "a.po"), named("Gopher", "gopher://" + service + "/1g.po"),
             named("Dict", "dict://" + service + "/d.po"), named("Host", "file:///etc/hostname"),
             named("Asked", "file://" + asked.path().string()),
             named("To file", site.url("to", "rf.po") + "?" +
                                  Catalog::urlEncode("file://" + redirected.path().string())),
             named("To FTP", site.url("to", "rftp.po") + "?" +
                                 Catalog::urlEncode("ftp://" + service + "/rftp.po"))});
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));

    EXPECT_TRUE(log.has("Vusk Catalog Local R/W download: 1 image(s) fetched (1 KB), 6 failed "
                        "(Sync tries them again)"));
    for (auto file : {"1g.po", "d.po", "hostname", "asked.po"}) {
        EXPECT_TRUE(log.has("could not fetch " + std::string(file) + ": bad URL")) << file;
    }
    // These two fail while the redirect is followed, not when the title's address is checked, so
    // the wording of the reason is left open.
    for (auto file : {"rf.po", "rftp.po"}) {
        EXPECT_TRUE(log.hasPrefix("could not fetch " + std::string(file) + ": ")) << file;
        EXPECT_FALSE(fs::exists(dir / "disks" / file)) << file;
    }
    EXPECT_FALSE(fs::exists(dir / "disks" / "hostname"));
    EXPECT_EQ(readAll(dir / "disks" / "a.po"), content("a"));
    // The listener does not block, so an empty queue gives -1 at once: nobody connected during the
    // job.
    int connection = ::accept(listener, nullptr, nullptr);
    EXPECT_EQ(connection, -1) << "the TCP service was reached";
    if (connection >= 0) {
        ::close(connection);
    }
    ::close(listener);
    EXPECT_FALSE(asked.opened());
    EXPECT_FALSE(redirected.opened());
}

// ---- Sync ----

TEST_F(LocalCatalogNet, FirstDownloadThenAnUnchangedSync) {
    // Four images of 1024 bytes each, which the log reports as 4 KB.
    for (auto n : {"a.po", "b.po", "p1.po", "p2.po"}) {
        site.put(n, content(n));
    }
    // Alpha brings its own image and two parts, Beta one image: two titles but four images. Two
    // serving modes are mixed so that the later sync has to recognise unchanged images under both.
    catalog({title("Alpha", "files", "a.po",
                   {{"parts", {site.url("files", "p1.po"), site.url("lm", "p2.po")}}}),
             title("Beta", "lm", "b.po")});
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W: download started"));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W download: 4 image(s) fetched (4 KB)"));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W: 2 titles, 4 images, 4 KB on disk"));
    EXPECT_FALSE(fs::exists(dir / ".working"));
    EXPECT_GT(m->synced(), 0);
    EXPECT_EQ(m->count(), 2);
    EXPECT_EQ(readAll(dir / "disks" / "p2.po"), content("p2.po"));
    auto record = readAll(dir / "images.tsv");
    // A record line is separated by tabs: file name, address, size, the tag the server gave, and
    // the state. For this mode the tag is the MD5 of the content in quotes.
    EXPECT_NE(record.find("a.po\t" + site.url("files", "a.po") + "\t1024\t\"" +
                          md5(content("a.po")) + "\"\tok\t"),
              std::string::npos);
    EXPECT_NE(record.find("#synced " + std::to_string(m->synced()) + "\n"), std::string::npos);
    // The page handed to a client names the parts under the mirror's own address, not under the
    // site they were fetched from.
    EXPECT_NE(m->pageJSON(1, "http://h/", true)
                  .find("\"parts\": [\"http://h/vusk-local/disks/p1.po\", "
                        "\"http://h/vusk-local/disks/p2.po\"]"),
              std::string::npos);

    // With nothing changed, the second job costs one HEAD request for each of the four images and
    // no GET.
    site.clearRequests();
    log.clear();
    ASSERT_TRUE(runJob(*m, "sync"));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W sync: 0 image(s) fetched (0 KB)"));
    EXPECT_EQ(imageGets(), 0);
    EXPECT_EQ(heads(), 4);
}

TEST_F(LocalCatalogNet, CopyHostFirstAndItsTags) {
    site.put("a.po", content("a"));
    site.put("copy-a.po", content("a"));
    site.put("b.po", content("b"));
    // Image a.po has a working copy. The copy of b.po answers 404, so its download has to fall
    // back to the title's own address.
    catalog({title("A", "lm", "a.po"), title("B", "lm", "b.po")},
            {{site.url("lm", "a.po"), site.url("files", "copy-a.po")},
             {site.url("lm", "b.po"), site.url("e404", "b.po")}});
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    auto record = readAll(dir / "images.tsv");
    // A tag received from a copy is stored with the prefix "copy:", which keeps it apart from a
    // tag of the title's own host: two servers may tag the same bytes differently.
    EXPECT_NE(record.find("\tcopy:\"" + md5(content("a")) + "\"\t"), std::string::npos);
    EXPECT_TRUE(log.has("no copy of b.po on a2vusk: asking " + site.hostPort()));
    EXPECT_EQ(readAll(dir / "disks" / "b.po"), content("b"));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W download: 2 image(s) fetched (2 KB)"));

    // The same titles with another copy map, then that catalog unchanged: each reset of b.po
    // takes it from the copy the new map names.
    site.put("copy-b.po", content("b"));
    catalog({title("A", "lm", "a.po"), title("B", "lm", "b.po")},
            {{site.url("lm", "a.po"), site.url("files", "copy-a.po")},
             {site.url("lm", "b.po"), site.url("files", "copy-b.po")}});
    for (int round = 0; round < 2; ++round) {
        site.clearRequests();
        log.clear();
        ASSERT_TRUE(runJob(*m, "reset", LocalCatalog::Reset::files({"b.po"}))) << round;
        EXPECT_FALSE(log.hasPrefix("no copy of b.po")) << round;
        auto requests = site.requests();
        // Requests of every method count here, so exactly one means that the reset fetched the
        // copy directly, without a HEAD before it and without a second try.
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [](const std::string& r) {
                                    return r.find("/copy-b.po") != std::string::npos;
                                }),
                  1)
            << round;
        EXPECT_EQ(readAll(dir / "disks" / "b.po"), content("b")) << round;
    }
}

TEST_F(LocalCatalogNet, ChangedImagesAreReplacedButTheUsersAreOnlyMarkedNewer) {
    site.put("a.po", content("a"));
    site.put("b.po", content("b"));
    catalog({title("A", "files", "a.po"), title("B", "files", "b.po")});
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    // Marks the image as the user's without touching its bytes, so the file must still hold
    // content("b") after the sync.
    ASSERT_TRUE(m->noteWrite("b.po"));
    site.put("a.po", content("A2"));
    site.put("b.po", content("B2"));
    log.clear();
    ASSERT_TRUE(runJob(*m));
    EXPECT_EQ(readAll(dir / "disks" / "a.po"), content("A2"));
    EXPECT_EQ(readAll(dir / "disks" / "b.po"), content("b"));
    EXPECT_TRUE(log.has("newer copy on a2vusk: b.po (yours kept; Reset takes it)"));
    // Of the two changed images a.po is fetched, which gives the "1 updated", while b.po is just
    // counted as newer.
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W sync: 1 image(s) fetched (1 KB), 1 updated, 1 "
                        "newer copy of images marked yours (kept)"));
    EXPECT_EQ(m->status("b.po"), "newer");
    log.clear();
    // The sync after that finds a.po up to date and does not report b.po's newer copy a second
    // time.
    ASSERT_TRUE(runJob(*m));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W sync: 0 image(s) fetched (0 KB)"));

    // A reset takes the catalog's copy and the image is no longer the user's.
    log.clear();
    ASSERT_TRUE(runJob(*m, "reset", LocalCatalog::Reset::files({"b.po"})));
    EXPECT_EQ(readAll(dir / "disks" / "b.po"), content("B2"));
    // An empty status means an image that simply follows the catalog: neither the user's, newer
    // nor added.
    EXPECT_EQ(m->status("b.po"), "");
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W reset: 1 image(s) fetched (1 KB)"));
}

TEST_F(LocalCatalogNet, ImagesThatLeaveTheCatalog) {
    std::vector<json> titles;
    // Fourteen titles keep the first removal under the limit of a quarter: 2 of 14 is about 14
    // percent. Later 11 of the remaining 12 go at once, far above it.
    for (int i = 0; i < 14; ++i) {
        auto n = "t" + std::to_string(i) + ".po";
        site.put(n, content(n));
        titles.push_back(title("T" + std::to_string(i), "files", n));
    }
    catalog(titles);
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    ASSERT_TRUE(m->noteWrite("t0.po"));

    // Two gone: t1.po is removed, the user's t0.po stays as a retired title.
    catalog(std::vector<json>(titles.begin() + 2, titles.end()));
    log.clear();
    ASSERT_TRUE(runJob(*m));
    EXPECT_TRUE(log.has("no longer in the Vusk catalog: T0 (yours kept; Reset removes it)"));
    // Two titles left the catalog but one file goes. What decides is the mark set by noteWrite(),
    // not whether the bytes differ.
    EXPECT_TRUE(log.has("no longer in the Vusk catalog, removed: t1.po"));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W sync: 0 image(s) fetched (0 KB), 1 removed (no "
                        "longer in the catalog)"));
    EXPECT_FALSE(fs::exists(dir / "disks" / "t1.po"));
    EXPECT_TRUE(fs::exists(dir / "disks" / "t0.po"));
    // The catalog no longer describes T0, so its title is saved in a file of its own, from which a
    // restarted mirror can list it again.
    EXPECT_NE(readAll(dir / "kept.json").find("\"T0\""), std::string::npos);
    auto listed = m->listed();
    // Twelve titles of the catalog and the retired one.
    ASSERT_EQ(listed.size(), 13u);
    EXPECT_TRUE(listed[0].retired);

    // The same catalog again, in this process and after a restart: the retired title stays
    // retired and is no catalog title, so nothing is fetched for it and nothing changes.
    for (bool restart : {false, true}) {
        if (restart) {
            // The old mirror is destroyed before the new one is built. A plain assignment would
            // build the new one first, while the old one still exists.
            m.reset();
            m = mirror();
        }
        site.clearRequests();
        log.clear();
        ASSERT_TRUE(runJob(*m)) << restart;
        EXPECT_TRUE(log.has("Vusk Catalog Local R/W sync: 0 image(s) fetched (0 KB)")) << restart;
        EXPECT_FALSE(log.hasPrefix("no longer in the Vusk catalog")) << restart;
        EXPECT_EQ(imageGets(), 0) << restart;
        listed = m->listed();
        ASSERT_EQ(listed.size(), 13u) << restart;
        EXPECT_TRUE(listed[0].retired) << restart;
        EXPECT_EQ(listed[0].name(), "T0") << restart;
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                                [](const LocalTitle& t) { return t.retired; }),
                  1)
            << restart;
        EXPECT_TRUE(fs::exists(dir / "disks" / "t0.po")) << restart;
    }

    // A reset of the user's copies drops the retired title and its file.
    log.clear();
    ASSERT_TRUE(runJob(*m, "reset", LocalCatalog::Reset::yours()));
    EXPECT_FALSE(fs::exists(dir / "disks" / "t0.po"));
    // T0 was the last retired title, so the file goes away altogether and is not left behind
    // empty.
    EXPECT_FALSE(fs::exists(dir / "kept.json"));
    EXPECT_EQ(m->count(), 12);

    // Eleven of twelve gone at once is too many: nothing is removed.
    catalog({titles[13]});
    log.clear();
    ASSERT_TRUE(runJob(*m));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W: 11 images are no longer in the catalog. That "
                        "is over a quarter of this copy, so none were removed"));
    EXPECT_TRUE(fs::exists(dir / "disks" / "t2.po"));
}

TEST_F(LocalCatalogNet, FilesFoundInTheFolderBecomeTheUsers) {
    site.put("a.po", content("a"));
    site.put("b.po", content("b"));
    catalog({title("A", "files", "a.po"), title("B", "files", "b.po")});
    // Both files are there before the first job. The catalog knows b.po, so it becomes the user's
    // version of that image; it does not know extra.po, which counts as added.
    temp.write("Mirror/disks/b.po", content("mine"));
    temp.write("Mirror/disks/extra.po", content("added"));
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    EXPECT_TRUE(log.has("b.po was already in the folder: kept as Yours (Local), Reset takes the "
                        "a2vusk copy"));
    EXPECT_EQ(readAll(dir / "disks" / "b.po"), content("mine"));
    // Checked, not fetched: its record has no tag to compare, so it counts as unchanged.
    EXPECT_EQ(m->status("b.po"), "yours");
    EXPECT_EQ(m->status("extra.po"), "added");
    // The added file counts as a title but not among the catalog's images or their size: A, B and
    // extra.po make 3 titles, while 2 images and 2 KB cover A and B.
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W: 3 titles, 2 images, 2 KB on disk, 1 added"));
}

TEST_F(LocalCatalogNet, SilentHostIsTriedAgainAndLeftForTheNextSync) {
    site.put("a.po", content("a"));
    // Two images on the same silent host, so the messages can show that waiting, retrying and
    // giving up go by host and not by image.
    catalog({title("A", "files", "a.po"), json{{"name", "S1"}, {"url", site.silentURL("s1.po")}},
             json{{"name", "S2"}, {"url", site.silentURL("s2.po")}}});
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    auto h = site.silentHost();
    EXPECT_TRUE(log.has(h + " is not answering. Its images wait until the rest are done"));
    EXPECT_TRUE(log.has(h + " is still not answering: 2 images left for the next Sync"));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W download: 1 image(s) fetched (1 KB), 2 left for "
                        "the next Sync (" +
                        h + " not answering)"));
    // The job counts as a sync although two images are missing, and the time of the next automatic
    // one is reckoned from it.
    EXPECT_GT(m->synced(), 0);
    // Left images make the automatic sync come after an hour instead of a day.
    EXPECT_FALSE(m->autoSync(false, m->synced() + 3599));
    // False asks for the daily check, which normally comes after 86400 seconds; the images left
    // behind shorten that to 3600.
    EXPECT_TRUE(m->autoSync(false, m->synced() + 3600));
    // The accepted call started a real job, which has to end before the fixture's site and clock
    // are taken down.
    EXPECT_TRUE(waitIdle(*m));
}

TEST_F(LocalCatalogNet, SilentHostsWithoutANameAreListedToo) {
    site.put("a.po", content("a"));
    // Nothing follows the last "://" of the first address: its host is the empty text.
    catalog({title("A", "files", "a.po"),
             json{{"name", "S1"}, {"url", site.silentURL("s1.po") + "?from=://"}},
             json{{"name", "S2"}, {"url", site.silentURL("s2.po")}}});
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    auto h = site.silentHost();
    // The line starts with a space because the host in front of it is the empty text. Each host
    // has one image here: the two addresses are grouped by the name read from them, not by the
    // server they reach.
    EXPECT_TRUE(log.has(" is still not answering: 1 image left for the next Sync"));
    EXPECT_TRUE(log.has(h + " is still not answering: 1 image left for the next Sync"));
    // The names are joined with a comma, so the empty first one leaves "(, " before the second.
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W download: 1 image(s) fetched (1 KB), 2 left for "
                        "the next Sync (, " +
                        h + " not answering)"));
}

TEST_F(LocalCatalogNet, StopEndsTheDownloadsAndKeepsTheLastSync) {
    std::vector<json> titles;
    for (int i = 0; i < 6; ++i) {
        auto n = "s" + std::to_string(i) + ".po";
        // 6400 bytes at the trickle's pace take far longer than the test needs to reach its stop,
        // so none of the six can finish and the count of 0 fetched holds.
        site.put(n, content(n, 64 * 100));
        titles.push_back(title(n, "trickle", n));
    }
    catalog(titles);
    auto m = mirror();
    ASSERT_TRUE(m->start("download", LocalCatalog::Reset::none(), true));
    // A stop that came while the catalog was still being read would end the job with another
    // message, so the test waits for the downloads to begin.
    ASSERT_TRUE(waitDownloading(*m));
    EXPECT_EQ(m->jobLine().rfind("download: 0 of 6 images", 0), 0u) << m->jobLine();
    m->stop();
    ASSERT_TRUE(waitIdle(*m, std::chrono::seconds(10)));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W download stopped: 0 image(s) fetched (0 KB), 6 "
                        "not fetched yet (Sync fetches the rest)"));
    EXPECT_FALSE(hasPart(dir / "disks"));
    // A stopped job does not count as a sync. This folder never had one, so the time stays 0.
    EXPECT_EQ(m->synced(), 0);
    EXPECT_FALSE(fs::exists(dir / ".working"));
}

TEST_F(LocalCatalogNet, StopEndsATricklingCatalogRequest) {
    // Fifty seconds of catalog at the trickle's pace.
    site.put("a.po", content("a"));
    // Spaces after the closing brace leave the JSON valid. The reply is long without being wrong,
    // so the stop is the one thing that can end the job early.
    site.put("catalog.json",
             json{{"volumes", {title("A", "files", "a.po")}}}.dump() + std::string(64000, ' '));
    LocalCatalog m(dir, site.url("trickle", "catalog.json"), clock());
    m.setOnLog(log.fn());
    ASSERT_TRUE(m.start("sync", LocalCatalog::Reset::none(), true));
    // Waits up to 500 times 10 ms, that is five seconds, for the request to reach the site.
    for (int i = 0; i < 500 && site.requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Gives the reply time to start flowing, so that the stop meets a transfer under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m.stop();
    // Five seconds is a tenth of what the whole reply would take: a stop that waited for the
    // catalog to arrive would miss this.
    ASSERT_TRUE(waitIdle(m, std::chrono::seconds(5)));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W: sync stopped: the catalog was not read"));
    EXPECT_FALSE(fs::exists(dir / "catalog.json"));
}

// ---- A catalog site that means harm ----

namespace {

// A catalog whose second title holds arrays nested so deep that the catalog nests depth
// levels.
std::string deepCatalog(const json& first, const std::string& url, std::size_t depth) {
    // The depth must be at least 3, or the unsigned subtraction wraps round. For 65 it leaves 62
    // arrays, and 3 + 62 = 65 levels is one more than a catalog may have.
    auto arrays = depth - 3; // the catalog's object, "volumes", the title
    // Joined as text on purpose: building such a value as json and dumping it would recurse once
    // for each level, which at 150000 levels could exhaust the test's own stack.
    return R"({"volumes": [)" + first.dump() + R"(, {"name": "Deep", "url": ")" + url +
           R"(", "extra": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}]}";
}

} // namespace

TEST_F(LocalCatalogNet, DeepCatalogsEndTheJobAndLeaveTheMirrorAsItWas) {
    site.put("a.po", content("a"));
    site.put("b.po", content("b"));
    site.put("deep.po", content("deep"));
    // Nested deep, but not deeper than a catalog may: the card writes it, then it is retired.
    json nested = "core";
    // 55 arrays below the three outer levels make 58, which is within the limit of 64.
    for (int i = 0; i < 55; ++i) {
        // json::array says plainly that one more level is wanted; bare braces around a single json
        // value can be taken as a copy of it.
        nested = json::array({nested});
    }
    catalog({title("A", "files", "a.po"), title("B", "files", "b.po", {{"extra", nested}})});
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    // Marked as the user's so that B outlives its removal from the catalog at the end, when its
    // deep title has to be written to kept.json.
    ASSERT_TRUE(m->noteWrite("b.po"));
    const auto stored = readAll(dir / "catalog.json");
    // The large depths would overflow the stack of any reader that recurses for each level; 65
    // tests the limit itself. Each time the stored catalog and the user's mark must come through
    // unchanged.
    for (std::size_t depth : {150000, 100000, 65}) {
        site.put("catalog.json",
                 deepCatalog(title("A", "files", "a.po"), site.url("files", "deep.po"), depth));
        log.clear();
        ASSERT_TRUE(runJob(*m)) << depth;
        EXPECT_TRUE(log.has("Vusk Catalog Local R/W: sync stopped: the catalog is nested deeper "
                            "than 64 levels"))
            << depth;
        EXPECT_EQ(readAll(dir / "catalog.json"), stored) << depth;
        EXPECT_EQ(m->status("b.po"), "yours") << depth;
        EXPECT_FALSE(fs::exists(dir / "disks" / "deep.po")) << depth;
    }

    catalog({title("A", "files", "a.po")});
    log.clear();
    ASSERT_TRUE(runJob(*m));
    EXPECT_TRUE(log.has("no longer in the Vusk catalog: B (yours kept; Reset removes it)"));
    auto kept = json::parse(readAll(dir / "kept.json"));
    // The nested value has to survive being read, written to kept.json and read again with its
    // full depth.
    EXPECT_EQ(kept["volumes"][0]["extra"], nested);
    auto again = mirror();
    auto listed = again->listed();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].name(), "B");
    EXPECT_TRUE(listed[1].retired);
    EXPECT_EQ(readAll(dir / "disks" / "b.po"), content("b"));
}

TEST_F(LocalCatalogNet, TitlesWhoseFileNamesCannotBeKeptNeverTouchTheUsersImages) {
    site.put("good.po", content("good"));
    // The site really has files under these names, so their absence from the mirror comes from the
    // check of the name and not from a 404.
    site.put("a\tb.po", content("tab"));
    site.put("c\nd.po", content("line feed"));
    // Decoded, these names hold a NUL, a tab or a line feed. A C call that takes a path stops at
    // the NUL, so "mine.po%00" would reach the user's mine.po; a tab or line feed would break up
    // the lines of the record.
    catalog({title("Good", "files", "good.po"), title("Mine", "files", "mine.po%00"),
             title("Victim", "files", "victim.po%00x"), title("Tab", "files", "a%09b.po"),
             title("Line\nfeed", "files", "c%0Ad.po")});
    temp.write("Mirror/disks/mine.po", content("mine"));
    temp.write("Mirror/disks/victim.po", content("victim"));
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    // The log shows the line feed in the title's name as a backslash and an n, so a catalog cannot
    // forge a log line of its own.
    for (auto name : {"Mine", "Victim", "Tab", "Line\\nfeed"}) {
        EXPECT_TRUE(log.has(std::string("not mirrored: ") + name +
                            " (its file name holds a control character)"))
            << name;
    }
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W download: 1 image(s) fetched (1 KB)"));
    EXPECT_EQ(m->status("mine.po"), "added");
    EXPECT_EQ(m->status("victim.po"), "added");
    // Looks up the full 11 characters, including the NUL and the x. A lookup that stopped at the
    // NUL would find the user's victim.po.
    EXPECT_FALSE(m->findFile(std::string("victim.po") + '\0' + "x"));
    EXPECT_EQ(m->counts().yours, 0);
    EXPECT_EQ(readAll(dir / "images.tsv").find("yours"), std::string::npos);
    auto requests = site.requests();
    // "%0" is common to %00, %09 and %0A, so this one search covers all four refused titles: none
    // of them was even requested.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string& r) { return r.find("%0") != std::string::npos; }),
              0);

    // Neither a reset of the user's copies nor a restart takes the user's images for the
    // catalog's, and the removal leaves them.
    ASSERT_TRUE(runJob(*m, "reset", LocalCatalog::Reset::yours()));
    m.reset();
    m = mirror();
    log.clear();
    ASSERT_TRUE(runJob(*m));
    // The catalog came back as the one loaded: its titles are not read again, and the log
    // names those left out all the same.
    EXPECT_TRUE(log.has("not mirrored: Mine (its file name holds a control character)"));
    EXPECT_FALSE(log.hasPrefix("mine.po"));
    EXPECT_FALSE(log.hasPrefix("victim.po"));
    EXPECT_EQ(m->counts().yours, 0);
    // remove() returns how many images it deleted. Only good.po came from the catalog; the two
    // added files stay.
    EXPECT_EQ(m->remove(), 1);
    EXPECT_EQ(readAll(dir / "disks" / "mine.po"), content("mine"));
    EXPECT_EQ(readAll(dir / "disks" / "victim.po"), content("victim"));
}

TEST_F(LocalCatalogNet, EndlessRepliesEndAtTheirBounds) {
    // A catalog that never ends, every piece of it a title.
    site.put("endless.json", R"({"volumes": [)");
    // The site sends this piece over and over after the opening text, so the reply stays plausible
    // JSON for as long as it is read and its size is what has to end it.
    site.put("endless.json.more", title("T", "files", "t.po").dump() + ",");
    {
        // Lives in its own block, so it is gone before the next mirror takes the same folder.
        LocalCatalog m(dir, site.url("endless", "endless.json"), clock());
        m.setOnLog(log.fn());
        ASSERT_TRUE(runJob(m));
        EXPECT_TRUE(log.has("Vusk Catalog Local R/W: sync stopped: the catalog is larger than 64 "
                            "MB"));
        EXPECT_FALSE(fs::exists(dir / "catalog.json"));
    }

    // An image reply without a length that goes on past the largest image: one attempt only.
    site.put("big.po", "x");
    site.put("good.po", content("good"));
    catalog({title("Big", "endless", "big.po"), title("Good", "files", "good.po")});
    auto m = mirror();
    log.clear();
    ASSERT_TRUE(runJob(*m, "download"));
    EXPECT_TRUE(log.has("could not fetch big.po: larger than 64 MB"));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W download: 1 image(s) fetched (1 KB), 1 failed "
                        "(Sync tries them again)"));
    EXPECT_FALSE(fs::exists(dir / "disks" / "big.po"));
    EXPECT_FALSE(hasPart(dir / "disks"));
    auto requests = site.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /endless/big.po"), 1);
}

// A title whose size claims more than the largest image a download takes is refused at that
// bound if the claim is true, so its claim takes no room: it never stops the first download.
// Claims within the bound still count, past the room the folder has.
TEST_F(LocalCatalogNet, ClaimsPastTheImageBoundTakeNoRoom) {
    site.put("huge.po", content("huge"));
    site.put("good.po", content("good"));
    // The claims run from the extreme to the nearest: the largest 64-bit number, which would
    // overflow any sum it enters; a floating-point number far beyond every integer type; one that
    // needs more than 32 bits; and one byte over the bound.
    const json claims[] = {json(std::numeric_limits<std::uint64_t>::max()), json(1e308),
                           json(70000000000ull), json(ImageDownloader::maxImageBytes + 1)};
    for (const auto& claim : claims) {
        SCOPED_TRACE(claim.dump());
        // An empty folder makes each round a first download, which is where the room is checked.
        fs::remove_all(dir);
        catalog({title("Huge", "files", "huge.po", {{"bytes", claim}}),
                 title("Good", "files", "good.po")});
        auto m = mirror();
        log.clear();
        ASSERT_TRUE(runJob(*m, "download"));
        // Both images arrive and 2 KB are counted: the log adds up the bytes received, not the
        // sizes claimed.
        EXPECT_TRUE(log.has("Vusk Catalog Local R/W download: 2 image(s) fetched (2 KB)"));
        EXPECT_FALSE(log.hasPrefix("Vusk Catalog Local R/W: download stopped"));
        EXPECT_EQ(readAll(dir / "disks" / "huge.po"), content("huge"));
    }

    // Images of the largest size taken, more of them than the folder's volume holds, beside
    // the huge claim: the room asked for is theirs alone.
    struct statvfs volume {};
    // statvfs() needs an existing path. The folder is removed again further down so that the job
    // is a first download.
    fs::create_directories(dir);
    ASSERT_EQ(::statvfs(dir.c_str(), &volume), 0);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast comes
    // first so that the product is worked out in 64 bits.
    const std::uint64_t room = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    const std::uint64_t largest = ImageDownloader::maxImageBytes;
    // One more than fits. With 1024 MB free and a bound of 64 MB this gives 16 + 1 = 17 images,
    // whose claims add up to 1088 MB.
    const std::uint64_t count = room / largest + 1;
    // At 64 MB each, 200000 images stand for about 12 TB of free room; beyond that the catalog
    // would grow too large to build here.
    if (count > 200000) {
        GTEST_SKIP() << "the volume has too much room to fill with a catalog";
    }
    std::vector<json> titles{
        title("Huge", "files", "huge.po", {{"bytes", std::numeric_limits<std::uint64_t>::max()}})};
    for (std::uint64_t i = 0; i < count; ++i) {
        // No file is put on the site for these titles, because the job has to stop before it asks
        // for the first image.
        titles.push_back(title("Big " + std::to_string(i), "files", std::to_string(i) + ".po",
                               {{"bytes", largest}}));
    }
    fs::remove_all(dir);
    catalog(titles);
    auto m = mirror();
    log.clear();
    site.clearRequests();
    ASSERT_TRUE(runJob(*m, "download"));
    // The sum holds the large images alone, without the huge claim. The comparison ends before the
    // free room, which can change while the test runs.
    EXPECT_TRUE(log.hasPrefix("Vusk Catalog Local R/W: download stopped: not enough room: " +
                              LocalCatalog::fmtMB(count * largest) + " needed, "));
    EXPECT_EQ(imageGets(), 0);
}

// ---- Jobs ----

TEST_F(LocalCatalogNet, JobStartRules) {
    site.put("a.po", content("a"));
    // The site is slow to answer for this catalog, which keeps the job in its first stage while
    // the checks below look at it.
    catalog({title("A", "files", "a.po")}, json::object(), "slow.json");
    LocalCatalog m(dir, site.url("slow", "slow.json"), clock());
    m.setOnLog(log.fn());
    EXPECT_EQ(m.statusLine(), "Vusk Catalog Local R/W: off");
    // False starts the job quietly: no "started" line may appear, as checked once the job is over.
    ASSERT_TRUE(m.start("sync", LocalCatalog::Reset::none(), false));
    EXPECT_EQ(m.jobLine(), "sync: reading the catalog...");
    EXPECT_EQ(m.statusLine(), "Vusk Catalog Local R/W  sync: reading the catalog...");
    EXPECT_FALSE(m.start("sync", LocalCatalog::Reset::none(), true));
    // No value means that the removal was refused because a job is running; that is different from
    // 0 images removed.
    EXPECT_EQ(m.remove(), std::nullopt);
    // A second mirror object of this process for the same folder is refused as well.
    LocalCatalog other(dir, site.url("files", "slow.json"), clock());
    other.setOnLog(log.fn());
    EXPECT_FALSE(other.start("reset", LocalCatalog::Reset::yours(), true));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W: another Image Manager is working in this "
                        "folder, reset not started"));
    ASSERT_TRUE(waitIdle(m));
    EXPECT_FALSE(log.has("Vusk Catalog Local R/W: sync started"));
    EXPECT_EQ(m.statusLine(),
              "Vusk Catalog Local R/W: 1 images  1 titles  1 KB   0 yours  0 newer");
    // The refusal left no trace in the second object: once the first job has given up the folder,
    // the same object can start.
    EXPECT_TRUE(other.start("sync", LocalCatalog::Reset::none(), false));
    EXPECT_TRUE(waitIdle(other));
}

TEST_F(LocalCatalogNet, FailedCatalogEndsTheJob) {
    LocalCatalog m(dir, site.url("e500", "catalog.json"), clock());
    m.setOnLog(log.fn());
    ASSERT_TRUE(runJob(m));
    // Compares the whole log, so any further line, such as a summary after the failure, would fail
    // the test.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Vusk Catalog Local R/W: sync started",
                                        "Vusk Catalog Local R/W: sync stopped: HTTP 500"}));
    EXPECT_FALSE(fs::exists(dir / ".working"));
    EXPECT_FALSE(m.busy());
}

TEST_F(LocalCatalogNet, JobKeepsItsLockFreshWhileTheCatalogLoads) {
    site.put("a.po", content("a"));
    catalog({title("A", "files", "a.po")}, json::object(), "slow.json");
    LocalCatalog m(dir, site.url("slow", "slow.json"), clock());
    // One beat every 50 ms, so the 300 ms wait below leaves room for about six of them.
    m.setLockHeartbeat(std::chrono::milliseconds(50));
    ASSERT_TRUE(m.start("sync", LocalCatalog::Reset::none(), false));
    // Sets the access and modification times to 1000 seconds after the start of 1970, so a recent
    // time can come only from a later beat.
    struct timeval old[2] = {{1000, 0}, {1000, 0}};
    ::utimes((dir / ".working").c_str(), old);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // If the job were already over, its lock file would be gone and there would be no time left to
    // read.
    ASSERT_TRUE(m.busy());
    EXPECT_GT(*LocalCatalog::mtime(dir / ".working"), std::time(nullptr) - 10);
    ASSERT_TRUE(waitIdle(m));
}

TEST_F(LocalCatalogNet, FolderLockBetweenTwoProcesses) {
    catalog({title("A", "files", "a.po")}, json::object(), "slow.json");
    site.put("a.po", content("a"));
    // Through this pipe the child reports whether it got the folder.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    // The child builds its own mirror on the system's clock, reports and then sleeps until it is
    // killed. It must not leave this block, or it would run the rest of the test as a second
    // parent.
    if (child == 0) {
        LocalCatalog m(dir, site.url("slow", "slow.json"));
        bool ok = m.start("sync", LocalCatalog::Reset::none(), false);
        [[maybe_unused]] auto n = ::write(ready[1], ok ? "1" : "0", 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has reported, so the parent's attempt is sure to come after the child
    // holds the lock.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    auto m = mirror();
    EXPECT_FALSE(m->start("download", LocalCatalog::Reset::none(), true));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W: another Image Manager is working in this folder, "
                        "download not started"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The holder is gone: its lock is stale and taken over.
    catalog({title("A", "files", "a.po")});
    // SIGKILL gave the child no chance to remove its lock file, so this start has to get past the
    // one left behind.
    EXPECT_TRUE(runJob(*m, "download"));
    EXPECT_EQ(m->count(), 1);
}

TEST_F(LocalCatalogNet, AutomaticSyncRules) {
    site.put("a.po", content("a"));
    catalog({title("A", "files", "a.po")});
    auto m = mirror();
    EXPECT_FALSE(m->autoSync(true, 1 << 30)); // never synced: never automatic
    ASSERT_TRUE(runJob(*m, "download"));
    auto t = m->synced();
    // True asks for the check that is due after an hour, false for the daily one. Both limits are
    // inclusive: one second short is refused, the exact second starts a job.
    EXPECT_FALSE(m->autoSync(true, t + 3599));
    EXPECT_TRUE(m->autoSync(true, t + 3600));
    ASSERT_TRUE(waitIdle(*m));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W: checking a2vusk for new titles"));
    // The automatic job was a sync of its own, so the day is counted from the new time.
    t = m->synced();
    EXPECT_FALSE(m->autoSync(false, t + 86399));
    // Refused by another holder, the start still counts as the hour's try.
    temp.write("Mirror/.working", "1\n" + std::string(std::getenv("HOSTNAME") ? "" : "") + "x\n");
    EXPECT_FALSE(m->autoSync(false, t + 86400));
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W: daily check for new titles"));
    fs::remove(dir / ".working");
    // The refused try came at t + 86400, so the next is due 3600 seconds after that. One second
    // earlier is refused even though the lock is gone and the day is long over.
    EXPECT_FALSE(m->autoSync(false, t + 86400 + 3599));
    EXPECT_TRUE(m->autoSync(false, t + 86400 + 3600));
    ASSERT_TRUE(waitIdle(*m));
}

TEST_F(LocalCatalogNet, ACardWriteDuringADownloadStaysTheUsers) {
    site.put("a.po", content("a"));
    catalog({title("A", "files", "a.po")});
    auto m = mirror();
    ASSERT_TRUE(runJob(*m, "download"));
    // The catalog moves the image to a slow address; the sync fetches it again.
    site.put("a.po", content("new", 64 * 30));
    catalog({title("A", "trickle", "a.po")});
    ASSERT_TRUE(m->start("sync", LocalCatalog::Reset::none(), false));
    // The user's write has to fall between the start of the download and its end; earlier or later
    // it would test another case.
    ASSERT_TRUE(waitDownloading(*m));
    temp.write("Mirror/disks/a.po", content("card"));
    ASSERT_TRUE(m->noteWrite("a.po"));
    ASSERT_TRUE(waitIdle(*m));
    EXPECT_EQ(readAll(dir / "disks" / "a.po"), content("card"));
    // The user's bytes stay, but the mirror remembers that the catalog has another version. The
    // finished download is dropped, along with its part file.
    EXPECT_EQ(m->status("a.po"), "newer");
    EXPECT_NE(readAll(dir / "images.tsv").find("\tyours\t"), std::string::npos);
    EXPECT_FALSE(hasPart(dir / "disks"));
}

// ---- The record's journal ----

namespace {

// A journal line as a sync writes it before the download at placedAt takes its name.
std::string journalLine(const std::string& file, const std::string& url, const std::string& tag,
                        const fs::path& placedAt) {
    struct stat st {};
    ::stat(placedAt.c_str(), &st);
    // The modification time in nanoseconds as one number: 5 s and 7 ns become 5000000007. The cast
    // keeps the product in 64 bits.
    auto ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The line ends with inode and time, which identify the downloaded file. A rename changes
    // neither, so a line written for a.po.part still fits once that file is called a.po.
    return file + "\t" + url + "\t" + std::to_string(st.st_size) + "\t" + tag + "\tok\t" +
           std::to_string(st.st_mtim.tv_sec) + "\t0\t" + std::to_string(st.st_ino) + ":" +
           std::to_string(ns) + "\n";
}

// Gives the tag of each image by file name, as the mirror sees it after reading its record and
// journal.
std::map<std::string, std::string> tagsOf(const LocalCatalog& m) {
    std::map<std::string, std::string> tags;
    for (const auto& row : m.imageRows("all")) {
        tags[row.file] = row.tag;
    }
    return tags;
}

} // namespace

TEST_F(LocalCatalogNet, JournalEntriesCountOnceTheirDownloadsHaveTheirNames) {
    std::vector<json> titles;
    for (auto n : {"a.po", "b.po", "c.po", "d.po"}) {
        site.put(n, content(n));
        titles.push_back(title(n, "files", n));
    }
    catalog(titles);
    {
        // Gone at the end of the block, so the mirrors built later know just what it wrote to
        // disk.
        auto first = mirror();
        ASSERT_TRUE(runJob(*first, "download"));
    }
    auto disks = dir / "disks";
    auto quoted = [](const std::string& bytes) {
        return "\"" + md5(bytes) + "\"";
    };
    ASSERT_EQ(tagsOf(*mirror()).at("a.po"), quoted(content("a.po")));

    // As a sync cut off by the end of its process leaves them: the site changed a.po and b.po;
    // b.po's download took its name, a.po's still waits under its part name; c.po's entry
    // names a download that never finished, and d.po's line was cut off.
    site.put("a.po", content("A2"));
    site.put("b.po", content("B2"));
    temp.write("Mirror/disks/a.po.part", content("A2"));
    temp.write("Mirror/disks/b.po", content("B2"));
    auto record = readAll(dir / "images.tsv");
    // The first line holds the SHA-256 of the record that the journal continues, which ties the
    // two files together. The entry of c.po names inode 1 and time 5, which does not match the
    // file in place, so it must not count.
    auto journal =
        "#vusk-local-journal 1 " + hexDigest(record, EVP_sha256()) + "\n" +
        journalLine("a.po", site.url("files", "a.po"), quoted(content("A2")), disks / "a.po.part") +
        journalLine("b.po", site.url("files", "b.po"), quoted(content("B2")), disks / "b.po") +
        "c.po\t" + site.url("files", "c.po") + "\t1024\t\"new\"\tok\t5\t0\t1:5\n";
    auto cut = journalLine("d.po", site.url("files", "d.po"), "\"new\"", disks / "d.po");
    // Drops just the final line feed. The entry of d.po is otherwise complete and fits the file in
    // place, so the missing end of line alone has to mark it as cut off.
    temp.write("Mirror/images.journal", journal + cut.substr(0, cut.size() - 1));

    // Merely building the mirror reads the journal and moves no files: the new tag of b.po counts,
    // the other three keep their old ones, and a.po.part stays where it is.
    auto m = mirror();
    auto tags = tagsOf(*m);
    EXPECT_EQ(tags.at("b.po"), quoted(content("B2")));
    EXPECT_EQ(tags.at("a.po"), quoted(content("a.po")));
    EXPECT_EQ(tags.at("c.po"), quoted(content("c.po")));
    EXPECT_EQ(tags.at("d.po"), quoted(content("d.po")));
    for (auto n : {"a.po", "b.po", "c.po", "d.po"}) {
        // In particular b.po, whose bytes no longer fit the record, must not be taken for a file
        // the user changed.
        EXPECT_EQ(m->status(n), "") << n;
    }
    EXPECT_EQ(readAll(disks / "a.po"), content("a.po"));

    // A sync holds the folder: it moves a.po's download into place instead of fetching it.
    site.clearRequests();
    log.clear();
    ASSERT_TRUE(runJob(*m));
    EXPECT_EQ(readAll(disks / "a.po"), content("A2"));
    EXPECT_FALSE(hasPart(disks));
    // The bytes of a.po were already in the folder, so the sync needs no GET to bring it up to
    // date.
    EXPECT_EQ(imageGets(), 0);
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W sync: 0 image(s) fetched (0 KB)"));
    EXPECT_EQ(tagsOf(*m).at("a.po"), quoted(content("A2")));
    for (auto n : {"a.po", "b.po", "c.po", "d.po"}) {
        EXPECT_EQ(m->status(n), "") << n;
    }
    // The end of the sync wrote the whole record and ended the journal.
    EXPECT_FALSE(fs::exists(dir / "images.journal"));
    EXPECT_NE(readAll(dir / "images.tsv")
                  .find("a.po\t" + site.url("files", "a.po") + "\t1024\t" + quoted(content("A2")) +
                        "\tok\t"),
              std::string::npos);

    // A journal begun for another record is not read.
    temp.write("Mirror/images.journal",
               "#vusk-local-journal 1 " + hexDigest("other", EVP_sha256()) + "\n" +
                   journalLine("c.po", site.url("files", "c.po"), "\"other\"", disks / "c.po"));
    // The entry itself fits the c.po in place, so the wrong checksum in the first line is the one
    // reason to ignore it.
    EXPECT_EQ(tagsOf(*mirror()).at("c.po"), quoted(content("c.po")));
}

TEST_F(LocalCatalogNet, EveryImageWithItsNameIsInTheRecordFiles) {
    // Enough images that the journal outgrows its floor and the record is rewritten during
    // the download.
    std::vector<json> titles;
    for (int i = 0; i < 450; ++i) {
        auto n = "image-with-a-long-name-" + std::to_string(i) + ".po";
        // 16 bytes each keep the downloads quick; the long names are what makes the journal grow.
        site.put(n, content(n, 16));
        titles.push_back(title(n, "files", n));
    }
    catalog(titles);
    auto m = mirror();
    // Guards the counters and sets below, as the callback may run on more than one of the mirror's
    // threads.
    std::mutex checking;
    int changes = 0;
    std::vector<std::string> unrecorded;
    std::set<std::size_t> recordSizes;
    m->setOnChange([&] {
        std::lock_guard g(checking);
        // Checks at every fifth change, since listing the folder and reading both files each time
        // would slow the download.
        if (++changes % 5 != 0) {
            return;
        }
        // The folder first, then the journal, then the record: a file that had its name when
        // the folder was listed is in one of them, whatever rewrites came between.
        std::vector<std::string> named;
        // With an error code, a folder that cannot be opened gives an empty listing instead of an
        // exception inside the mirror's callback.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "disks", ec)) {
            // Leaves out unfinished downloads: the extension of "x.po.part" is ".part".
            if (e.path().extension() == ".po") {
                named.push_back(e.path().filename().string());
            }
        }
        auto journal = readAll(dir / "images.journal");
        auto record = readAll(dir / "images.tsv");
        recordSizes.insert(record.size());
        for (const auto& n : named) {
            // The line feed in front ties the match to the first column. The address in the second
            // column ends with the same name and a tab, so a search without it could match there
            // as well.
            if (journal.find("\n" + n + "\t") == std::string::npos &&
                record.find("\n" + n + "\t") == std::string::npos) {
                unrecorded.push_back(n);
            }
        }
    });
    ASSERT_TRUE(runJob(*m, "download"));
    // The callback refers to local variables that are destroyed before the mirror, which was
    // declared earlier, so it is taken off first.
    m->setOnChange(nullptr);
    EXPECT_EQ(unrecorded, std::vector<std::string>{});
    // 450 times 16 bytes is 7200, shown as 7 KB.
    EXPECT_TRUE(log.has("Vusk Catalog Local R/W download: 450 image(s) fetched (7 KB)"));
    // The record was rewritten along the way, not only at the start and the end.
    auto full = readAll(dir / "images.tsv").size();
    // A size above 1000 rules out the nearly empty record of the start, and one below the final
    // size rules out the last rewrite. What remains was written midway.
    EXPECT_TRUE(std::any_of(recordSizes.begin(), recordSizes.end(),
                            [&](std::size_t size) { return size > 1000 && size < full; }));
    EXPECT_FALSE(fs::exists(dir / "images.journal"));
    // With the journal gone, a new mirror has to find all 450 images in the record alone.
    EXPECT_EQ(mirror()->imageRows("all").size(), 450u);
}

// The local catalog mirror served by the share: its documents, its images and the card's writes
// into them, over loopback.

#include "server/ShareServer.h"

#include <cstring>
#include <fstream>
#include <thread>

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "FakeCatalogSite.h"
#include "LocalCatalogTestSupport.h"
#include "ShareClient.h"
#include "TempFolder.h"
#include "mirror/LocalCatalog.h"

using namespace vusk;
using namespace vusk::testing;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

static constexpr std::size_t ImageSize = 1024;
static constexpr int Titles = 40;
static constexpr const char* Base = "http://share.test:8271/";
static constexpr const char* NotFound = "no such file\n";

std::string head(std::string_view path, std::string_view extra = "") {
    return "HEAD " + std::string(path) + " HTTP/1.1\r\nHost: share.test:8271\r\n" +
           std::string(extra) + "\r\n";
}

// A mirror folder whose catalog lists titles "Title 01" ... with their images fetched and
// recorded, and an empty library beside it.
class ShareServerLocal : public ::testing::Test {
protected:
    ShareServerLocal() {
        json volumes = json::array();
        std::string record = "#vusk-local-images 1\n#synced 1000\n";
        for (int i = 1; i <= Titles; ++i) {
            const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
            const std::string file = i == 1 ? "My Disk.po" : "t" + number + ".po";
            json t = {{"name", "Title " + number},
                      {"url", "http://127.0.0.1:1/files/" + file},
                      {"bytes", ImageSize},
                      {"cat", i % 2 == 0 ? "A" : "G"}};
            if (i % 3 == 0)
                t["host"] = "8";
            volumes.push_back(t);
            const auto image = temp.write("Mirror/disks/" + file, patternBytes(ImageSize));
            record += file + "\thttp://127.0.0.1:1/files/" + file + "\t" +
                      std::to_string(ImageSize) + "\t\"tag\"\tok\t" +
                      std::to_string(*LocalCatalog::mtime(image)) + "\t0\n";
        }
        temp.write("Mirror/catalog.json", json{{"volumes", volumes}}.dump());
        temp.write("Mirror/images.tsv", record);
        fs::create_directories(library);
        mirror = std::make_shared<LocalCatalog>(dir);
    }

    // Attaches the mirror and waits until the share has it.
    void attach(RunningShare& share) {
        share.server.setLocal(mirror);
        ASSERT_EQ(share.server.currentLocal(), mirror);
    }

    TempFolder temp;
    fs::path dir = temp.path() / "Mirror";
    fs::path library = temp.path() / "Library";
    std::shared_ptr<LocalCatalog> mirror;
};

TEST_F(ShareServerLocal, WithoutAMirrorNothingUnderItsPrefixIsFound) {
    RunningShare share(library);
    EXPECT_EQ(share.server.currentLocal(), nullptr);
    Client client(share.port);
    for (const char* path :
         {"/vusk-local/vusk-hub.json", "/vusk-local/search", "/vusk-local/vusk-volumes.json",
          "/vusk-local/disks/t02.po", "/vusk-local", "/vusk-local/"}) {
        client.send(get(path));
        const auto reply = client.reply();
        EXPECT_EQ(reply.code, 404) << path;
        EXPECT_EQ(reply.body, NotFound) << path;
    }
    client.send(put("/vusk-local/disks/t02.po", "x"));
    EXPECT_EQ(client.reply().code, 404);
    client.send(get("/vusk-volumes.json"));
    EXPECT_EQ(client.reply().body.find("vusklocal"), std::string::npos);
}

TEST_F(ShareServerLocal, HubAndVolumePagesAreTheMirrors) {
    RunningShare share(library);
    attach(share);
    Client client(share.port);
    std::uint64_t requests = 0;

    client.send(get("/vusk-local/vusk-hub.json"));
    auto reply = client.reply();
    EXPECT_EQ(reply.code, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, mirror->hubJSON());
    EXPECT_EQ(share.lastMessage(++requests), "hub (Vusk Catalog Local R/W)");

    struct Row {
        std::string path;
        std::int64_t page; // 0: not a page
    };
    const std::vector<Row> rows = {
        {"/vusk-local/vusk-volumes.json", 1},
        {"/vusk-local/vusk-volumes-3.json", 3},
        {"/vusk-local/vusk-volumes-2.json", 2},
        {"/vusk-local/vusk-volumes-.json", 1},
        {"/vusk-local/vusk-volumes-x.json", 1},
        {"/vusk-local/vusk-volumes--4.json", 1},
        {"/vusk-local/vusk-volumes-99999999999999999999.json", 1},
        {"/vusk-local/vusk-volumes-9223372036854775807.json", 9223372036854775807},
        {"/vusk-local/vusk-volumes.jsonx", 0},
        {"/vusk-local/vusk-volumesX", 0},
        {"/vusk-local/vusk-volumes-3.jsonx", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        client.send(get(row.path));
        reply = client.reply();
        ++requests;
        if (row.page == 0) {
            EXPECT_EQ(reply.code, 404);
            EXPECT_EQ(reply.body, NotFound);
            continue;
        }
        EXPECT_EQ(reply.code, 200);
        EXPECT_EQ(reply.body, mirror->pageJSON(row.page, Base, true));
        EXPECT_EQ(share.lastMessage(requests), "local catalog page " + std::to_string(row.page));
    }
    // The volume pages carry the sizes; the links lead back to the share.
    client.send(get("/vusk-local/vusk-volumes.json"));
    reply = client.reply();
    EXPECT_NE(reply.body.find("\"bytes\": 1024"), std::string::npos);
    EXPECT_NE(reply.body.find("\"url\": \"http://share.test:8271/vusk-local/disks/My%20Disk.po\""),
              std::string::npos);

    // A HEAD of a document is a file request, and names no mirror file.
    client.send(head("/vusk-local/vusk-hub.json"));
    EXPECT_EQ(client.reply(true).code, 404);
}

TEST_F(ShareServerLocal, DiskPagesCountTheMirrorsTitles) {
    RunningShare share(library);
    Client client(share.port);
    client.send(get("/vusk-volumes.json"));
    EXPECT_EQ(client.reply().body.find("vusklocal"), std::string::npos);
    attach(share);
    for (const char* path : {"/vusk-volumes.json", "/vusk-volumes-2.json"}) {
        client.send(get(path));
        EXPECT_NE(client.reply().body.find("\"vusklocal\": 40"), std::string::npos) << path;
    }
    share.server.setLocal(nullptr);
    EXPECT_EQ(share.server.currentLocal(), nullptr);
    client.send(get("/vusk-volumes.json"));
    EXPECT_EQ(client.reply().body.find("vusklocal"), std::string::npos);
}

// The mirror's documents name its images after the Host as sent, whatever it holds: they stay
// JSON, and every link begins with the very value.
TEST_F(ShareServerLocal, AnyHostGoesIntoTheMirrorsLinksAsSent) {
    RunningShare share(library);
    attach(share);
    Client client(share.port);
    for (const std::string host :
         {"10.0.0.2:", "a\"b\\", "<i>x</i>", "esc\x1b[2J\x7f", "share\u202Etset", "h\u00e9te:1"}) {
        SCOPED_TRACE(host);
        const auto base = "http://" + host + "/vusk-local/disks/";
        for (const char* path : {"/vusk-local/vusk-volumes.json", "/vusk-local/search?q=Title"}) {
            client.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
            const auto reply = client.reply();
            ASSERT_EQ(reply.code, 200);
            const auto volumes = json::parse(reply.body).at("volumes");
            ASSERT_FALSE(volumes.empty());
            for (const auto& volume : volumes)
                EXPECT_TRUE(volume.at("url").get<std::string>().starts_with(base)) << path;
            EXPECT_EQ(volumes[0].at("url"), base + "My%20Disk.po") << path;
        }
    }
}

TEST_F(ShareServerLocal, SearchPagesAndTheirLogLines) {
    RunningShare share(library);
    attach(share);
    Client client(share.port);
    struct Row {
        std::string query;
        std::string logged;
        std::string q, cat, host;
        std::int64_t page; // the page the reply must be
    };
    const std::vector<Row> rows = {
        {"", "local search \"\" p1", "", "", "", 1},
        {"?p=2", "local search \"\" p2", "", "", "", 2},
        {"?p=0", "local search \"\" p1", "", "", "", 1},
        {"?p=-3", "local search \"\" p1", "", "", "", 1},
        {"?p=abc", "local search \"\" p1", "", "", "", 1},
        {"?p=", "local search \"\" p1", "", "", "", 1},
        // Far past the last page: the last page, logged as asked.
        {"?p=99", "local search \"\" p99", "", "", "", 3},
        {"?p=9223372036854775807", "local search \"\" p9223372036854775807", "", "", "", 3},
        {"?host=8", "local search \"\" host 8 p1", "", "", "8", 1},
        {"?q=Title%201&cat=a&host=8", "local search \"Title 1\" cat a host 8 p1", "Title 1", "a",
         "8", 1},
        {"?q=title&cat=G", "local search \"title\" cat G p1", "title", "G", "", 1},
    };
    std::uint64_t requests = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        client.send(get("/vusk-local/search" + row.query));
        const auto reply = client.reply();
        EXPECT_EQ(reply.code, 200);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, mirror->searchJSON(row.q, row.page, Base, true, row.cat, row.host));
        EXPECT_EQ(share.lastMessage(++requests), row.logged);
        EXPECT_EQ(reply.body.find("\"bytes\""), std::string::npos);
    }
    // The last page of 40 titles holds the last 4.
    client.send(get("/vusk-local/search?p=99"));
    auto reply = client.reply();
    EXPECT_TRUE(reply.body.starts_with("{ \"pages\": 3, \"count\": 40, \"volumes\": [\n"));
    EXPECT_NE(reply.body.find("\"Title 37\""), std::string::npos);
    EXPECT_EQ(reply.body.find("\"Title 36\""), std::string::npos);

    client.send(get("/vusk-local/search?q=nothing%20like%20it"));
    EXPECT_EQ(client.reply().body, "{ \"pages\": 1, \"count\": 0, \"volumes\": [\n\n] }\n");
}

TEST_F(ShareServerLocal, ImagesAreReadByTheirPublishedAddresses) {
    RunningShare share(library);
    attach(share);
    Client client(share.port);
    const std::string bytes = patternBytes(ImageSize);

    client.send(get("/vusk-local/disks/My%20Disk.po", "Range: bytes=512-515\r\n"));
    auto reply = client.reply();
    EXPECT_EQ(reply.code, 206);
    EXPECT_EQ(reply.body, bytes.substr(512, 4));
    EXPECT_EQ(reply.header("Content-Range"), "bytes 512-515/1024");

    client.send(get("/vusk-local/disks/t02.po"));
    reply = client.reply();
    EXPECT_EQ(reply.code, 200);
    EXPECT_TRUE(reply.body == bytes);

    client.send(head("/vusk-local/disks/t03.po"));
    reply = client.reply(true);
    EXPECT_EQ(reply.code, 200);
    EXPECT_EQ(reply.header("Content-Length"), "1024");

    const auto status = share.afterRequests(3);
    EXPECT_TRUE(status.lastRead.contains("vusk-local/disks/My Disk.po"));
    EXPECT_TRUE(status.lastRead.contains("vusk-local/disks/t02.po"));
    EXPECT_EQ(status.bytesServed, 4u + ImageSize);

    // Names the mirror does not hold, or that would leave its folder, are not found; a file of
    // the library under the same path is never served in their place.
    temp.write("Library/vusk-local/disks/absent.po", bytes);
    for (const char* path :
         {"/vusk-local/disks/absent.po", "/vusk-local/disks/..%2Fcatalog.json",
          "/vusk-local/disks/.hidden.po", "/vusk-local/disks/", "/vusk-local/t02.po",
          "/vusk-local/catalog.json", "/vusk-local", "/vusk-local/"}) {
        client.send(get(path));
        reply = client.reply();
        EXPECT_EQ(reply.code, 404) << path;
        EXPECT_EQ(reply.body, NotFound) << path;
    }
}

TEST_F(ShareServerLocal, ACardWriteMakesTheImageTheUsers) {
    RunningShare share(library);
    attach(share);
    Client client(share.port);
    std::string expected = patternBytes(ImageSize);
    const std::string block(512, 'Z');

    client.send(put("/vusk-local/disks/t02.po", block, "bytes 512-1023/1024"));
    EXPECT_EQ(client.reply().code, 200);
    expected.replace(512, 512, block);
    EXPECT_TRUE(readFile(dir / "disks/t02.po") == expected);
    EXPECT_EQ(mirror->status("t02.po"), "yours");
    EXPECT_NE(readFile(dir / "images.tsv").find("t02.po\t"), std::string::npos);
    auto status = share.waitFor([](const auto& s) { return s.recentLines.size() == 3; });
    EXPECT_EQ(status.recentLines[1].substr(10), "PUT t02.po @512 +512");
    EXPECT_EQ(status.recentLines[2].substr(10),
              "t02.po is yours now (written to); sync will leave it alone");
    EXPECT_TRUE(status.lastWrite.contains("vusk-local/disks/t02.po"));

    // A second write changes nothing more about the image's standing.
    client.send(put("/vusk-local/disks/t02.po", block));
    EXPECT_EQ(client.reply().code, 200);
    expected.replace(0, 512, block);
    EXPECT_TRUE(readFile(dir / "disks/t02.po") == expected);
    status = share.afterRequests(2);
    EXPECT_EQ(status.recentLines.back().substr(10), "PUT t02.po @0 +512");
    EXPECT_EQ(status.recentLines.size(), 4u);

    // A write past the end is refused once its body is in, and the connection goes on; the
    // image stays the catalog's.
    client.send(put("/vusk-local/disks/t04.po", block, "bytes 513-1024/1024"));
    auto reply = client.reply();
    EXPECT_EQ(reply.code, 416);
    EXPECT_EQ(reply.header("Connection"), "keep-alive");
    // Writes to names that the mirror does not hold find no target.
    client.send(put("/vusk-local/disks/absent.po", block));
    EXPECT_EQ(client.reply().code, 404);
    client.send(put("/vusk-local/t04.po", block));
    EXPECT_EQ(client.reply().code, 404);
    status = share.afterRequests(5);
    EXPECT_TRUE(readFile(dir / "disks/t04.po") == patternBytes(ImageSize));
    EXPECT_EQ(mirror->status("t04.po"), "");
    EXPECT_EQ(status.lastWrite.size(), 1u);

    // A read-only share writes nothing into the mirror either.
    share.server.refresh(std::nullopt, false);
    client.send(put("/vusk-local/disks/t04.po", block));
    EXPECT_EQ(client.reply().code, 403);
    EXPECT_EQ(mirror->status("t04.po"), "");
}

// When the disk is full the write fails after the image was opened: nothing is noted as written.
TEST_F(ShareServerLocal, AFailedWriteLeavesTheImageTheCatalogs) {
    const auto small = dir / "disks";
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    // A sparse image: writing into its holes needs blocks that the full disk no longer has.
    constexpr std::size_t Sparse = 262144;
    std::ofstream(small / "t02.po").close();
    fs::resize_file(small / "t02.po", Sparse);
    {
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string chunk(4096, 'f');
        for (int i = 0; i < 64 && filler; ++i)
            filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    temp.write("Mirror/images.tsv",
               "#vusk-local-images 1\n#synced 1000\nt02.po\thttp://127.0.0.1:1/files/t02.po\t" +
                   std::to_string(Sparse) + "\t\"tag\"\tok\t" +
                   std::to_string(*LocalCatalog::mtime(small / "t02.po")) + "\t0\n");
    mirror = std::make_shared<LocalCatalog>(dir);
    RunningShare share(library);
    attach(share);
    Client client(share.port);
    client.send(put("/vusk-local/disks/t02.po", std::string(131072, 'Z'), "bytes 65536-"));
    EXPECT_EQ(client.reply().code, 500);
    const auto status = share.afterRequests(1);
    EXPECT_TRUE(status.lastWrite.empty());
    EXPECT_EQ(status.recentLines.size(), 1u); // only "share up"
    EXPECT_EQ(mirror->status("t02.po"), "");
    EXPECT_EQ(readFile(dir / "images.tsv").find("yours"), std::string::npos);
}

TEST_F(ShareServerLocal, TheMirrorsLinesGoToTheShareLogWhileAttached) {
    RunningShare share(library);
    attach(share);
    const auto before = share.reportCount();
    ASSERT_TRUE(mirror->noteWrite("t05.po"));
    const auto status = share.waitFor(
        [](const auto& s) {
            return s.recentLines.size() == 2 &&
                   s.recentLines.back().ends_with(
                       "  t05.po is yours now (written to); sync will leave it alone");
        },
        before);
    // The time of day in front, as for every line of the share.
    const auto& line = status.recentLines.back();
    EXPECT_EQ(line[2], ':');
    EXPECT_EQ(line[5], ':');
    EXPECT_EQ(line.find("  "), 8u);

    // Detached, the mirror goes back to its own log.
    share.server.setLocal(nullptr);
    ASSERT_EQ(share.server.currentLocal(), nullptr);
    LogLines own;
    mirror->setOnLog(own.fn());
    ASSERT_TRUE(mirror->noteWrite("t06.po"));
    EXPECT_EQ(own.lines(), std::vector<std::string>{
                               "t06.po is yours now (written to); sync will leave it alone"});
    share.server.currentCatalog(); // a round trip through the share's queue
    EXPECT_EQ(share.last().recentLines.size(), 2u);
}

// A job may log a line for each of millions of images: they reach the share's log in their
// order, the newest always among them, from every thread that logs, however far they run ahead
// of the share's queue.
TEST_F(ShareServerLocal, ALongRunOfMirrorLinesEndsInTheShareLogInOrder) {
    RunningShare share(library);
    attach(share);
    const auto line = mirror->onLog();
    constexpr int Lines = 20000;
    for (int i = 0; i < Lines; ++i)
        line("line " + std::to_string(i));
    share.server.currentCatalog(); // a round trip through the share's queue, after the lines
    share.server.flushStatus();
    auto lines = share.server.status().recentLines;
    ASSERT_EQ(lines.size(), ShareServer::maxLogLines);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(
            lines[i].ends_with("  line " + std::to_string(Lines - ShareServer::maxLogLines + i)))
            << lines[i];

    // Fewer lines than the log keeps, from several threads at once: every one of them.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&line, t] {
            for (int i = 0; i < 40; ++i)
                line("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& t : threads)
        t.join();
    share.server.currentCatalog();
    share.server.flushStatus();
    lines = share.server.status().recentLines;
    for (int t = 0; t < 4; ++t) {
        int next = 0;
        for (const auto& l : lines)
            if (l.ends_with("  thread " + std::to_string(t) + " line " + std::to_string(next)))
                next += 1;
        EXPECT_EQ(next, 40) << "thread " << t;
    }
}

// A mirror detached, or replaced by another, whose owner has not yet installed a callback of
// its own: its lines are the share's no more, nor do they make the share write its pages anew.
TEST_F(ShareServerLocal, ADetachedMirrorsLinesNoLongerReachTheShare) {
    RunningShare share(library);
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        attach(share);
        ASSERT_TRUE(mirror->noteWrite(replaced ? "t07.po" : "t05.po"));
        share.server.flushStatus();
        const auto lines = share.server.status().recentLines.size();
        auto other = std::make_shared<LocalCatalog>(temp.path() / "Other");
        share.server.setLocal(replaced ? other : nullptr);
        ASSERT_EQ(share.server.currentLocal(), replaced ? other : nullptr);
        ASSERT_TRUE(mirror->noteWrite(replaced ? "t08.po" : "t06.po"));
        share.server.currentCatalog(); // a round trip through the share's queue, after the line
        share.server.flushStatus();
        EXPECT_EQ(share.server.status().recentLines.size(), lines);
    }
}

TEST_F(ShareServerLocal, TheStatusPageShowsTheMirrorsCounts) {
    RunningShare share(library);
    Client client(share.port);
    client.send(get("/"));
    auto page = client.reply().body;
    EXPECT_TRUE(page.ends_with("\n</body>"));
    EXPECT_EQ(page.find("Vusk Catalog Local R/W"), std::string::npos);

    attach(share);
    ASSERT_TRUE(mirror->noteWrite("t02.po"));
    const std::string line = "<p>Vusk Catalog Local R/W: <a style=\"color:#3fda66\" "
                             "href=\"/vusk-local/vusk-hub.json\">/vusk-local/vusk-hub.json</a>\n";
    client.send(get("/"));
    page = client.reply().body;
    EXPECT_TRUE(
        page.ends_with("\n" + line + "(40 titles, 40 images, 40 KB, 1 yours, 0 newer)</p></body>"))
        << page;

    temp.write("Mirror/disks/Extra.po", std::string(ImageSize, '\0'));
    mirror->markWritten(false);
    client.send(get("/"));
    page = client.reply().body;
    EXPECT_TRUE(page.ends_with(
        line + "(41 titles, 40 images, 40 KB, 1 yours, 0 newer, 1 added)</p></body>"))
        << page;

    // A mirror without its catalog shows nothing.
    share.server.setLocal(std::make_shared<LocalCatalog>(temp.path() / "Empty"));
    client.send(get("/"));
    EXPECT_EQ(client.reply().body.find("Vusk Catalog Local R/W"), std::string::npos);
}

TEST_F(ShareServerLocal, AMirrorOutlivesTheShareItReportedTo) {
    {
        RunningShare share(library);
        attach(share);
    }
    // The share is gone: the line finds no one, and nothing breaks.
    EXPECT_TRUE(mirror->noteWrite("t07.po"));
    EXPECT_EQ(mirror->status("t07.po"), "yours");
}

// A sync that downloads a newer copy while the card writes the image leaves the card's bytes.
TEST_F(ShareServerLocal, ACardWriteDuringASyncStaysTheUsers) {
    ::setenv("ZUM_LOCAL_TIMEOUT", "0.5", 1);
    ::setenv("ZUM_LOCAL_HOST_REST", "0.5", 1);
    FakeCatalogSite site;
    site.put("a.po", std::string(ImageSize, 'a'));
    site.put("catalog.json",
             json{{"volumes", {{{"name", "A"}, {"url", site.url("files", "a.po")}}}}}.dump());
    const auto folder = temp.path() / "Synced";
    auto synced = std::make_shared<LocalCatalog>(folder, site.url("files", "catalog.json"));
    ASSERT_TRUE(synced->start("download", LocalCatalog::Reset::none(), false));
    ASSERT_TRUE(waitIdle(*synced));
    ASSERT_EQ(readFile(folder / "disks/a.po"), std::string(ImageSize, 'a'));

    // The catalog moves the image to an address that answers slowly; the sync fetches it again.
    site.put("a.po", std::string(64 * 30, 'n'));
    site.put("catalog.json",
             json{{"volumes", {{{"name", "A"}, {"url", site.url("trickle", "a.po")}}}}}.dump());
    RunningShare share(library);
    share.server.setLocal(synced);
    ASSERT_TRUE(synced->start("sync", LocalCatalog::Reset::none(), false));
    ASSERT_TRUE(waitDownloading(*synced));
    Client client(share.port);
    client.send(put("/vusk-local/disks/a.po", std::string(512, 'C')));
    EXPECT_EQ(client.reply().code, 200);
    ASSERT_TRUE(waitIdle(*synced));
    EXPECT_EQ(readFile(folder / "disks/a.po"), std::string(512, 'C') + std::string(512, 'a'));
    EXPECT_EQ(synced->status("a.po"), "newer");
    share.waitFor([](const auto& s) {
        return std::any_of(s.recentLines.begin(), s.recentLines.end(), [](const auto& line) {
            return line.ends_with("  a.po is yours now (written to); sync will leave it alone");
        });
    });
}

} // namespace

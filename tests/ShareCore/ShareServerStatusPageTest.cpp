// The status page as the share sends it: exact HTML for small libraries, and pages written off
// the share's queue while the share changes.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ProdosVolume.h"
#include "ShareClient.h"
#include "TempFolder.h"
#include "common/Text.h"
#include "library/Catalog.h"
#include "mirror/LocalCatalog.h"
#include "server/ShareServer.h"

using namespace vusk;
using namespace vusk::testing;

namespace {

constexpr std::string_view Head =
    "<!doctype html><meta charset=utf-8><title>Vusk Image Manager</title>\n<body "
    "style=\"font-family: ui-monospace, monospace; background:#111; color:#3fda66; "
    "padding:2em\">\n<h1>] Vusk IMAGE MANAGER</h1>\n<p>Image Source URL for the card: <code "
    "style=\"color:#fff\">";
// What the test client sends as its Host header, and so the address the page shows.
constexpr std::string_view Address = "http://share.test:8271/";
constexpr std::string_view CatalogLead = "\n<p>Catalog: <a style=\"color:#3fda66\" "
                                         "href=\"/vusk-volumes.json\">/vusk-volumes.json</a>\n(";
constexpr std::string_view CategoriesLead =
    "<p>Apple II categories: <a style=\"color:#3fda66\" "
    "href=\"/vusk-your-hub.json\">/vusk-your-hub.json</a>\n(";
constexpr std::string_view FilesLead =
    "<p>Files: <a style=\"color:#3fda66\" href=\"/files/\">/files/</a>\n(";
constexpr std::size_t FloppyBlocks = 280;

std::string getWithHost(std::string_view path, std::string_view host) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

Reply fetch(std::uint16_t port, const std::string& request) {
    Client client(port);
    client.send(request);
    return client.reply(request.starts_with("HEAD "));
}

std::string page(const RunningShare& share, std::string_view path = "/") {
    const auto reply = fetch(share.port, get(path));
    EXPECT_EQ(reply.code, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    return reply.body;
}

// The text between the catalog paragraph's "(" and its ")</p>".
std::string catalogCounts(const std::string& html) {
    const auto start = html.find(CatalogLead) + CatalogLead.size();
    return html.substr(start, html.find(")</p>", start) - start);
}

class StatusPageTest : public ::testing::Test {
protected:
    TempFolder library;
};

TEST_F(StatusPageTest, AnEmptyReadOnlyShareShowsOnlyTheAddressAndAnEmptyCatalog) {
    RunningShare share(library.path(), false);
    EXPECT_EQ(page(share), std::string(Head) + std::string(Address) + "</code></p>\n" +
                               std::string(CatalogLead) +
                               "0 disk images, 1 page,\nread-only)</p>\n<ul><li><i>no disk images "
                               "found</i></li></ul>\n\n\n\n</body>");
    EXPECT_EQ(page(share, "/index.html"), page(share));
}

TEST_F(StatusPageTest, AWritableShareListsItsImagesCategoriesAndEmptyFilesFolder) {
    library.write("Games/Lode Runner.po", bootableVolume(FloppyBlocks, "LODE"));
    library.write("Games/Arcade/Choplifter.po", std::string(1024, '\0'));
    library.write("Zork II.2mg", "2IMG" + std::string(60, '\0') + std::string(819200, '\0'));
    RunningShare share(library.path());
    EXPECT_EQ(page(share),
              std::string(Head) + std::string(Address) + "</code></p>\n" +
                  std::string(CategoriesLead) +
                  "1, what the card lists under Your source)</p>\n<ul>"
                  "<li><a href=\"/search?cat=Games\">Games</a> (2)</li></ul>" +
                  std::string(CatalogLead) + "3 disk images, 1 page,\nwritable)</p>\n<ul>" +
                  "<li><a href=\"/Games/Arcade/Choplifter.po\">Choplifter</a> (0.0 MB, 2 "
                  "blocks)</li>"
                  "<li><a href=\"/Games/Lode%20Runner.po\">Lode Runner</a> (0.1 MB, 280 blocks, "
                  "bootable)</li>"
                  "<li><a href=\"/Zork%20II.2mg\">Zork II</a> (0.8 MB, 1600 blocks)</li>"
                  "</ul>\n\n\n" +
                  std::string(FilesLead) +
                  "0 documents in the files folder,\nwritable)</p>\n<ul><li><i>empty; an Apple II "
                  "program can PUT documents here</i></li></ul>\n</body>");
}

TEST_F(StatusPageTest, PagesAndPluralsFollowTheNumberOfImages) {
    struct Case {
        int images;
        const char* counts;
    };
    const Case cases[] = {
        {1, "1 disk images, 1 page,\nwritable"},
        {16, "16 disk images, 1 page,\nwritable"},
        {17, "17 disk images, 2 pages,\nwritable"},
        {33, "33 disk images, 3 pages,\nwritable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.images);
        TempFolder lib;
        for (int i = 0; i < c.images; ++i)
            lib.write("Disk " + std::to_string(i) + ".po", std::string(512, '\0'));
        RunningShare share(lib.path());
        EXPECT_EQ(catalogCounts(page(share)), c.counts);
    }
}

TEST_F(StatusPageTest, SizesAreMebibytesWithOneDecimal) {
    struct Case {
        std::size_t bytes;
        const char* shown;
    };
    const Case cases[] = {
        {52224, "(0.0 MB, 102 blocks)"},    // 0.0498 MiB
        {53248, "(0.1 MB, 104 blocks)"},    // 0.0508 MiB
        {1049088, "(1.0 MB, 2049 blocks)"}, // 1.0005 MiB
        {1572864, "(1.5 MB, 3072 blocks)"}, {33553920, "(32.0 MB, 65535 blocks)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TempFolder lib;
        lib.write("Disk.hdv", std::string(c.bytes, '\0'));
        RunningShare share(lib.path());
        EXPECT_NE(page(share).find(std::string(">Disk</a> ") + c.shown + "</li>"),
                  std::string::npos);
    }
}

TEST_F(StatusPageTest, ThirteenCategoriesShowTwelveAndCountThirteen) {
    HubConfig hub;
    for (int i = 1; i <= 13; ++i)
        hub.cats.push_back({"Cat" + std::to_string(i), std::nullopt});
    hub.cats[1].label = "Tom & <Jerry> \"2\"";
    library.write("Cat1/Sub/a.po", std::string(512, '\0'));
    library.write("Cat1/b.po", std::string(512, '\0'));
    library.write("Cat13/c.po", std::string(512, '\0'));
    RunningShare share(library.path(), true, hub);
    const auto html = page(share);
    std::string items;
    for (int i = 1; i <= 12; ++i) {
        const auto name = "Cat" + std::to_string(i);
        const std::string label = i == 2 ? "Tom &amp; &lt;Jerry&gt; &quot;2&quot;" : name;
        items += "<li><a href=\"/search?cat=" + name + "\">" + label + "</a> (" +
                 (i == 1 ? "2" : "0") + ")</li>";
    }
    EXPECT_NE(html.find(std::string(CategoriesLead) +
                        "13, what the card lists under Your source)</p>\n<ul>" + items +
                        "</ul>\n<p>Catalog:"),
              std::string::npos)
        << html;
}

TEST_F(StatusPageTest, CategoryLinksAreEncodedAndTheirLabelsEscaped) {
    HubConfig hub;
    hub.cats.push_back({"R&D/Ü <new>", std::nullopt});
    library.write("R&D/Ü <new>/x.po", std::string(512, '\0'));
    RunningShare share(library.path(), true, hub);
    EXPECT_NE(page(share).find("<li><a href=\"/search?cat=R%26D/%C3%9C%20%3Cnew%3E\">Ü "
                               "&lt;new&gt;</a> (1)</li>"),
              std::string::npos);
}

TEST_F(StatusPageTest, NamesAndTheHostHeaderAreShownAsText) {
    library.write("Games/Tom & Jerry <\"1\">.po", std::string(512, '\0'));
    RunningShare share(library.path());
    // A Host holding markup is shown as text in the address line.
    const auto evil = fetch(share.port, "GET / HTTP/1.1\r\nHost: <b>evil</b>&\"\r\n\r\n");
    EXPECT_EQ(evil.code, 200);
    EXPECT_NE(evil.body.find("<code style=\"color:#fff\">http://&lt;b&gt;evil&lt;/b&gt;&amp;&quot;/"
                             "</code>"),
              std::string::npos)
        << evil.body;
    EXPECT_EQ(evil.body.find("<b>"), std::string::npos);
    const auto html = fetch(share.port, "GET / HTTP/1.1\r\nHost: share.test:8271\r\n\r\n").body;
    EXPECT_NE(html.find("<code style=\"color:#fff\">http://share.test:8271/</code>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<li><a href=\"/Games/Tom%20%26%20Jerry%20%3C%221%22%3E.po\">Tom &amp; "
                        "Jerry &lt;&quot;1&quot;&gt;</a> (0.0 MB, 1 blocks)</li>"),
              std::string::npos)
        << html;
}

// Control characters in names and in the Host header are written out on the page as the log
// writes them, then shown as text: a right-to-left override cannot make a name that ends in
// ".exe" read as one that ends in ".txt", nor a terminal's control sequence or a line
// separator hide what follows. Links still lead to the very names.
TEST_F(StatusPageTest, ControlCharactersInNamesAndTheHostAreWrittenOut) {
    struct Case {
        std::string name;  // of a document in the files folder
        std::string shown; // between its link and "</a>"
    } cases[] = {
        {"report\u202Etxt.exe", "report\\u202etxt.exe"},
        {"isolate\u2066d.txt", "isolate\\u2066d.txt"},
        {"pop\u2069e.txt", "pop\\u2069e.txt"},
        {"csi\u009B2J.txt", "csi\\x9b2J.txt"},
        {"esc\x1b[2J.txt", "esc\\x1b[2J.txt"},
        {"del\x7f.txt", "del\\x7f.txt"},
        {"tab\tand\nline.txt", "tab\\tand\\nline.txt"},
        {"line\u2028para\u2029.txt", "line\\u2028para\\u2029.txt"},
        {"back\\slash.txt", "back\\\\slash.txt"},
        {"Tom & <Jerry>\u202E.txt", "Tom &amp; &lt;Jerry&gt;\\u202e.txt"},
        // Letters of any script, and marks that reorder nothing, stay as they are.
        {"Caf\u00e9 \u05e9\u05dc\u05d5\u05dd \u200f.txt",
         "Caf\u00e9 \u05e9\u05dc\u05d5\u05dd \u200f.txt"},
    };
    for (const auto& c : cases)
        library.write("files/" + c.name, "x");
    library.write("Games/Evil\u202Egnp.po", std::string(512, '\0'));
    RunningShare share(library.path());
    // The Host's controls are written out too, and its markup shown as text.
    const auto html =
        fetch(share.port, "GET / HTTP/1.1\r\nHost: share\u202Etset\u009B<b>\x1b[2J\r\n\r\n").body;
    EXPECT_NE(
        html.find(
            "<code style=\"color:#fff\">http://share\\u202etset\\x9b&lt;b&gt;\\x1b[2J/</code>"),
        std::string::npos)
        << html;
    EXPECT_NE(html.find("\">Evil\\u202egnp</a> (0.0 MB, 1 blocks)</li>"), std::string::npos)
        << html;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const auto link = "<a href=\"/files/" + Catalog::urlEncode(c.name) + "\">";
        EXPECT_NE(html.find(link + c.shown + "</a> ("), std::string::npos) << html;
    }
    // Nothing of them reaches the page raw.
    for (const std::string raw :
         {"\u202E", "\u2066", "\u2069", "\u009B", "\x1b", "\x7f", "\t", "\u2028", "\u2029"})
        EXPECT_EQ(html.find(raw), std::string::npos) << Text::escapeControls(raw);
}

TEST_F(StatusPageTest, DocumentsLinkToTheirEncodedNamesWithAliasAndSize) {
    library.write("files/Letter & <Notes>.txt", "dear mom");
    library.write("files/ReadMe", std::string(1500, 'x'));
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable);
        RunningShare share(library.path(), writable);
        const auto html = page(share);
        EXPECT_NE(html.find(std::string(FilesLead) + "2 documents in the files folder,\n" +
                            (writable ? "writable" : "read-only") +
                            ")</p>\n<ul><li><a href=\"/files/Letter%20%26%20%3CNotes%3E.txt\">"
                            "Letter &amp; &lt;Notes&gt;.txt</a> (LETTERNOTES.TXT, 8 bytes)</li>"
                            "<li><a href=\"/files/ReadMe\">ReadMe</a> (README, 1500 bytes)</li>"
                            "</ul>\n</body>"),
                  std::string::npos)
            << html;
    }
}

TEST_F(StatusPageTest, TheFilesFolderIsListedAfreshForEveryPage) {
    RunningShare share(library.path());
    EXPECT_NE(page(share).find("(0 documents in"), std::string::npos);
    library.write("files/new.txt", "x");
    EXPECT_NE(page(share).find("(1 document in the files folder,\nwritable)</p>\n<ul><li><a "
                               "href=\"/files/new.txt\">new.txt</a> (NEW.TXT, 1 bytes)</li>"),
              std::string::npos);
}

// Bytes that no converter can read: their conversion fails, so they stay waiting.
constexpr std::string_view Garbage = "not a sound, not a picture";
constexpr std::string_view AudioLead =
    "<p>Audio: <a style=\"color:#3fda66\" href=\"/vusk-audio.json\">/vusk-audio.json</a>\n(";
constexpr std::string_view PicturesLead = "<p>Pictures: <a style=\"color:#3fda66\" "
                                          "href=\"/vusk-pictures.json\">/vusk-pictures.json</a>\n(";

TEST_F(StatusPageTest, TracksPicturesAndWaitingFilesOfAReadOnlyShare) {
    library.write("Music/Tone & <B>.pcm", std::string(65919, '\x80')); // 3.5 s, 64.4 KiB
    library.write("Music/Click.pcm", std::string(10986, '\x80'));      // just under half a second
    library.write("Music/Broken.mp3", Garbage);
    library.write("Art/Sunset.shr", std::string(32768, '\0'));
    library.write("Art/Bad \"one\".png", Garbage);
    RunningShare share(library.path(), false);
    EXPECT_EQ(page(share),
              std::string(Head) + std::string(Address) + "</code></p>\n" +
                  std::string(CategoriesLead) +
                  "2, what the card lists under Your source)</p>\n<ul>"
                  "<li><a href=\"/search?cat=Art\">Art</a> (1)</li>"
                  "<li><a href=\"/search?cat=Music\">Music</a> (2)</li></ul>" +
                  std::string(CatalogLead) +
                  "0 disk images, 1 page,\nread-only)</p>\n<ul><li><i>no disk images "
                  "found</i></li></ul>\n" +
                  std::string(AudioLead) +
                  "2 tracks, u8/21973/mono PCM)</p>\n<ul>"
                  "<li><a href=\"/audio/Music/Click.pcm\">Click</a> (0 s, 10 KB)</li>"
                  "<li><a href=\"/audio/Music/Tone%20%26%20%3CB%3E.pcm\">Tone &amp; &lt;B&gt;</a> "
                  "(3 s, 64 KB)</li>"
                  "<li><i>Broken (transcoding...)</i></li></ul>\n" +
                  std::string(PicturesLead) +
                  "1 still, 320x200 SHR)</p>\n<ul>"
                  "<li><a href=\"/pictures/Art/Sunset.shr\">Sunset</a> (SHR)</li>"
                  "<li><i>Bad &quot;one&quot; (converting...)</i></li></ul>\n\n</body>");
}

TEST_F(StatusPageTest, WaitingFilesAloneShowTheirSectionsWithNoneCounted) {
    library.write("Broken.mp3", Garbage);
    library.write("Bad.png", Garbage);
    library.write("Worse.png", Garbage);
    RunningShare share(library.path(), false);
    const auto html = page(share);
    EXPECT_NE(html.find(std::string(AudioLead) + "0 tracks, u8/21973/mono PCM)</p>\n<ul><li><i>"
                                                 "Broken (transcoding...)</i></li></ul>\n"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find(std::string(PicturesLead) +
                        "0 stills, 320x200 SHR)</p>\n<ul><li><i>Bad (converting...)</i></li><li><i>"
                        "Worse (converting...)</i></li></ul>\n"),
              std::string::npos)
        << html;
}

TEST_F(StatusPageTest, CategoriesCountImagesTracksAndPicturesButNotWaitingFiles) {
    library.write("Lode Runner/Lode Runner.po", std::string(512, '\0'));
    library.write("Lode Runner/Title.pcm", std::string(21973, '\x80'));
    library.write("Lode Runner/Screens/Level 1.shr", std::string(32768, '\0'));
    library.write("Lode Runner/Theme.mp3", Garbage);
    RunningShare share(library.path());
    EXPECT_NE(page(share).find("<li><a href=\"/search?cat=Lode%20Runner\">Lode Runner</a> "
                               "(3)</li></ul>"),
              std::string::npos);
}

// A mirror folder beside the library: a catalog of the titles, the record of their images
// (file, bytes, state "ok" or "yours", newer) and the image files themselves.
struct MirrorImage {
    std::string file;
    std::size_t bytes;
    bool yours;
    bool newer;
};

std::shared_ptr<LocalCatalog> mirrorOf(const TempFolder& temp,
                                       const std::vector<MirrorImage>& images) {
    nlohmann::json volumes = nlohmann::json::array();
    std::string record = "#vusk-local-images 1\n#synced 1000\n";
    for (const auto& image : images) {
        const std::string url = "http://127.0.0.1:1/files/" + image.file;
        volumes.push_back({{"name", image.file}, {"url", url}, {"bytes", image.bytes}});
        const auto path = temp.write("Mirror/disks/" + image.file, std::string(image.bytes, 'x'));
        record += image.file + "\t" + url + "\t" + std::to_string(image.bytes) + "\t\"tag\"\t" +
                  (image.yours ? "yours" : "ok") + "\t" +
                  std::to_string(*LocalCatalog::mtime(path)) + "\t" + (image.newer ? "1" : "0") +
                  "\n";
    }
    temp.write("Mirror/catalog.json", nlohmann::json{{"volumes", volumes}}.dump());
    temp.write("Mirror/images.tsv", record);
    return std::make_shared<LocalCatalog>(temp.path() / "Mirror");
}

constexpr std::string_view MirrorLead =
    "<p>Vusk Catalog Local R/W: <a style=\"color:#3fda66\" "
    "href=\"/vusk-local/vusk-hub.json\">/vusk-local/vusk-hub.json</a>\n(";

TEST_F(StatusPageTest, TheMirrorEndsThePageWithItsCountsWhileAttached) {
    TempFolder temp;
    auto mirror = mirrorOf(
        temp,
        {{"a.po", 1024, false, false}, {"b.po", 2048, true, false}, {"c.po", 1048576, true, true}});
    RunningShare share(library.path(), false);
    share.server.setLocal(mirror);
    ASSERT_EQ(share.server.currentLocal(), mirror);
    const std::string before = std::string(CatalogLead) +
                               "0 disk images, 1 page,\nread-only)</p>\n<ul><li><i>no disk images "
                               "found</i></li></ul>\n\n\n\n";
    EXPECT_EQ(page(share), std::string(Head) + std::string(Address) + "</code></p>\n" + before +
                               std::string(MirrorLead) +
                               "3 titles, 3 images, 1.0 MB, 2 yours, 1 newer)</p></body>");

    share.server.setLocal(nullptr);
    ASSERT_EQ(share.server.currentLocal(), nullptr);
    EXPECT_TRUE(page(share).ends_with("\n\n\n\n</body>"));
}

TEST_F(StatusPageTest, OnlyGetIsAnsweredWithThePage) {
    RunningShare share(library.path());
    EXPECT_EQ(fetch(share.port, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n").code, 404);
    EXPECT_EQ(fetch(share.port, "GET /index.htm HTTP/1.1\r\nHost: x\r\n\r\n").code, 404);
}

// Holds every build of the share's large documents at its start until released (or until the
// share goes), and counts them.
class HeldBuilds {
public:
    explicit HeldBuilds(ShareServer& server) {
        server.setBuildHook([this](const std::atomic<bool>& stopping) {
            std::unique_lock lock(mutex_);
            ++begun_;
            changed_.notify_all();
            // Nothing tells when the share begins to go: its flag is looked at now and then.
            while (!released_ && !stopping.load())
                changed_.wait_for(lock, std::chrono::milliseconds(5));
        });
    }
    // Whether a build has begun, waiting for it a while.
    bool begun() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, WaitLimit, [&] { return begun_ > 0; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return begun_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int begun_ = 0;
    bool released_ = false;
};

// The page is written off the share's queue: while it is being written, the card's block reads
// and writes on another connection are answered, and those who ask for the page meanwhile wait
// for the same one; asked for once it has ended, the page is written anew.
TEST_F(StatusPageTest, TheCardIsAnsweredWhileThePageIsWritten) {
    const auto image = patternBytes(143360);
    library.write("Games/Disk.po", image);
    RunningShare share(library.path());
    HeldBuilds builds(share.server);
    Client first(share.port);
    first.send(get("/"));
    ASSERT_TRUE(builds.begun());
    Client second(share.port);
    second.send(get("/"));

    Client card(share.port);
    for (int block = 0; block < 20; ++block) {
        const auto start = std::to_string(block * 512);
        const auto reply =
            ask(card, get("/Games/Disk.po", "Range: bytes=" + start + "-" +
                                                std::to_string(block * 512 + 511) + "\r\n"));
        EXPECT_EQ(reply.code, 206);
        EXPECT_TRUE(reply.body == image.substr(static_cast<std::size_t>(block) * 512, 512));
    }
    const std::string written(512, 'w');
    EXPECT_EQ(ask(card, put("/Games/Disk.po", written, "bytes 1024-1535/143360")).code, 200);
    EXPECT_EQ(ask(card, get("/Games/Disk.po", "Range: bytes=1024-1535\r\n")).body, written);

    // Nothing of the page has gone out: it is still being written.
    EXPECT_TRUE(first.quietFor(std::chrono::milliseconds(100)));
    builds.release();
    const auto page = first.reply();
    EXPECT_EQ(page.code, 200);
    EXPECT_NE(page.body.find(">Disk</a> (0.1 MB, 280 blocks)"), std::string::npos);
    EXPECT_EQ(second.reply().body, page.body);
    EXPECT_EQ(builds.count(), 1);
    // Asked for once that build has ended, the page is written anew.
    EXPECT_EQ(ask(second, get("/")).body, page.body);
    EXPECT_EQ(builds.count(), 2);
}

// A rescan that ends while the page is being written is taken in at once: the card is answered
// from it meanwhile, the page shows the library as it was when it was asked for, and the next
// one the library scanned.
TEST_F(StatusPageTest, ARescanIsTakenInWhileThePageIsWritten) {
    library.write("Games/Old.po", std::string(512, '\0'));
    RunningShare share(library.path());
    HeldBuilds builds(share.server);
    Client reader(share.port);
    reader.send(get("/"));
    ASSERT_TRUE(builds.begun());
    library.write("Games/New.po", std::string(512, '\0'));
    const auto before = share.reportCount();
    share.server.refresh(std::nullopt, std::nullopt);
    share.waitFor(
        [](const ShareServer::Status& s) {
            return std::any_of(s.recentLines.begin(), s.recentLines.end(),
                               [](const std::string& line) {
                                   return line.find("rescan: 2 disk image(s)") != std::string::npos;
                               });
        },
        before);
    Client card(share.port);
    EXPECT_EQ(ask(card, get("/Games/Old.po", "Range: bytes=0-511\r\n")).code, 206);
    builds.release();
    const auto page = reader.reply();
    EXPECT_EQ(catalogCounts(page.body), "1 disk images, 1 page,\nwritable");
    EXPECT_EQ(page.body.find("New"), std::string::npos);
    EXPECT_EQ(catalogCounts(fetch(share.port, get("/")).body), "2 disk images, 1 page,\nwritable");
}

// A page asked for before the categories are put back to the defaults shows the user's, however
// long it takes to write; one asked for after the change, the defaults, even while the first is
// still being written. Neither reads categories the share has let go of.
TEST_F(StatusPageTest, CategoriesPutBackWhileAPageIsWrittenStayWithThePageAskedBefore) {
    HubConfig mine;
    for (int i = 0; i < 12; ++i)
        mine.cats.push_back(
            {"Mine" + std::to_string(i), "My own shelf number " + std::to_string(i)});
    library.write("Games/a.po", std::string(512, '\0'));
    library.write("Arcade/b.po", std::string(512, '\0'));
    RunningShare share(library.path(), true, mine);
    HeldBuilds builds(share.server);
    Client first(share.port);
    first.send(getWithHost("/", "first.test"));
    ASSERT_TRUE(builds.begun());

    const auto before = share.reportCount();
    share.server.setHub(std::nullopt);
    share.waitFor(
        [](const ShareServer::Status& s) {
            return !s.recentLines.empty() &&
                   s.recentLines.back().ends_with("  your hub: 2 categories");
        },
        before);
    Client second(share.port);
    second.send(getWithHost("/", "second.test"));
    builds.release();

    const auto asked = first.reply().body;
    EXPECT_NE(asked.find("<code style=\"color:#fff\">http://first.test/</code>"),
              std::string::npos);
    EXPECT_NE(asked.find("12, what the card lists under Your source"), std::string::npos);
    EXPECT_NE(asked.find("<li><a href=\"/search?cat=Mine11\">My own shelf number 11</a> (0)</li>"),
              std::string::npos)
        << asked;
    const auto after = second.reply().body;
    EXPECT_NE(after.find("<code style=\"color:#fff\">http://second.test/</code>"),
              std::string::npos);
    EXPECT_NE(after.find("2, what the card lists under Your source)</p>\n<ul>"
                         "<li><a href=\"/search?cat=Arcade\">Arcade</a> (1)</li>"
                         "<li><a href=\"/search?cat=Games\">Games</a> (1)</li></ul>"),
              std::string::npos)
        << after;
    EXPECT_EQ(after.find("Mine"), std::string::npos);
}

// A mirror detached, and let go of by its owner, while a page asked for with it is being
// written: the page shows the mirror it was asked with, the next one none.
TEST_F(StatusPageTest, AMirrorDetachedWhileAPageIsWrittenStaysWithThatPage) {
    TempFolder temp;
    auto mirror = mirrorOf(temp, {{"a.po", 1048576, false, false}});
    RunningShare share(library.path(), false);
    share.server.setLocal(mirror);
    ASSERT_EQ(share.server.currentLocal(), mirror);
    HeldBuilds builds(share.server);
    Client reader(share.port);
    reader.send(get("/"));
    ASSERT_TRUE(builds.begun());
    share.server.setLocal(nullptr);
    ASSERT_EQ(share.server.currentLocal(), nullptr);
    std::weak_ptr<LocalCatalog> gone = mirror;
    mirror.reset();
    EXPECT_FALSE(gone.expired()); // the page being written holds it
    builds.release();
    EXPECT_TRUE(reader.reply().body.ends_with(
        std::string(MirrorLead) + "1 titles, 1 images, 1.0 MB, 0 yours, 0 newer)</p></body>"));
    EXPECT_TRUE(fetch(share.port, get("/")).body.ends_with("\n\n\n\n</body>"));
    for (int i = 0; i < 500 && !gone.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone.expired());
}

// The page is written for every request: a document rewritten in place shows its new size on
// the very next page, and every page once written is gone, whoever asks after it.
TEST_F(StatusPageTest, EveryPageIsWrittenForItsRequest) {
    library.write("files/notes.txt", "abc");
    RunningShare share(library.path());
    std::atomic<int> builds{0};
    share.server.setBuildHook([&builds](const std::atomic<bool>&) { ++builds; });
    const auto files = library.path() / "files";
    struct stat folder {};
    ASSERT_EQ(::stat(files.c_str(), &folder), 0);
    Client client(share.port);
    EXPECT_NE(ask(client, get("/")).body.find(">notes.txt</a> (NOTES.TXT, 3 bytes)</li>"),
              std::string::npos);
    std::ofstream(files / "notes.txt", std::ios::binary | std::ios::trunc) << "abcdefg";
    const timespec times[2] = {folder.st_atim, folder.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, files.c_str(), times, 0), 0);
    EXPECT_NE(ask(client, get("/")).body.find(">notes.txt</a> (NOTES.TXT, 7 bytes)</li>"),
              std::string::npos);
    EXPECT_EQ(ask(client, get("/")).code, 200);
    EXPECT_EQ(builds.load(), 3);
}

// The time a page takes to write is the share's, not the peer's: a peer waiting for it longer
// than a connection may go without progress still gets its page.
TEST_F(StatusPageTest, APeerWaitingForItsPageIsNotTimedOut) {
    library.write("Games/Disk.po", std::string(512, '\0'));
    ShareServer::Limits limits;
    limits.idle = std::chrono::milliseconds(200);
    RunningShare share(library.path(), limits);
    HeldBuilds builds(share.server);
    Client reader(share.port);
    reader.send(get("/"));
    ASSERT_TRUE(builds.begun());
    EXPECT_TRUE(reader.quietFor(5 * limits.idle));
    builds.release();
    const auto page = reader.reply();
    EXPECT_EQ(page.code, 200);
    EXPECT_EQ(catalogCounts(page.body), "1 disk images, 1 page,\nwritable");
}

// A share stopped while its page is being written closes the connections waiting for it, and
// goes at once: the build gives up.
TEST_F(StatusPageTest, AShareStoppedWhileThePageIsWrittenGoesAtOnce) {
    library.write("Games/Disk.po", std::string(512, '\0'));
    auto share = std::make_unique<RunningShare>(library.path());
    HeldBuilds builds(share->server);
    Client reader(share->port);
    reader.send(get("/"));
    ASSERT_TRUE(builds.begun());
    share->server.stop();
    EXPECT_TRUE(reader.closedByShare());
    share.reset(); // returns: the build held gives up as the share goes
    EXPECT_EQ(builds.count(), 1);
}

} // namespace

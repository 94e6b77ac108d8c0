/*
 * Calls the share's request handling directly, with no connection open, and compares the replies
 * field by field. Requests are parsed from head text, and a ShareRoutes built over a scan of a
 * temporary folder takes them one of two ways: refusal() judges a head before its body is read,
 * and answer() takes the head together with the body. The static refused() turns a refusal code
 * into a reply, and the last test checks the head and connection rules of a reply by itself.
 * Within one test the folder is shared state, so a write is seen by the requests after it.
 */
#include "server/ShareRoutes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProdosVolume.h"
#include "ShareClient.h"
#include "TempFolder.h"
#include "server/ShareServer.h"

using namespace vusk;
using namespace vusk::testing;

namespace {

// 143360 bytes. The tables choose their ranges against it: a read from 200000 starts past the end,
// and a write of 143000-143511 begins inside the image but runs 152 bytes over.
constexpr std::size_t ImageSize = 280 * 512;

// A request as the connection hands it over: the head without its final blank line.
HttpRequest request(const std::string& method, const std::string& target,
                    const std::vector<std::string>& headers = {}, std::size_t bodyLength = 0) {
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: share.local:8271";
    // Each line brings its own line break in front, so the head never ends in one, whether or not
    // headers were given.
    for (const auto& line : headers)
        head += "\r\n" + line;
    // A length of zero adds no header at all, which is how a GET without a body looks.
    if (bodyLength > 0)
        head += "\r\nContent-Length: " + std::to_string(bodyLength);
    return HttpRequest::fromHead(head);
}

// The routes over a real library folder, scanned as the share scans it.
class ShareServerRoutes : public ::testing::Test {
protected:
    ShareServerRoutes() {
        // Written before any call of routes(), since the scan there takes in only what is already
        // in the folder.
        image = library.write("Games/Lode Runner.po", bootableVolume(280, "LODE"));
        library.write("files/notes.txt", "hello");
    }

    ShareRoutes routes(bool writable = true) {
        // The scanned library is held by a shared pointer, and the second entry below pairs that
        // same pointer with the address of a member inside the library, so the hub is not a
        // separate copy with a lifetime of its own.
        const auto scanned =
            std::make_shared<const ShareLibrary>(ShareLibrary::scan(library.path(), writable));
        return ShareRoutes({scanned, {scanned, &scanned->defaultHub}, writable, nullptr, 8271});
    }

    // GoogleTest builds a new fixture for each test, so the writes of one test do not reach the
    // folder of the next.
    TempFolder library;
    std::filesystem::path image;
};

// What a reply should hold; what a row does not name is expected empty.
struct Want {
    // A reply that names a file but could not meet the range still carries this part, with open
    // false. That sets the 416 for a read from 200000 apart from a 404, which has no file part at
    // all.
    struct File {
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        bool open = true; // a range that cannot be met opens nothing
    };
    // Code and type are required because they are compared for every row. The methods below fill
    // in the rest and return the object itself, so a row can be written as one chained expression.
    Want(int c, std::string t) : code(c), type(std::move(t)) {}
    Want& exactly(std::string text) {
        body = std::move(text);
        return *this;
    }
    Want& has(std::string text) {
        bodyHas = std::move(text);
        return *this;
    }
    Want& sends(std::uint64_t start, std::uint64_t length) {
        file = File{start, length, true};
        return *this;
    }
    Want& sendsNothingOfTheFile() {
        file = File{0, 0, false};
        return *this;
    }
    // Adds a line at each call, where the other methods replace what was set before. The order of
    // calls is the order expected in the log.
    Want& logs(std::string line) {
        log.push_back(std::move(line));
        return *this;
    }
    Want& reads(std::string key) {
        readKey = std::move(key);
        return *this;
    }
    Want& writes(std::string key) {
        writeKey = std::move(key);
        return *this;
    }
    Want& counts(int documents) {
        files = documents;
        return *this;
    }

    int code;
    std::string type;
    // Left unset, body and bodyHas are not compared, so a row can pass over a long page. The file,
    // log, keys and document count are compared even when unset, and must then be absent from the
    // reply too.
    std::optional<std::string> body;
    std::optional<std::string> bodyHas;
    std::optional<File> file;
    std::vector<std::string> log;
    std::optional<std::string> readKey;
    std::optional<std::string> writeKey;
    std::optional<int> files;
};

TEST_F(ShareServerRoutes, EachRequestIsAnsweredWithItsReplyAndWhatTheStatusTakes) {
    // One ShareRoutes answers the whole table, so the rows act on each other through the folder
    // and their order matters.
    auto share = routes();
    struct Row {
        std::string method;
        std::string target;
        std::vector<std::string> headers;
        std::string body;
        Want want;
    };
    const std::string json = "application/json";
    const std::string plain = "text/plain";
    const std::string octets = "application/octet-stream";
    // The target is percent-encoded, while the expected keys and log lines hold the decoded name
    // with its space.
    const std::string lode = "/Games/Lode%20Runner.po";
    const std::string block(512, 'Z');
    // Declared with auto and not as a reference: exactly() returns a reference to the temporary
    // Want, which is gone after this statement, so a copy has to be kept.
    const auto notFound = Want(404, plain).exactly("no such file\n");
    const auto no = Want(405, plain).exactly("no\n");
    // The listing rows come before the writes. The first PUT of new.txt creates it, giving 201 and
    // a count of 2 together with notes.txt; the second finds it there, giving 200 and no count.
    const std::vector<Row> rows = {
        {"GET",
         "/vusk-volumes.json",
         {},
         "",
         Want(200, json).has("http://share.local:8271/").logs("catalog page 1")},
        {"GET", "/vusk-volumes-0.json", {}, "", Want(200, json).logs("catalog page 0")},
        {"GET", "/vusk-your-hub.json?i=p", {}, "", Want(200, json).logs("your hub (pictures)")},
        {"GET",
         "/search?q=Lode&p=-2",
         {},
         "",
         Want(200, json).has("Lode Runner").logs("search \"Lode\" p-2")},
        {"GET",
         "/search?q=x&i=s",
         {},
         "",
         Want(200, json).logs("stations search \"x\" (none on a LAN share)")},
        {"GET", "/vusk-audio-2.json", {}, "", Want(200, json).logs("audio page 2")},
        {"GET", "/", {}, "", Want(200, "text/html; charset=utf-8").has("http://share.local:8271/")},
        {"GET",
         lode,
         {},
         "",
         Want(200, octets).exactly("").sends(0, ImageSize).reads("Games/Lode Runner.po")},
        {"GET",
         lode,
         {"Range: bytes=1024-1535"},
         "",
         Want(206, octets).exactly("").sends(1024, 512).reads("Games/Lode Runner.po")},
        {"GET", lode, {"Range: bytes=200000-"}, "", Want(416, "").sendsNothingOfTheFile()},
        // HEAD is answered as GET is; only the head goes out, and the share counts nothing.
        {"HEAD", lode, {}, "", Want(200, octets).sends(0, ImageSize).reads("Games/Lode Runner.po")},
        {"GET", "/Games/Missing.po", {}, "", notFound},
        {"GET", "/../etc/passwd", {}, "", notFound},
        {"GET", "/audio/x.pcm", {}, "", notFound},
        {"GET", "/pictures/../x.shr", {}, "", notFound},
        {"GET", "/vusk-local/vusk-hub.json", {}, "", notFound},
        {"HEAD", "/vusk-volumes.json", {}, "", notFound},
        {"POST", "/", {}, "", no},
        {"get", "/vusk-volumes.json", {}, "", no},
        {"GET", "/files", {}, "", Want(200, json).has("notes.txt").logs("files listing")},
        {"GET",
         "/files?fmt=txt",
         {},
         "",
         Want(200, "text/plain; charset=utf-8").has("notes.txt").logs("files listing (txt)")},
        {"GET",
         "/files/notes.txt",
         {},
         "",
         Want(200, octets).sends(0, 5).logs("GET files/notes.txt").reads("files/notes.txt")},
        {"GET", "/files/absent.txt", {}, "", notFound},
        {"PUT",
         lode,
         {"Content-Range: bytes 1024-1535/143360"},
         block,
         Want(200, plain)
             .exactly("")
             .logs("PUT Lode Runner.po @1024 +512")
             .writes("Games/Lode Runner.po")},
        {"PUT", lode, {"Content-Range: bytes x-1/2"}, block, Want(400, plain).exactly("")},
        {"PUT",
         lode,
         {"Content-Range: bytes 143000-143511/143360"},
         block,
         Want(416, plain).exactly("")},
        {"PUT", "/Games/Missing.po", {}, block, Want(404, plain).exactly("")},
        {"PUT",
         "/files/new.txt",
         {},
         "hi",
         Want(201, plain)
             .exactly("")
             .logs("files: new.txt saved")
             .writes("files/new.txt")
             .counts(2)},
        {"PUT",
         "/files/new.txt",
         {},
         "ho",
         Want(200, plain).exactly("").logs("files: new.txt replaced").writes("files/new.txt")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method + " " + row.target);
        // The announced length is taken from the row's body, so the head and the bytes passed to
        // answer() agree.
        const auto req = request(row.method, row.target, row.headers, row.body.size());
        const auto reply = share.answer(req, row.body);
        const auto& want = row.want;
        EXPECT_EQ(reply.code, want.code);
        EXPECT_EQ(reply.type, want.type);
        if (want.body) {
            EXPECT_EQ(reply.bodyText(), *want.body);
        }
        if (want.bodyHas) {
            EXPECT_NE(reply.bodyText().find(*want.bodyHas), std::string::npos) << reply.bodyText();
        }
        // Has to be an ASSERT: it ends the test on a mismatch, before the lines below reach into a
        // file part that may not be there.
        ASSERT_EQ(reply.file.has_value(), want.file.has_value());
        if (want.file) {
            EXPECT_EQ(reply.file->open.isOpen(), want.file->open);
            if (want.file->open) {
                EXPECT_EQ(reply.file->range.start, want.file->start);
                EXPECT_EQ(reply.file->range.length, want.file->length);
                // The size is that of the whole file, not of the range: for bytes=1024-1535 the
                // length is 512 and the size still 143360.
                EXPECT_EQ(reply.file->size, std::filesystem::file_size(reply.file->path));
            }
        }
        EXPECT_EQ(reply.log, want.log);
        EXPECT_EQ(reply.readKey, want.readKey);
        EXPECT_EQ(reply.writeKey, want.writeKey);
        EXPECT_EQ(reply.files, want.files);
        // Refusals given here, such as 404, 405 and 416, leave the connection open, since the body
        // has already been taken in. Closing belongs to refused().
        EXPECT_FALSE(reply.close);
        EXPECT_FALSE(reply.drop);
    }
    // The writes are on disk.
    auto expected = bootableVolume(280, "LODE");
    // Bytes 1024 to 1535 are the only ones that differ. The comparison covers the whole image, so
    // it also shows that the two refused writes changed nothing.
    expected.replace(1024, 512, block);
    EXPECT_TRUE(readFile(image) == expected);
    EXPECT_EQ(readFile(library / "files/new.txt"), "ho");
}

// Covers an image that exists and a document that does not. The disk is checked as well as the
// reply, since a 403 alone would not show that nothing was written.
TEST_F(ShareServerRoutes, AReadOnlyShareRefusesEveryWrite) {
    auto share = routes(false);
    for (const std::string target : {"/Games/Lode%20Runner.po", "/files/new.txt"}) {
        SCOPED_TRACE(target);
        const auto reply = share.answer(request("PUT", target, {}, 2), "hi");
        EXPECT_EQ(reply.code, 403);
        EXPECT_EQ(reply.bodyText(), "");
        EXPECT_TRUE(reply.log.empty());
        EXPECT_FALSE(reply.writeKey);
    }
    EXPECT_EQ(readFile(image), bootableVolume(280, "LODE"));
    EXPECT_FALSE(std::filesystem::exists(library / "files/new.txt"));
}

// An unset refusal means that the body is to be read first and the request answered afterwards.
// The lengths sit on both sides of each limit: a POST of maxQuery bytes waits, and one byte more
// gives 405. Where two reasons apply, the table fixes which one wins: an oversized document sent
// to a read-only share gets 403, not 413.
TEST_F(ShareServerRoutes, BodiesThatNoRouteWouldTakeAreRefusedFromTheirHead) {
    struct Row {
        std::string method;
        std::string target;
        std::vector<std::string> headers;
        std::uint64_t length;
        bool writable;
        std::optional<int> refusal;
    };
    const auto maxQuery = ShareServer::maxQueryBody;
    const auto maxDocument = ShareServer::maxDocumentBody;
    const std::vector<Row> rows = {
        {"GET", "/", {}, 10, true, {}},
        {"GET", "/", {}, maxQuery + 1, true, 413},
        {"HEAD", "/Games/Lode%20Runner.po", {}, maxQuery + 1, true, 413},
        {"POST", "/", {}, maxQuery, true, {}},
        {"POST", "/", {}, maxQuery + 1, true, 405},
        {"PUT", "/files/a.txt", {}, maxDocument, true, {}},
        {"PUT", "/files/a.txt", {}, maxDocument + 1, true, 413},
        {"PUT", "/files/a.txt", {}, maxDocument + 1, false, 403},
        {"PUT", "/files/a.txt", {"Transfer-Encoding: chunked"}, 0, true, 501},
        {"PUT", "/Games/Lode%20Runner.po", {}, 512, true, {}},
        // A write past the image's end waits for any body a write may have, which is read and
        // dropped, so that the connection goes on; a larger one is refused at once.
        {"PUT",
         "/Games/Lode%20Runner.po",
         {"Content-Range: bytes 143000-143511/143360"},
         512,
         true,
         {}},
        {"PUT", "/Games/Lode%20Runner.po", {}, ImageSize + 1, true, {}},
        {"PUT", "/Games/Lode%20Runner.po", {}, ShareServer::maxImageBody, true, {}},
        {"PUT", "/Games/Lode%20Runner.po", {}, ShareServer::maxImageBody + 1, true, 416},
        // Other refusals wait for a small body, so that the connection can go on.
        {"PUT", "/Games/Missing.po", {}, 512, true, {}},
        {"PUT", "/Games/Missing.po", {}, maxQuery + 1, true, 404},
        {"PUT", "/Games/Lode%20Runner.po", {}, 512, false, {}},
        {"PUT", "/Games/Lode%20Runner.po", {}, maxQuery + 1, false, 403},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method + " " + row.target + " " + std::to_string(row.length) +
                     (row.writable ? " writable" : " read-only"));
        // Built anew for each row, because whether the share may be written is settled when the
        // library is scanned and the routes are made.
        auto share = routes(row.writable);
        auto req = request(row.method, row.target, row.headers);
        // Set on the parsed request, under the lower-case key, so that a length of 0 is present
        // too, which request() would leave out. No body is ever made, so even lengths past
        // maxImageBody cost no memory.
        req.headers["content-length"] = std::to_string(row.length);
        EXPECT_EQ(share.refusal(req), row.refusal);
    }
}

// The code is handed in and refused() is static, so no library is consulted and big.txt need not
// exist. Only the 405 has body text. For documents, 413 and 501 leave a log line, while 403 and
// 503 leave none.
TEST_F(ShareServerRoutes, ARefusalClosesTheConnectionAndLogsRefusedDocuments) {
    struct Row {
        std::string method;
        std::string target;
        int code;
        std::string body;
        std::vector<std::string> log;
    };
    const std::vector<Row> rows = {
        {"POST", "/", 405, "no\n", {}},
        {"GET", "/", 413, "", {}},
        {"PUT", "/Games/Lode%20Runner.po", 413, "", {}},
        {"PUT", "/files/big.txt", 413, "", {"files: PUT big.txt -> 413"}},
        {"PUT", "/files/big.txt", 501, "", {"files: PUT big.txt -> 501"}},
        {"PUT", "/files/big.txt", 403, "", {}},
        {"PUT", "/files/big.txt", 503, "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method + " " + row.target + " " + std::to_string(row.code));
        const auto reply = ShareRoutes::refused(request(row.method, row.target), row.code);
        EXPECT_EQ(reply.code, row.code);
        EXPECT_EQ(reply.type, "text/plain");
        EXPECT_EQ(reply.bodyText(), row.body);
        EXPECT_TRUE(reply.close);
        EXPECT_EQ(reply.log, row.log);
    }
}

// The request and the reply both have a say: either one asking to close is enough. With no
// Connection header, an HTTP/1.1 request keeps the connection open. The length of 13 is the twelve
// characters of "no such file" and the line break.
TEST(ShareReplyHead, TheConnectionLineFollowsTheRequestUnlessTheReplyCloses) {
    const auto keepAlive = HttpRequest::fromHead("GET / HTTP/1.1");
    const auto closing = HttpRequest::fromHead("GET / HTTP/1.1\r\nConnection: close");
    const auto head = HttpRequest::fromHead("HEAD / HTTP/1.1");
    auto reply = ShareReply::text(404, "text/plain", "no such file\n");
    EXPECT_EQ(reply.head(keepAlive), "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                                     "Content-Length: 13\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_FALSE(reply.closes(keepAlive));
    EXPECT_TRUE(reply.closes(closing));
    EXPECT_TRUE(reply.sendsBody(keepAlive));
    // HEAD announces the length of the body it does not get.
    EXPECT_EQ(reply.head(head), reply.head(keepAlive));
    EXPECT_FALSE(reply.sendsBody(head));
    // The same request that was told keep-alive above now gets close, so the reply's own flag
    // outweighs what the request asked for.
    reply.close = true;
    EXPECT_TRUE(reply.closes(keepAlive));
    EXPECT_EQ(reply.head(keepAlive), "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                                     "Content-Length: 13\r\nConnection: close\r\n\r\n");
}

} // namespace

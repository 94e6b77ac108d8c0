#include "server/ShareServer.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ShareClient.h"
#include "TempFolder.h"
#include "library/FilesFolder.h"

using namespace vusk;
using namespace vusk::testing;
using namespace std::chrono_literals;

namespace {

static constexpr std::size_t ImageSize = 143360;

class ShareServerWrites : public ::testing::Test {
protected:
    ShareServerWrites() { image = library.write("Work/Disk.po", patternBytes(ImageSize)); }
    TempFolder library;
    std::filesystem::path image;
};

TEST_F(ShareServerWrites, BlocksLandAtTheContentRangeOffset) {
    RunningShare share(library.path());
    Client client(share.port);
    const std::string block(512, 'Z');
    struct Row {
        std::optional<std::string> contentRange;
        std::size_t offset;
    };
    const std::vector<Row> rows = {
        {"bytes 1024-1535/143360", 1024},
        {"bytes 2048-2050/143360", 2048}, // the end is not read
        {"bytes -5/100", 5},
        {std::nullopt, 0},
        {"bytes 142848-143359/143360", ImageSize - 512},
    };
    std::string expected = patternBytes(ImageSize);
    std::uint64_t requests = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.contentRange.value_or("(none)"));
        client.send(put("/Work/Disk.po", block, row.contentRange));
        const auto reply = client.reply();
        EXPECT_EQ(reply.code, 200);
        EXPECT_EQ(reply.body, "");
        expected.replace(row.offset, 512, block);
        EXPECT_TRUE(readFile(image) == expected);
        const auto status = share.afterRequests(++requests);
        EXPECT_EQ(status.recentLines.back().substr(10),
                  "PUT Disk.po @" + std::to_string(row.offset) + " +512");
        EXPECT_TRUE(status.lastWrite.contains("Work/Disk.po"));
    }
    // An empty body is a write of nothing, still recorded.
    client.send(put("/Work/Disk.po", "", "bytes 143360-143360/143360"));
    EXPECT_EQ(client.reply().code, 200);
    EXPECT_EQ(share.lastMessage(++requests), "PUT Disk.po @143360 +0");
}

TEST_F(ShareServerWrites, RefusedWritesChangeNothing) {
    RunningShare share(library.path());
    Client client(share.port);
    const std::string block(512, 'Z');
    const std::vector<std::pair<std::string, int>> rows = {
        {put("/Work/Disk.po", block, "bytes */143360"), 400},
        {put("/Work/Disk.po", block, "bytes ///"), 400},
        {put("/Work/Disk.po", block, "bytes --/-"), 400},
        {put("/Work/Disk.po", block, "bytes x-1/2"), 400},
        {put("/Work/Missing.po", block), 404},
        {put("/files", block), 404},
        {put("/vusk-local/disks/Disk.po", block), 404},
        {put("/vusk-local", block), 404},
    };
    for (const auto& [request, code] : rows) {
        SCOPED_TRACE(request.substr(0, request.find("\r\n\r\n")));
        client.send(request);
        const auto reply = client.reply();
        EXPECT_EQ(reply.code, code);
        EXPECT_EQ(reply.body, "");
    }
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
    EXPECT_FALSE(std::filesystem::exists(library.path() / "Work/Missing.po"));
    EXPECT_TRUE(share.last().lastWrite.empty());
}

// A header that is there but cannot be read says nothing of where the blocks go: they must
// not land over the boot block at offset 0. Only a request without the header writes there.
TEST_F(ShareServerWrites, AContentRangeThatCannotBeReadWritesNothing) {
    library.write("files/notes.txt", "kept");
    RunningShare share(library.path());
    Client client(share.port);
    const std::vector<std::string> headers = {
        "bytes ", // trimmed on reading to "bytes"
        "bytes",
        "bytes   ",
        "  ",
        "Bytes 512-1023/143360",
        "BYTES 0-1/2",
        "items 7-9/10",
        "0-511/143360",
        "bytes=0-511",
        "bytes  512-1023/143360",
        "bytes\t512-1023/143360",
        "bytes */143360",
        "bytes ///",
        "bytes --/-",
        "bytes x-1/2",
    };
    std::uint64_t requests = 0;
    for (const auto& header : headers) {
        SCOPED_TRACE("Content-Range: " + header);
        client.send(put("/Work/Disk.po", std::string(512, 'Z'), header));
        EXPECT_EQ(client.reply().code, 400);
        client.send(put("/files/notes.txt", "replaced", header));
        EXPECT_EQ(client.reply().code, 400);
        requests += 2;
        EXPECT_EQ(share.lastMessage(requests), "files: PUT notes.txt -> 400");
    }
    // A range line with nothing at all after its colon is no header, yet it was sent.
    for (const std::string path : {"/Work/Disk.po", "/files/notes.txt"}) {
        SCOPED_TRACE(path);
        client.send("PUT " + path + " HTTP/1.1\r\nHost: share.test\r\nContent-Range:\r\n" +
                    "Content-Length: 512\r\n\r\n" + std::string(512, 'Z'));
        EXPECT_EQ(client.reply().code, 400);
    }
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
    EXPECT_EQ(readFile(library.path() / "files/notes.txt"), "kept");
    EXPECT_TRUE(share.last().lastWrite.empty());
}

// A pipe in the library is no file to write: the share answers at once instead of waiting,
// with its only thread, for a reader that never comes.
TEST_F(ShareServerWrites, PipesAreRefusedWithoutWaitingForAReader) {
    std::filesystem::create_directories(library.path() / "files");
    ASSERT_EQ(::mkfifo((library.path() / "Work/Pipe.po").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((library.path() / "files/pipe.txt").c_str(), 0600), 0);
    RunningShare share(library.path());
    Client client(share.port);
    client.send(put("/Work/Pipe.po", ""));
    EXPECT_EQ(client.reply().code, 404);
    client.send(put("/Work/Pipe.po", std::string(512, 'Z'), "bytes 0-511/512"));
    EXPECT_EQ(client.reply().code, 404);
    client.send(put("/files/pipe.txt", "abc"));
    EXPECT_EQ(client.reply().code, 409);
    client.send(put("/files/pipe.txt", "abc", "bytes 0-2/6"));
    EXPECT_EQ(client.reply().code, 409);
    client.send(get("/files/pipe.txt"));
    EXPECT_EQ(client.reply().code, 404);
    // Still serving, on this connection and on a new one.
    client.send(put("/Work/Disk.po", "ok", "bytes 0-1/143360"));
    EXPECT_EQ(client.reply().code, 200);
    Client another(share.port);
    another.send(get("/files"));
    EXPECT_EQ(another.reply().code, 200);
    const auto status = share.afterRequests(7);
    EXPECT_TRUE(status.lastWrite.contains("Work/Disk.po"));
    EXPECT_FALSE(status.lastWrite.contains("Work/Pipe.po"));
}

// Two cards uploading one name in pieces at once: each piece goes to its own card's upload,
// and each completed upload is that card's document alone.
TEST_F(ShareServerWrites, PiecesOfTwoCardsUploadingOneNameDoNotMix) {
    RunningShare share(library.path());
    Client first(share.port, "127.0.0.1");
    Client second(share.port, "::1");
    first.send(put("/files/doc.txt", "AAAAA", "bytes 0-4/10"));
    EXPECT_EQ(first.reply().code, 201);
    second.send(put("/files/doc.txt", "BBBBB", "bytes 0-4/10"));
    EXPECT_EQ(second.reply().code, 201);
    first.send(put("/files/doc.txt", "aaaaa", "bytes 5-9/10"));
    EXPECT_EQ(first.reply().code, 201);
    EXPECT_EQ(readFile(library.path() / "files/doc.txt"), "AAAAAaaaaa");
    second.send(put("/files/doc.txt", "bbbbb", "bytes 5-9/10"));
    EXPECT_EQ(second.reply().code, 200);
    EXPECT_EQ(readFile(library.path() / "files/doc.txt"), "BBBBBbbbbb");
    EXPECT_EQ(share.lastMessage(4), "files: doc.txt replaced");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(library.path() / "files"),
                            std::filesystem::directory_iterator()),
              1);
}

// A piece that starts past the bytes received so far (the card sent the next piece while the
// one before it was refused) is kept at its place: the document appears once the gap is
// filled, never with a gap in it, and every file the upload changed is reported as the share's
// own.
TEST_F(ShareServerWrites, APieceAfterAGapIsKeptUntilTheGapIsFilled) {
    RunningShare share(library.path());
    Client client(share.port);
    const std::string bytes = "ABCDEFGHIJKLMNO";
    client.send(put("/files/doc.txt", bytes.substr(0, 5), "bytes 0-4/15"));
    EXPECT_EQ(client.reply().code, 201);
    client.send(put("/files/doc.txt", bytes.substr(10, 5), "bytes 10-14/15"));
    EXPECT_EQ(client.reply().code, 201);
    client.send(get("/files?fmt=txt"));
    EXPECT_EQ(client.reply().body, "");
    client.send(get("/files/doc.txt"));
    EXPECT_EQ(client.reply().code, 404);
    client.send(put("/files/doc.txt", bytes.substr(5, 5), "bytes 5-9/15"));
    EXPECT_EQ(client.reply().code, 201);
    EXPECT_EQ(readFile(library.path() / "files/doc.txt"), bytes);

    const auto status = share.waitFor([](const auto& s) { return s.requests == 5; });
    EXPECT_EQ(status.files, 1);
    EXPECT_EQ(status.recentLines.back().substr(10), "files: doc.txt saved");
    EXPECT_TRUE(status.lastWrite.contains("files/doc.txt"));
    EXPECT_TRUE(status.ownChanges.contains("files/doc.txt"));
    // The part file the pieces collected in, moved to the document's name.
    const auto part =
        std::find_if(status.ownChanges.begin(), status.ownChanges.end(), [](const auto& change) {
            return change.first.starts_with("files/doc.txt.") && change.first.ends_with(".part");
        });
    ASSERT_NE(part, status.ownChanges.end());
    EXPECT_FALSE(std::filesystem::exists(library.path() / part->first));
}

// What has arrived of an upload is kept by the running share: one started anew refuses the
// later pieces of an upload begun before, and the card starts it over.
TEST_F(ShareServerWrites, AShareStartedAnewHasAnUploadStartOver) {
    {
        RunningShare share(library.path());
        Client client(share.port);
        client.send(put("/files/doc.txt", "ABCDE", "bytes 0-4/15"));
        EXPECT_EQ(client.reply().code, 201);
    }
    RunningShare share(library.path());
    Client client(share.port);
    client.send(put("/files/doc.txt", "FGHIJ", "bytes 5-9/15"));
    EXPECT_EQ(client.reply().code, 409);
    client.send(put("/files/doc.txt", "ABCDE", "bytes 0-4/15"));
    EXPECT_EQ(client.reply().code, 201);
    client.send(put("/files/doc.txt", "FGHIJKLMNO", "bytes 5-14/15"));
    EXPECT_EQ(client.reply().code, 201);
    EXPECT_EQ(readFile(library.path() / "files/doc.txt"), "ABCDEFGHIJKLMNO");
}

TEST_F(ShareServerWrites, AReadOnlyShareRefusesEveryPut) {
    RunningShare share(library.path(), false);
    Client client(share.port);
    for (const char* path : {"/Work/Disk.po", "/nothing/here.po", "/files/notes.txt"}) {
        client.send(put(path, "abc"));
        EXPECT_EQ(client.reply().code, 403) << path;
    }
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
    EXPECT_FALSE(std::filesystem::exists(library.path() / "files"));
}

// A body larger than any its request may have is refused from its head alone: the body is
// never read and the connection ends after the reply.
TEST_F(ShareServerWrites, OversizedBodiesAreRefusedBeforeTheyAreRead) {
    RunningShare share(library.path());
    struct Row {
        std::string head;
        int code;
    };
    const std::vector<Row> rows = {
        {"PUT /Work/Disk.po HTTP/1.1\r\nContent-Length: 1000000000\r\n\r\n", 416},
        {"PUT /Work/Disk.po HTTP/1.1\r\nContent-Range: bytes 18446744073709551615-0/1\r\n"
         "Content-Length: " +
             std::to_string(ShareServer::maxImageBody + 1) + "\r\n\r\n",
         416},
        {"PUT /files/big.bin HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", 413},
        {"GET /Work/Disk.po HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413},
        {"HEAD /Work/Disk.po HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413},
        {"POST /Work/Disk.po HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 405},
        {"PUT /Work/Missing.po HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 404},
    };
    std::uint64_t requests = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.head);
        Client client(share.port);
        client.send(row.head);
        const auto reply = client.reply(row.head.starts_with("HEAD"));
        EXPECT_EQ(reply.code, row.code);
        EXPECT_EQ(reply.header("Connection"), "close");
        EXPECT_TRUE(client.closedByShare());
        ++requests;
        share.waitFor([&](const auto& s) { return s.requests == requests; });
    }
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
    EXPECT_EQ(share.lastMessage(rows.size()), "files: PUT big.bin -> 413");

    // Bodies within the bounds are read and the connection goes on.
    Client client(share.port);
    client.send("GET /Work/Disk.po HTTP/1.1\r\nRange: bytes=0-3\r\nContent-Length: 65536\r\n\r\n" +
                std::string(65536, 'q'));
    EXPECT_EQ(client.reply().code, 206);
    client.send(put("/Work/Disk.po", std::string(ImageSize, 'w')));
    EXPECT_EQ(client.reply().code, 200);
    EXPECT_TRUE(readFile(image) == std::string(ImageSize, 'w'));
}

// A block write past the end of its image is answered 416 once its body is in, for any body a
// write may have: the body is read and dropped, never taken for a request, and the connection
// goes on as after any reply.
TEST_F(ShareServerWrites, AWritePastTheEndKeepsItsConnection) {
    RunningShare share(library.path());
    // A body that holds a request: were it read as one, it would write the boot block.
    const std::string hidden = put("/Work/Disk.po", std::string(16, 'H'));
    const auto bodyOf = [&](std::size_t size) {
        return hidden + std::string(size - hidden.size(), 'b');
    };
    struct Row {
        std::string contentRange;
        std::size_t bodySize;
    };
    const std::vector<Row> rows = {
        {"bytes 142849-143360/143360", 512},
        {"bytes 143360-143871/143360", 512},
        {"bytes 18446744073709551615-0/1", 512},
        {"bytes 0-143360/143360", ImageSize + 1},
        {"bytes 1024-" + std::to_string(1024 + ShareServer::maxImageBody - 1) + "/143360",
         static_cast<std::size_t>(ShareServer::maxImageBody)},
    };
    Client card(share.port);
    std::uint64_t requests = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.contentRange);
        const auto request = put("/Work/Disk.po", bodyOf(row.bodySize), row.contentRange);
        // The head first, the body a while later: the answer waits for it.
        const auto headEnd = request.find("\r\n\r\n") + 4;
        card.send(request.substr(0, headEnd));
        EXPECT_TRUE(card.quietFor(200ms));
        card.send(request.substr(headEnd));
        const auto reply = card.reply();
        EXPECT_EQ(reply.code, 416);
        EXPECT_EQ(reply.header("Connection"), "keep-alive");
        // The next request on the connection is answered.
        card.send(get("/Work/Disk.po", "Range: bytes=0-15\r\n"));
        const auto next = card.reply();
        EXPECT_EQ(next.code, 206);
        EXPECT_TRUE(next.body == patternBytes(16));
        requests += 2;
        EXPECT_EQ(share.afterRequests(requests).requests, requests);
    }
    EXPECT_TRUE(card.quietFor(100ms));
    EXPECT_TRUE(readFile(image) == patternBytes(ImageSize));
    EXPECT_TRUE(share.last().lastWrite.empty());
    EXPECT_EQ(share.last().requests, requests);
}

// When the disk is full the write fails after the file was opened: the card must hear of it.
TEST_F(ShareServerWrites, AFailedWriteAnswers500AndRecordsNothing) {
    const auto small = library.path() / "Small";
    std::filesystem::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    // A sparse image: writing into its holes needs blocks that the full disk no longer has.
    const auto sparse = small / "Sparse.po";
    std::filesystem::resize_file(library.write("Small/Sparse.po", ""), 0);
    std::filesystem::resize_file(sparse, ImageSize);
    {
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string chunk(4096, 'f');
        for (int i = 0; i < 64 && filler; ++i)
            filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    RunningShare share(library.path());
    Client client(share.port);
    client.send(put("/Small/Sparse.po", std::string(65536, 'Z'), "bytes 65536-131071/143360"));
    const auto reply = client.reply();
    EXPECT_EQ(reply.code, 500);
    const auto status = share.waitFor([](const auto& s) { return s.requests == 1; });
    EXPECT_TRUE(status.lastWrite.empty());
    EXPECT_EQ(status.recentLines.size(), 1u); // only "share up"
}

TEST_F(ShareServerWrites, DocumentsAreUploadedListedAndRead) {
    RunningShare share(library.path());
    Client client(share.port);

    client.send(put("/files/notes.txt", "hello"));
    EXPECT_EQ(client.reply().code, 201);
    auto status = share.waitFor([](const auto& s) { return s.files == 1; });
    EXPECT_EQ(status.recentLines.back().substr(10), "files: notes.txt saved");
    EXPECT_TRUE(status.lastWrite.contains("files/notes.txt"));

    client.send(put("/files/notes.txt", "hello again"));
    EXPECT_EQ(client.reply().code, 200);
    EXPECT_EQ(
        share.waitFor([](const auto& s) { return s.requests == 2; }).recentLines.back().substr(10),
        "files: notes.txt replaced");

    // A new document in two pieces: 201 for each.
    client.send(put("/files/two.bin", "abc", "bytes 0-2/6"));
    EXPECT_EQ(client.reply().code, 201);
    EXPECT_EQ(
        share.waitFor([](const auto& s) { return s.requests == 3; }).recentLines.back().substr(10),
        "files: receiving two.bin (6 bytes, in pieces)");
    client.send(put("/files/two.bin", "def", "bytes 3-5/6"));
    EXPECT_EQ(client.reply().code, 201);
    EXPECT_EQ(share.waitFor([](const auto& s) { return s.requests == 4; }).files, 2);
    EXPECT_EQ(readFile(library.path() / "files/two.bin"), "abcdef");

    client.send(put("/files/", "x"));
    EXPECT_EQ(client.reply().code, 400);
    EXPECT_EQ(
        share.waitFor([](const auto& s) { return s.requests == 5; }).recentLines.back().substr(10),
        "files: PUT  -> 400");

    client.send(get("/files?fmt=txt"));
    auto reply = client.reply();
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, FilesFolder::listingTXT(library.path()));
    EXPECT_EQ(share.lastMessage(6), "files listing (txt)");

    client.send(get("/files/?fmt=TXT"));
    reply = client.reply();
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body,
              FilesFolder::listingJSON(library.path(), "http://share.test:8271/", true));

    client.send(get("/files/a/b/notes.txt"));
    reply = client.reply();
    EXPECT_EQ(reply.body, "hello again");
    client.send(get("/files/NOTES.TXT"));
    EXPECT_EQ(client.reply().body, "hello again");
    status = share.waitFor([](const auto& s) { return s.requests == 9; });
    EXPECT_EQ(status.recentLines.back().substr(10), "GET files/notes.txt");
    EXPECT_TRUE(status.lastRead.contains("files/notes.txt"));

    client.send(get("/files/.hidden"));
    reply = client.reply();
    EXPECT_EQ(reply.code, 404);
    EXPECT_EQ(reply.body, "no such file\n");
    client.send("HEAD /files HTTP/1.1\r\n\r\n");
    reply = client.reply(true);
    EXPECT_EQ(reply.code, 200);
    EXPECT_TRUE(client.quietFor(100ms));
}

} // namespace

namespace {

// A 2MG image of a ProDOS volume of so many blocks, with a comment chunk of so many bytes
// after its data; the data is a hole in the file, as the share need not read it.
std::filesystem::path writeTwoImg(const TempFolder& library, const std::string& name,
                                  std::uint32_t blocks, std::uint32_t comment) {
    std::string header(64, '\0');
    const auto put32 = [&header](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            header[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    };
    header.replace(0, 8, "2IMGVUSK");
    header[8] = 64; // header size
    header[10] = 1; // version
    header[12] = 1; // ProDOS order
    put32(20, blocks);
    put32(24, 64);
    put32(28, blocks * 512);
    put32(32, comment == 0 ? 0 : 64 + blocks * 512);
    put32(36, comment);
    const auto file = library.write(name, header);
    std::filesystem::resize_file(file, 64 + std::uint64_t{blocks} * 512 + comment);
    return file;
}

std::string readAt(const std::filesystem::path& file, std::uint64_t offset, std::size_t count) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

} // namespace

// The largest volumes the card mounts, behind a 2MG header and with a comment after them, take
// a write into their last block and a write of their whole data, and read back what was
// written.
TEST_F(ShareServerWrites, TheLargestTwoImgImagesTakeWritesAnywhereInTheirData) {
    struct Case {
        std::string name;
        std::uint32_t blocks;
        std::uint32_t comment;
        std::uint64_t size;
    } cases[] = {
        {"Work/Full.2mg", 65536, 0, 33554496},
        {"Work/Commented.2mg", 65535, 1024, 33555008},
    };
    for (const auto& c : cases)
        writeTwoImg(library, c.name, c.blocks, c.comment);
    RunningShare share(library.path());
    Client client(share.port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = library.path() / c.name;
        ASSERT_EQ(std::filesystem::file_size(file), c.size);
        const std::uint64_t last = 64 + std::uint64_t{c.blocks - 1} * 512;
        const std::string block(512, 'L');
        client.send(put("/" + c.name, block,
                        "bytes " + std::to_string(last) + "-" + std::to_string(last + 511) + "/" +
                            std::to_string(c.size)));
        EXPECT_EQ(client.reply().code, 200);
        EXPECT_EQ(readAt(file, last, 512), block);
        client.send(get("/" + c.name, "Range: bytes=" + std::to_string(last) + "-" +
                                          std::to_string(last + 511) + "\r\n"));
        EXPECT_EQ(client.reply().body, block);

        const std::string data = patternBytes(std::size_t{c.blocks} * 512);
        client.send(
            put("/" + c.name, data,
                "bytes 64-" + std::to_string(63 + data.size()) + "/" + std::to_string(c.size)));
        EXPECT_EQ(client.reply().code, 200);
        EXPECT_EQ(std::filesystem::file_size(file), c.size);
        EXPECT_TRUE(readAt(file, 64, data.size()) == data);
        EXPECT_EQ(readAt(file, 0, 4), "2IMG");
    }
}

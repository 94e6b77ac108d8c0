// What the card reads is the file as it is at that moment, however the share keeps the files it
// reads open between requests: a file rewritten in place, replaced, cut short, removed or
// written through the share shows in the very next reply on the same connection, and the
// files kept open are few, and let go when the library changes or the connection ends.

#include "server/ShareServer.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ShareClient.h"
#include "TempFolder.h"

using namespace vusk;
using namespace vusk::testing;
using namespace std::chrono_literals;

namespace {

// The process's descriptors open on the file, the share's among them: on the file as named
// now, or on one that was removed or replaced while open.
std::size_t descriptorsOn(const std::filesystem::path& file) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && (target == file.string() || target == file.string() + " (deleted)"))
            ++count;
    }
    return count;
}

// Waits a while for the count to come down to the one wanted, as the share closes on its own
// thread; gives the count seen last.
std::size_t settledDescriptorsOn(const std::filesystem::path& file, std::size_t wanted) {
    auto count = descriptorsOn(file);
    for (int i = 0; i < 200 && count != wanted; ++i) {
        std::this_thread::sleep_for(10ms);
        count = descriptorsOn(file);
    }
    return count;
}

std::string range(std::string_view value) {
    return "Range: " + std::string(value) + "\r\n";
}

class ShareServerFreshReads : public ::testing::Test {
protected:
    static constexpr std::size_t Size = 4096;
    ShareServerFreshReads() { disk = library.write("Games/Disk.po", patternBytes(Size)); }
    TempFolder library;
    TempFolder outside;
    std::filesystem::path disk;
};

// Each change comes between two reads of the same connection, the first of which left the
// share with the file open.
TEST_F(ShareServerFreshReads, EveryReadSeesTheFileAsItIsNow) {
    const std::string fresh(Size, 'n');
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& file, Client& client)> change;
        int code;                 // of the read of the first block after the change
        std::string block;        // what it reads
        std::string contentRange; // and its Content-Range
    };
    const auto rewriteKeepingTimes = [&](const std::filesystem::path& file, Client&) {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, fresh.data(), 512, 0), 512);
        ::close(fd);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const Case cases[] = {
        {"rewritten in place, its times put back", rewriteKeepingTimes, 206, fresh.substr(0, 512),
         "bytes 0-511/4096"},
        {"replaced by a rename over it",
         [&](const std::filesystem::path& file, Client&) {
             const auto other = library.write("Games/other.tmp", std::string(8192, 'r'));
             std::filesystem::rename(other, file);
         },
         206, std::string(512, 'r'), "bytes 0-511/8192"},
        {"cut short",
         [](const std::filesystem::path& file, Client&) {
             ASSERT_EQ(::truncate(file.c_str(), 300), 0);
         },
         206, patternBytes(300), "bytes 0-299/300"},
        {"removed and made again",
         [&](const std::filesystem::path& file, Client&) {
             std::filesystem::remove(file);
             library.write("Games/Disk.po", fresh);
         },
         206, fresh.substr(0, 512), "bytes 0-511/4096"},
        {"removed",
         [](const std::filesystem::path& file, Client&) { std::filesystem::remove(file); }, 404,
         "no such file\n", ""},
        {"replaced by a link to a file outside the library",
         [&](const std::filesystem::path& file, Client&) {
             std::filesystem::remove(file);
             std::filesystem::create_symlink(outside.write("Elsewhere.po", fresh), file);
         },
         404, "no such file\n", ""},
        {"the file moved out and a link to it put back",
         [&](const std::filesystem::path& file, Client&) {
             const auto moved = outside / "Moved.po";
             std::filesystem::rename(file, moved);
             std::filesystem::create_symlink(moved, file);
         },
         404, "no such file\n", ""},
        {"its folder moved out and a link to it put back",
         [&](const std::filesystem::path&, Client&) {
             std::filesystem::rename(library / "Games", outside / "Games");
             std::filesystem::create_directory_symlink(outside / "Games", library / "Games");
         },
         404, "no such file\n", ""},
        {"its folder moved out and a relative link to it put back",
         [&](const std::filesystem::path&, Client&) {
             std::filesystem::rename(library / "Games", outside / "Games");
             std::filesystem::create_directory_symlink(
                 std::filesystem::relative(outside / "Games", library.path()), library / "Games");
         },
         404, "no such file\n", ""},
        {"its folder moved within the library and a link to it put back",
         [&](const std::filesystem::path&, Client&) {
             std::filesystem::rename(library / "Games", library / "Kept");
             std::filesystem::create_directory_symlink(library / "Kept", library / "Games");
         },
         206, patternBytes(Size).substr(0, 512), "bytes 0-511/4096"},
        {"its folder moved within the library and a relative link to it put back",
         [&](const std::filesystem::path&, Client&) {
             std::filesystem::rename(library / "Games", library / "Kept");
             std::filesystem::create_directory_symlink("Kept", library / "Games");
         },
         206, patternBytes(Size).substr(0, 512), "bytes 0-511/4096"},
        {"written through the share",
         [&](const std::filesystem::path&, Client& client) {
             EXPECT_EQ(
                 ask(client, put("/Games/Disk.po", fresh.substr(0, 512), "bytes 0-511/4096")).code,
                 200);
         },
         206, fresh.substr(0, 512), "bytes 0-511/4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& left : {library / "Games", library / "Kept", outside / "Games"})
            std::filesystem::remove_all(left);
        std::filesystem::remove(outside / "Moved.po");
        disk = library.write("Games/Disk.po", patternBytes(Size));
        RunningShare share(library.path());
        Client client(share.port);
        const auto first = ask(client, get("/Games/Disk.po", range("bytes=512-1023")));
        ASSERT_EQ(first.code, 206);
        EXPECT_TRUE(first.body == patternBytes(Size).substr(512, 512));
        c.change(disk, client);
        const auto after = ask(client, get("/Games/Disk.po", range("bytes=0-511")));
        EXPECT_EQ(after.code, c.code);
        EXPECT_TRUE(after.body == c.block);
        if (!c.contentRange.empty()) {
            EXPECT_EQ(after.header("Content-Range"), c.contentRange);
        }
        // And again, from the file kept open this time.
        const auto again = ask(client, get("/Games/Disk.po", range("bytes=0-511")));
        EXPECT_EQ(again.code, c.code);
        EXPECT_TRUE(again.body == c.block);
    }
}

// Links that stay inside the library are followed, on a kept connection as on a new one,
// whether they are relative or absolute, on a folder or on the file; links that lead out are
// not, even where they come from a file read just before.
TEST_F(ShareServerFreshReads, LinksAreServedWhileTheyStayInsideTheLibrary) {
    namespace fs = std::filesystem;
    const auto elsewhere = outside.write("Elsewhere.po", std::string(Size, 'o'));
    fs::create_directory_symlink("Games", library / "Alias");
    fs::create_directory_symlink(library / "Games", library / "Absolute");
    fs::create_symlink("Disk.po", library / "Games/Same.po");
    fs::create_symlink(disk, library / "Games/Pinned.po");
    // Out of the library and back into it by a relative link.
    fs::create_symlink(fs::path("../..") / library.path().filename() / "Games/Disk.po",
                       library / "Games/Round.po");
    fs::create_directory_symlink(outside.path(), library / "Out");
    fs::create_symlink(fs::path("../..") / outside.path().filename() / "Elsewhere.po",
                       library / "Games/Up.po");
    fs::create_symlink(elsewhere, library / "Games/Away.po");
    const std::pair<const char*, int> cases[] = {
        {"/Games/Disk.po", 206},    {"/Alias/Disk.po", 206},   {"/Absolute/Disk.po", 206},
        {"/Games/Same.po", 206},    {"/Games/Pinned.po", 206}, {"/Games/Round.po", 206},
        {"/Out/Elsewhere.po", 404}, {"/Games/Up.po", 404},     {"/Games/Away.po", 404},
        {"/Absolute/Same.po", 206}, {"/Alias/Up.po", 404},     {"/Games", 404},
    };
    RunningShare share(library.path());
    Client client(share.port);
    for (int round = 0; round < 2; ++round) {
        for (const auto& [path, code] : cases) {
            SCOPED_TRACE(path);
            // Twice each: the second is answered from what the first left open.
            for (int read = 0; read < 2; ++read) {
                const auto reply = ask(client, get(path, range("bytes=512-1023")));
                EXPECT_EQ(reply.code, code);
                if (code == 206) {
                    EXPECT_TRUE(reply.body == patternBytes(Size).substr(512, 512));
                }
            }
        }
    }
    // A new connection for each agrees.
    for (const auto& [path, code] : cases) {
        Client fresh(share.port);
        EXPECT_EQ(ask(fresh, get(path, range("bytes=0-511"))).code, code) << path;
    }
}

// A file read once and changed within the same tick of the file system's clock still shows its
// new size and bytes: nothing is taken from the times alone.
TEST_F(ShareServerFreshReads, ChangesWithinOneTickOfTheClockShow) {
    RunningShare share(library.path());
    Client client(share.port);
    for (int round = 0; round < 20; ++round) {
        const std::string bytes(1024 + static_cast<std::size_t>(round) * 512,
                                static_cast<char>('a' + round));
        const auto other = library.write("Games/next.tmp", bytes);
        std::filesystem::rename(other, disk);
        const auto reply = ask(client, get("/Games/Disk.po", range("bytes=512-")));
        EXPECT_EQ(reply.code, 206);
        EXPECT_TRUE(reply.body == bytes.substr(512)) << round;
        ASSERT_EQ(::truncate(disk.c_str(), 700), 0);
        const auto cut = ask(client, get("/Games/Disk.po", range("bytes=512-")));
        EXPECT_EQ(cut.header("Content-Range"), "bytes 512-699/700") << round;
    }
}

// The share keeps few files open for a connection, and lets them go when the connection ends
// and when the library is scanned anew.
TEST_F(ShareServerFreshReads, FilesKeptOpenAreFewAndLetGo) {
    std::vector<std::filesystem::path> disks;
    for (int i = 0; i < 12; ++i)
        disks.push_back(
            library.write("Many/Disk " + std::to_string(i) + ".po", patternBytes(1024)));
    RunningShare share(library.path());
    {
        Client client(share.port);
        std::size_t held = 0;
        for (int i = 0; i < 12; ++i) {
            const auto reply =
                ask(client, get("/Many/Disk%20" + std::to_string(i) + ".po", range("bytes=0-511")));
            ASSERT_EQ(reply.code, 206);
        }
        for (const auto& file : disks)
            held += descriptorsOn(file);
        EXPECT_GE(held, 1u); // the last one read, at least
        EXPECT_LE(held, 4u);
        EXPECT_EQ(descriptorsOn(disks.back()), 1u);
    }
    EXPECT_EQ(settledDescriptorsOn(disks.back(), 0), 0u);

    Client client(share.port);
    ASSERT_EQ(ask(client, get("/Many/Disk%200.po", range("bytes=0-511"))).code, 206);
    EXPECT_EQ(descriptorsOn(disks.front()), 1u);
    const auto before = share.reportCount();
    share.server.refresh(std::nullopt, std::nullopt);
    share.waitFor(
        [](const ShareServer::Status& s) {
            return !s.recentLines.empty() &&
                   s.recentLines.back().find("rescan: ") != std::string::npos;
        },
        before);
    EXPECT_EQ(descriptorsOn(disks.front()), 0u);
    // The connection goes on as before.
    const auto reply = ask(client, get("/Many/Disk%200.po", range("bytes=512-1023")));
    EXPECT_EQ(reply.code, 206);
    EXPECT_TRUE(reply.body == patternBytes(1024).substr(512));
}

// A path padded with slashes names the same file and is served, but a connection keeps nothing
// for it between requests: what a connection keeps stays as small as a path of the library,
// however long a head the peer sends.
TEST_F(ShareServerFreshReads, APathPaddedWithSlashesIsServedButNotKept) {
    RunningShare share(library.path());
    Client client(share.port);
    const auto padded =
        ask(client, get(std::string(200000, '/') + "Games/Disk.po", range("bytes=0-511")));
    EXPECT_EQ(padded.code, 206);
    EXPECT_TRUE(padded.body == patternBytes(Size).substr(0, 512));
    EXPECT_EQ(settledDescriptorsOn(disk, 0), 0u);
    // The card's own path is kept open for its next block.
    ASSERT_EQ(ask(client, get("/Games/Disk.po", range("bytes=512-1023"))).code, 206);
    EXPECT_EQ(descriptorsOn(disk), 1u);
}

} // namespace

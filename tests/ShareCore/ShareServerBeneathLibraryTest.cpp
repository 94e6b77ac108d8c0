// Nothing a request reads or writes lies outside the library: a folder swapped for a link to an
// outside folder while the card reads and writes blocks never leads a block out, nor does it
// lead out a track, a picture or a document; links that stay inside are followed for reads and
// writes alike. Each holds where the system opens files beneath the library folder and where it
// refuses such opens (a filter answering EPERM), so that every path is judged by the place of
// the descriptor it gives.

#include "server/ShareServer.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FlippingFolder.h"
#include "ShareClient.h"
#include "TempFolder.h"
#include "library/LibraryRoot.h"

using namespace vusk;
using namespace vusk::testing;
namespace fs = std::filesystem;

namespace {

struct Way {
    const char* what;
    bool refused; // opens beneath a folder refused by the system
};
constexpr Way ways[] = {{"beneath the library", false}, {"refused by the system", true}};

class ShareServerBeneathLibrary : public ::testing::Test {
protected:
    ~ShareServerBeneathLibrary() override { LibraryRoot::pretendBeneathRefused(false); }
};

std::string range(std::size_t from, std::size_t length) {
    return "Range: bytes=" + std::to_string(from) + "-" + std::to_string(from + length - 1) +
           "\r\n";
}

// PUTs and GETs of blocks of the same image alternate on one kept-alive connection while its
// folder keeps swapping places with a link to an outside folder that holds an image of the same
// name: every PUT is written inside or refused, every GET reads inside or is refused, the
// outside image is never changed and no reply carries a byte of it. Goes on until both sides of
// the swap were met by both kinds of request, a bounded number of requests.
TEST_F(ShareServerBeneathLibrary, AFolderSwappedForALinkOutsideIsNeverReadOrWritten) {
    const std::string block(512, 'W');
    for (const auto& way : ways) {
        for (const bool relativeLink : {false, true}) {
            SCOPED_TRACE(std::string(way.what) + (relativeLink ? ", relative link" : ""));
            LibraryRoot::pretendBeneathRefused(way.refused);
            TempFolder library;
            TempFolder outside;
            FlippingFolder flip(library, outside, relativeLink);
            RunningShare share(library.path());
            Client client(share.port);
            flip.start();
            int written = 0, writesRefused = 0, read = 0, readsRefused = 0, wrong = 0;
            for (int i = 0; i < 6000 && wrong < 5; ++i) {
                if (i >= 400 && flip.flips() >= 100 && written && writesRefused && read &&
                    readsRefused)
                    break;
                const std::size_t at = static_cast<std::size_t>(i / 2 % 8) * 512;
                if (i % 2 == 0) {
                    const auto reply = ask(client, put("/Games/Disk.po", block,
                                                       "bytes " + std::to_string(at) + "-" +
                                                           std::to_string(at + 511) + "/4096"));
                    if (reply.code == 200)
                        ++written;
                    else if (reply.code == 404)
                        ++writesRefused;
                    else
                        ADD_FAILURE() << "PUT answered " << reply.code << ", wrong " << ++wrong;
                    continue;
                }
                const auto reply = ask(client, get("/Games/Disk.po", range(at, 512)));
                if (reply.code == 206 && reply.body.size() == 512 &&
                    !FlippingFolder::carriesOutside(reply.body)) {
                    ++read;
                } else if (reply.code == 404 && reply.body == "no such file\n") {
                    ++readsRefused;
                } else {
                    ADD_FAILURE() << "GET answered " << reply.code << " with "
                                  << (FlippingFolder::carriesOutside(reply.body) ? "outside bytes"
                                                                                 : "a body")
                                  << ", wrong " << ++wrong;
                }
            }
            flip.stop();
            EXPECT_TRUE(flip.outsideUntouched());
            EXPECT_EQ(flip.error(), 0);
            // Both sides of the swap were met, or the test proved nothing.
            EXPECT_GT(written, 0);
            EXPECT_GT(writesRefused, 0);
            EXPECT_GT(read, 0);
            EXPECT_GT(readsRefused, 0);
        }
    }
}

// A track, a picture and a document of the library are read from the library; once their
// folder is swapped for a link to an outside folder that holds the same names, the share answers
// 404 and never the outside bytes; a link to the folder moved within the library is followed.
TEST_F(ShareServerBeneathLibrary, TracksPicturesAndDocumentsAreReadOnlyInsideTheLibrary) {
    struct Item {
        const char* folder;
        const char* name;
        const char* path;
    };
    const Item items[] = {
        {"Music", "Tone.pcm", "/audio/Music/Tone.pcm"},
        {"Trips", "Harbor.shr", "/pictures/Trips/Harbor.shr"},
        {"files", "Note.txt", "/files/Note.txt"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        LibraryRoot::pretendBeneathRefused(way.refused);
        TempFolder library;
        TempFolder outside;
        for (const auto& item : items) {
            library.write(fs::path(item.folder) / item.name, std::string(600, 'i'));
            outside.write(fs::path(item.folder) / item.name, std::string(600, 'O'));
        }
        RunningShare share(library.path());
        Client client(share.port);
        const auto swap = [&](const Item& item, const fs::path& target) {
            const auto folder = library / item.folder;
            if (fs::is_symlink(folder))
                fs::remove(folder);
            else
                fs::rename(folder, library / (std::string(".") + item.folder));
            fs::create_directory_symlink(target, folder);
        };
        for (const auto& item : items) {
            SCOPED_TRACE(item.path);
            const auto before = ask(client, get(item.path, range(0, 512)));
            EXPECT_EQ(before.code, 206);
            EXPECT_EQ(before.body, std::string(512, 'i'));
            swap(item, outside / item.folder);
            const auto out = ask(client, get(item.path, range(0, 512)));
            EXPECT_EQ(out.code, 404);
            EXPECT_EQ(out.body, "no such file\n");
            swap(item, library / (std::string(".") + item.folder));
            const auto back = ask(client, get(item.path, range(0, 512)));
            EXPECT_EQ(back.code, 206);
            EXPECT_EQ(back.body, std::string(512, 'i'));
        }
    }
}

// Links that stay inside the library take block writes as they take reads, whether relative or
// absolute, on a folder or on the image, or climbing out of the library and back into it; links
// that lead out take neither, and the outside image stays as it was.
TEST_F(ShareServerBeneathLibrary, WritesFollowLinksOnlyWhileTheyStayInside) {
    static constexpr std::size_t Size = 4096;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        LibraryRoot::pretendBeneathRefused(way.refused);
        TempFolder library;
        TempFolder outside;
        const auto disk = library.write("Games/Disk.po", std::string(Size, 'i'));
        const auto elsewhere = outside.write("Elsewhere.po", std::string(Size, 'O'));
        fs::create_directory_symlink("Games", library / "Alias");
        fs::create_directory_symlink(library / "Games", library / "Absolute");
        fs::create_symlink("Disk.po", library / "Games/Same.po");
        fs::create_symlink(disk, library / "Games/Pinned.po");
        fs::create_symlink(fs::path("../..") / library.path().filename() / "Games/Disk.po",
                           library / "Games/Round.po");
        fs::create_directory_symlink(outside.path(), library / "Out");
        fs::create_symlink(fs::path("../..") / outside.path().filename() / "Elsewhere.po",
                           library / "Games/Up.po");
        fs::create_symlink(elsewhere, library / "Games/Away.po");
        const std::pair<const char*, int> cases[] = {
            {"/Games/Disk.po", 200},    {"/Alias/Disk.po", 200},   {"/Absolute/Disk.po", 200},
            {"/Games/Same.po", 200},    {"/Games/Pinned.po", 200}, {"/Games/Round.po", 200},
            {"/Out/Elsewhere.po", 404}, {"/Games/Up.po", 404},     {"/Games/Away.po", 404},
            {"/Absolute/Up.po", 404},
        };
        RunningShare share(library.path());
        Client client(share.port);
        std::string expected(Size, 'i');
        std::size_t at = 0;
        for (const auto& [path, code] : cases) {
            SCOPED_TRACE(path);
            const std::string block(512, static_cast<char>('a' + at / 512));
            const auto contentRange =
                "bytes " + std::to_string(at) + "-" + std::to_string(at + 511) + "/4096";
            EXPECT_EQ(ask(client, put(path, block, contentRange)).code, code);
            if (code == 200)
                expected.replace(at, 512, block);
            // A read of the same path agrees, and shows the block where it was written.
            const auto reply = ask(client, get(path, range(at, 512)));
            EXPECT_EQ(reply.code, code == 200 ? 206 : 404);
            if (code == 200) {
                EXPECT_EQ(reply.body, block);
            }
            at += 512;
        }
        EXPECT_TRUE(readFile(disk) == expected);
        EXPECT_TRUE(readFile(elsewhere) == std::string(Size, 'O'));
    }
}

} // namespace

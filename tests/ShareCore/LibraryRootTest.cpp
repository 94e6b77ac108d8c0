// Request paths followed beneath the library folder opened once agree with the folder walk's
// own rule, link by link: links inside the library are followed, links leading out are not,
// whichever way the path is followed, and where the kernel has no open beneath a folder.

#include "library/LibraryRoot.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "library/FolderWalk.h"

using namespace vusk;
using namespace vusk::testing;
namespace fs = std::filesystem;

namespace {

using Walk = LibraryRoot::Walk;

// A library with every kind of link a request can meet, and the paths asked of it with the
// file each names (none where the answer is no file).
struct LinkedLibrary {
    TempFolder outside;
    TempFolder lib;
    std::vector<std::pair<std::string, std::optional<fs::path>>> cases;

    LinkedLibrary() {
        const auto outsideFile = outside.write("secret.po", "outside");
        lib.write("Games/Lode Runner.po", "lode");
        lib.write("100%.po");
        lib.write("Secret.po", "secret");
        lib.write(".profile");
        lib.write("Games/.x.po");
        lib.write("a\\b.po");
        ::mkfifo((lib.path() / "Pipe.po").c_str(), 0600);
        fs::create_symlink(outsideFile, lib / "Games/Out.po");
        fs::create_directory_symlink(outside.path(), lib / "OutDir");
        fs::create_symlink(lib / "Secret.po", lib / "Games/In.po");
        fs::create_symlink("../Secret.po", lib / "Games/Up.po");
        fs::create_directory_symlink(lib / "Games", lib / "GamesLink");
        fs::create_directory_symlink("Games", lib / "GamesNear");
        fs::create_symlink(lib / "nowhere.po", lib / "Dangling.po");
        fs::create_symlink(fs::path("..") / lib.path().filename() / "Secret.po", lib / "Round.po");
        fs::create_symlink(fs::path("../..") / outside.path().filename() / "secret.po",
                           lib / "Games/Climb.po");
        fs::create_symlink("Loop.po", lib / "Loop.po");
        cases = {
            {"/Games/Lode Runner.po", lib / "Games/Lode Runner.po"},
            {"Games//Lode Runner.po", lib / "Games/Lode Runner.po"},
            {"/100%.po", lib / "100%.po"},
            {"/Games/In.po", lib / "Games/In.po"},
            {"/Games/Up.po", lib / "Games/Up.po"},
            {"/GamesLink/Lode Runner.po", lib / "GamesLink/Lode Runner.po"},
            {"/GamesNear/Lode Runner.po", lib / "GamesNear/Lode Runner.po"},
            {"/GamesNear/In.po", lib / "GamesNear/In.po"},
            {"/Round.po", lib / "Round.po"},
            {"/Pipe.po", lib / "Pipe.po"},
            {"/Games/Lode%20Runner.po", std::nullopt}, // decoded once already
            {"/Games/../Secret.po", std::nullopt},
            {"/./Secret.po", std::nullopt},
            {"/.profile", std::nullopt},
            {"/Games/.x.po", std::nullopt},
            {"/a\\b.po", std::nullopt},
            {"/", std::nullopt},
            {"", std::nullopt},
            {"/Games", std::nullopt},
            {"/GamesNear", std::nullopt},
            {"/Games/Out.po", std::nullopt},
            {"/OutDir/secret.po", std::nullopt},
            {"/Games/Climb.po", std::nullopt},
            {"/GamesLink/Climb.po", std::nullopt},
            {"/Dangling.po", std::nullopt},
            {"/Loop.po", std::nullopt},
            {"/Missing.po", std::nullopt},
            {"/Games/Lode Runner.po/x", std::nullopt},
            {std::string("/Secret.po\0/x", 13), std::nullopt},
        };
    }
};

// The differences between what the root finds and what the table says, one line each; the
// same for resolve, open and statOf.
std::vector<std::string> disagreements(const LibraryRoot& root, const LinkedLibrary& library) {
    std::vector<std::string> wrong;
    for (const auto& [request, expected] : library.cases) {
        const auto found = root.resolve(request);
        const auto path = found ? std::optional(found->path) : std::nullopt;
        if (path != expected)
            wrong.push_back("resolve " + request);
        if (found && found->relPath != expected->lexically_relative(library.lib.path()).string())
            wrong.push_back("key " + request + ": " + found->relPath);
        const auto opened = root.open(request);
        if ((opened ? std::optional(opened->found.path) : std::nullopt) != expected)
            wrong.push_back("open " + request);
        if (opened) {
            struct stat st {};
            const bool same = opened->isOpen() && ::stat(expected->c_str(), &st) == 0 &&
                              st.st_ino == opened->st.st_ino && st.st_dev == opened->st.st_dev;
            if (!same)
                wrong.push_back("open's file " + request);
        }
        const auto seen = root.statOf(request);
        const bool folder = seen && S_ISDIR(seen->st_mode);
        if ((seen && !folder) != expected.has_value())
            wrong.push_back("statOf " + request);
    }
    return wrong;
}

TEST(LibraryRoot, FindsWhatTheFolderWalkFindsWhicheverWayItWalks) {
    LinkedLibrary library;
    for (const auto& [request, expected] : library.cases)
        ASSERT_EQ(FolderWalk::resolve(request, library.lib.path()), expected) << request;
    for (const Walk walk : {Walk::beneath, Walk::realPaths}) {
        SCOPED_TRACE(walk == Walk::beneath ? "beneath" : "real paths");
        const LibraryRoot root(library.lib.path(), walk);
        EXPECT_EQ(root.realFolder(), fs::canonical(library.lib.path()).string());
        EXPECT_EQ(disagreements(root, library), std::vector<std::string>{});
    }
}

TEST(LibraryRoot, OpensForReadingWithoutWaitingOnAPipe) {
    LinkedLibrary library;
    const LibraryRoot root(library.lib.path());
    auto pipe = root.open("/Pipe.po");
    ASSERT_TRUE(pipe && pipe->isOpen());
    EXPECT_TRUE(S_ISFIFO(pipe->st.st_mode));
    auto file = root.open("/GamesNear/In.po");
    ASSERT_TRUE(file && file->isOpen());
    const int fd = file->release();
    char bytes[16] = {};
    EXPECT_EQ(::pread(fd, bytes, sizeof bytes, 0), 6);
    EXPECT_EQ(std::string(bytes), "secret");
    ::close(fd);
    EXPECT_FALSE(file->isOpen());
}

TEST(LibraryRoot, AnUnreadableFileIsFoundButNotOpened) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TempFolder lib;
    const auto file = lib.write("Locked.po");
    fs::permissions(file, fs::perms::none);
    for (const Walk walk : {Walk::beneath, Walk::realPaths}) {
        const auto opened = LibraryRoot(lib.path(), walk).open("/Locked.po");
        ASSERT_TRUE(opened);
        EXPECT_FALSE(opened->isOpen());
        EXPECT_EQ(opened->error, EACCES);
    }
}

// The folder's real path is worked out when the root is made: a library folder given through a
// link is followed to where the link leads then, and a root made anew follows it to its new
// place. Found files keep the folder's path as given.
TEST(LibraryRoot, KeepsTheFolderItWasMadeFor) {
    TempFolder base;
    base.write("one/Disk.po", "one");
    base.write("two/Disk.po", "two");
    fs::create_directory_symlink(base / "one", base / "lib");
    const LibraryRoot root(base / "lib");
    EXPECT_EQ(root.realFolder(), (base / "one").string());
    ASSERT_TRUE(root.resolve("/Disk.po"));
    EXPECT_EQ(root.resolve("/Disk.po")->path, base / "lib/Disk.po");
    fs::remove(base / "lib");
    fs::create_directory_symlink(base / "two", base / "lib");
    EXPECT_EQ(LibraryRoot(base / "lib").realFolder(), (base / "two").string());
    EXPECT_FALSE(LibraryRoot(base / "missing").resolve("/Disk.po"));
    EXPECT_FALSE(LibraryRoot().resolve("/Disk.po"));
}

// Where the kernel has no open beneath a folder (here a filter answers ENOSYS in a child
// process, as an older kernel would), every path is judged by real paths and the answers stay.
TEST(LibraryRoot, FallsBackToRealPathsWhereTheKernelLacksTheOpen) {
    LinkedLibrary library;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(100);
        // The filter is in place: the kernel now says it has no such open.
        open_how how{};
        how.flags = O_PATH;
        if (::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) >= 0 || errno != ENOSYS)
            ::_exit(101);
        const LibraryRoot root(library.lib.path(), Walk::beneath);
        ::_exit(static_cast<int>(std::min<std::size_t>(disagreements(root, library).size(), 99)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "100: no filter; 101: the open still works; else the "
                                         "count of paths answered otherwise";
}

} // namespace

// Request paths followed beneath the library folder opened once agree with the folder walk's
// own rule, link by link: links inside the library are followed, links leading out are not,
// whichever way the path is followed, and where the system refuses opens beneath a folder. What
// is read or written goes through the descriptor that was judged, so a folder swapped for a
// link to an outside folder meanwhile never leads a read or a write out.

#include "library/LibraryRoot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FlippingFolder.h"
#include "TempFolder.h"
#include "library/FolderWalk.h"

using namespace vusk;
using namespace vusk::testing;
namespace fs = std::filesystem;

namespace {

using Walk = LibraryRoot::Walk;
using Access = LibraryRoot::Access;

// The ways a root follows paths: beneath its folder, by the place of every descriptor, and
// beneath its folder where the system has refused such opens (a filter answering EPERM).
struct Way {
    const char* what;
    Walk walk;
    bool refused;
};
constexpr Way ways[] = {
    {"beneath", Walk::beneath, false},
    {"real paths", Walk::realPaths, false},
    {"beneath, refused by the system", Walk::beneath, true},
};

// Sets the refusal of opens beneath a folder for the process while it lives.
class Refusal {
public:
    explicit Refusal(bool refused) { LibraryRoot::pretendBeneathRefused(refused); }
    ~Refusal() { LibraryRoot::pretendBeneathRefused(false); }
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
};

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
        // Opened for writing, the same file; a pipe with no reader (the read below is its
        // first) is found but not opened.
        if (const auto written = root.open(request, Access::write);
            (written ? std::optional(written->found.path) : std::nullopt) != expected) {
            wrong.push_back("open for writing " + request);
        } else if (written) {
            struct stat st {};
            const bool pipe = S_ISFIFO(written->st.st_mode);
            const bool same = ::stat(expected->c_str(), &st) == 0 &&
                              st.st_ino == written->st.st_ino && st.st_dev == written->st.st_dev;
            if (!same || written->isOpen() == pipe || (pipe && written->error != ENXIO))
                wrong.push_back("file open for writing " + request);
        }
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

// What reads and writes through the root did wrong while the library's folder "Games" kept
// swapping places with a link to an outside folder: a read that carried the outside file's
// bytes, a write that reached it, a file found but not opened. Goes on until both sides of the
// swap were met, a bounded number of times.
std::vector<std::string> flipDamage(const LibraryRoot& root, FlippingFolder& flip) {
    std::vector<std::string> wrong;
    const std::string block(512, 'W');
    bool wrote = false;
    bool refused = false;
    flip.start();
    for (int i = 0; (i < 400 || flip.flips() < 100 || !wrote || !refused) && i < 50000; ++i) {
        const off_t at = (i % 8) * 512;
        if (const auto target = root.open("/Games/Disk.po", Access::write)) {
            if (!target->isOpen())
                wrong.push_back("not opened for writing: " + std::to_string(target->error));
            else
                wrote = ::pwrite(target->fd(), block.data(), block.size(), at) == 512;
        } else {
            refused = true;
        }
        if (const auto source = root.open("/Games/Disk.po")) {
            char bytes[512];
            const auto got = source->isOpen() ? ::pread(source->fd(), bytes, sizeof bytes, at) : -1;
            if (got != 512)
                wrong.push_back("a read of " + std::to_string(got) + " bytes");
            else if (FlippingFolder::carriesOutside(std::string_view(bytes, sizeof bytes)))
                wrong.push_back("read the outside file");
        } else {
            refused = true;
        }
        if (wrong.size() > 5)
            break;
    }
    flip.stop();
    if (!flip.outsideUntouched())
        wrong.push_back("the outside file was written");
    if (flip.error() != 0)
        wrong.push_back("the swaps stopped: " + std::to_string(flip.error()));
    if (!wrote || !refused)
        wrong.push_back("one side of the swap was never met");
    return wrong;
}

TEST(LibraryRoot, FindsWhatTheFolderWalkFindsWhicheverWayItWalks) {
    LinkedLibrary library;
    for (const auto& [request, expected] : library.cases)
        ASSERT_EQ(FolderWalk::resolve(request, library.lib.path()), expected) << request;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        const Refusal refusal(way.refused);
        const LibraryRoot root(library.lib.path(), way.walk);
        EXPECT_EQ(root.realFolder(), fs::canonical(library.lib.path()).string());
        EXPECT_EQ(disagreements(root, library), std::vector<std::string>{});
    }
}

// A folder swapped again and again for a link to an outside folder (absolute, or climbing out
// by ".."), while the same path is opened for writing and reading: no write reaches the outside
// file and no read returns its bytes, whichever way the root follows paths.
TEST(LibraryRoot, AFolderSwappedForALinkOutsideLeadsNoReadOrWriteOut) {
    for (const auto& way : ways) {
        for (const bool relativeLink : {false, true}) {
            SCOPED_TRACE(std::string(way.what) + (relativeLink ? ", relative link" : ""));
            const Refusal refusal(way.refused);
            TempFolder lib;
            TempFolder outside;
            FlippingFolder flip(lib, outside, relativeLink);
            const LibraryRoot root(lib.path(), way.walk);
            EXPECT_EQ(flipDamage(root, flip), std::vector<std::string>{});
        }
    }
}

// A library folder renamed after it was opened keeps its files for the opens that judge by the
// place of the descriptor, as for those beneath it, until the next scan opens it anew.
TEST(LibraryRoot, AFolderRenamedSinceItWasOpenedKeepsItsFiles) {
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        const Refusal refusal(way.refused);
        TempFolder base;
        base.write("lib/Games/Disk.po", "disk");
        fs::create_directory_symlink(base / "lib/Games", base / "lib/Absolute");
        const LibraryRoot root(base / "lib", way.walk);
        fs::rename(base / "lib", base / "moved");
        EXPECT_TRUE(root.open("/Games/Disk.po"));
        // The link still names the folder's old place, where nothing is now.
        EXPECT_FALSE(root.open("/Absolute/Disk.po"));
        fs::create_directory_symlink(base / "moved", base / "lib");
        EXPECT_TRUE(root.open("/Absolute/Disk.po"));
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
    for (const auto& way : ways) {
        const Refusal refusal(way.refused);
        for (const Access access : {Access::read, Access::write}) {
            const auto opened = LibraryRoot(lib.path(), way.walk).open("/Locked.po", access);
            ASSERT_TRUE(opened);
            EXPECT_FALSE(opened->isOpen());
            EXPECT_EQ(opened->error, EACCES);
        }
        // Not even refused with EPERM: the opens beneath the folder stay in use.
        EXPECT_EQ(LibraryRoot::beneathRefused(), way.refused);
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

// The calls of openat2 that the filter below refused, each answered with trapError: the filter
// traps them, so that they can be counted.
// Lock-free atomics, which a signal handler may touch.
std::atomic<int> trappedCalls{0};
std::atomic<int> trapError{0};

void answerTrappedCall(int, siginfo_t*, void* context) {
    ++trappedCalls;
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -trapError.load();
}

// The problems of a root in a child process whose every openat2 a filter refuses with error,
// as a seccomp profile does (EPERM, or ENOSYS as a kernel without the call): the answers stay
// those of the table, a folder swapped for a link to an outside folder leads nothing out, and
// the refusal is remembered after the first request, not met again on every one.
std::string refusedChild(int error, const LinkedLibrary& library) {
    std::vector<std::string> wrong;
    trapError = error;
    struct sigaction action {};
    action.sa_sigaction = answerTrappedCall;
    action.sa_flags = SA_SIGINFO;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::sigaction(SIGSYS, &action, nullptr) != 0 ||
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return "no filter";
    // The filter is in place: the call is refused with the error.
    open_how how{};
    how.flags = O_PATH;
    if (::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) >= 0 || errno != error ||
        trappedCalls != 1)
        return "the open still works";
    trappedCalls = 0;
    const LibraryRoot root(library.lib.path(), Walk::beneath);
    wrong = disagreements(root, library);
    TempFolder lib;
    TempFolder outside;
    FlippingFolder flip(lib, outside);
    const LibraryRoot flipping(lib.path(), Walk::beneath);
    for (auto& line : flipDamage(flipping, flip))
        wrong.push_back(std::move(line));
    if (!LibraryRoot::beneathRefused())
        wrong.push_back("the refusal is not remembered");
    // The first request meets the refusal and asks once whether the call itself is refused.
    if (trappedCalls > 2)
        wrong.push_back("openat2 tried " + std::to_string(trappedCalls.load()) + " times");
    std::string text;
    for (const auto& line : wrong)
        text += line + "\n";
    return text;
}

TEST(LibraryRoot, WhereTheSystemRefusesTheOpenBeneathAFolderItIsAskedOnce) {
    LinkedLibrary library;
    for (const int error : {EPERM, ENOSYS, EACCES}) {
        SCOPED_TRACE(error);
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            const std::string problems = refusedChild(error, library);
            const bool sent = ::write(report[1], problems.data(), problems.size()) ==
                              static_cast<ssize_t>(problems.size());
            ::_exit(sent ? 0 : 1);
        }
        ::close(report[1]);
        std::string problems;
        char buffer[4096];
        for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
            problems.append(buffer, static_cast<std::size_t>(got));
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(problems, "");
    }
}

// A process out of descriptors fails its opens, the look whether the call is refused among
// them: that says nothing of the call, which stays in use once descriptors are free again.
TEST(LibraryRoot, RunningOutOfDescriptorsDoesNotTurnTheOpenBeneathOff) {
    TempFolder lib;
    lib.write("Games/Disk.po", "disk");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const LibraryRoot root(lib.path());
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(100);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(100);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
        if (errno != EMFILE)
            ::_exit(101);
        const bool openedWhileFull = root.open("/Games/Disk.po").has_value();
        for (const int fd : taken)
            ::close(fd);
        if (openedWhileFull)
            ::_exit(102);
        if (LibraryRoot::beneathRefused())
            ::_exit(103);
        const auto opened = root.open("/Games/Disk.po");
        ::_exit(opened && opened->isOpen() ? 0 : 104);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "100: no limit; 101: descriptors never ran out; 102: "
                                         "opened without a descriptor; 103: the call was turned "
                                         "off; 104: not opened afterwards";
}

} // namespace

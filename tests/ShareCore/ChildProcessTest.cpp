/*
 * Starts real programs, mostly small shell scripts, and checks what run hands back and what the
 * child begins with. A script inspects its own arguments, descriptors or signal mask and answers
 * through its exit status or a file. The looks into /proc need Linux.
 */
#include "common/ChildProcess.h"

#include <csignal>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"

using namespace vusk;
using vusk::testing::TempFolder;

TEST(ChildProcess, ReportsTheExitStatusOrTheSignal) {
    struct Case {
        const char* script;
        std::optional<int> status;
    };
    // The last shell kills itself with signal 9, which must read as 128 + 9 = 137.
    for (const auto& c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"kill -9 $$", 128 + 9}}) {
        EXPECT_EQ(ChildProcess::run("/bin/sh", {"-c", c.script}), c.status) << c.script;
    }
}

TEST(ChildProcess, AProgramThatCannotBeStartedGivesNone) {
    TempFolder folder;
    EXPECT_EQ(ChildProcess::run((folder / "missing").string(), {}), std::nullopt);
    vusk::testing::writeFile(folder / "plain", "not a program");
    EXPECT_EQ(ChildProcess::run((folder / "plain").string(), {}), std::nullopt);
}

TEST(ChildProcess, PassesTheArgumentsUnchanged) {
    TempFolder folder;
    auto out = folder / "args";
    // After the script, sh takes the path as $0 and the rest as "$@". printf repeats its format
    // for each argument, so the empty one shows as ||.
    ChildProcess::run(
        "/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a b", "", "$HOME", "ü"});
    EXPECT_EQ(vusk::testing::readFile(out), "a b||$HOME|ü|");
}

TEST(ChildProcess, TheChildGetsTheNullDeviceAndNoOtherDescriptor) {
    // A descriptor opened without close-on-exec, as a library might leave one.
    int leaky = ::open("/dev/null", O_RDONLY);
    // Below 3 it would be a standard stream, which the child must have open.
    ASSERT_GE(leaky, 3);
    // $$ stays the shell's process id even inside $(...), so readlink looks at the shell's
    // descriptors, not its own.
    auto script = "[ ! -e /proc/$$/fd/" + std::to_string(leaky) +
                  " ] && [ \"$(readlink /proc/$$/fd/0)\" = /dev/null ]"
                  " && [ \"$(readlink /proc/$$/fd/1)\" = /dev/null ]"
                  " && [ \"$(readlink /proc/$$/fd/2)\" = /dev/null ]";
    EXPECT_EQ(ChildProcess::run("/bin/sh", {"-c", script}), 0);
    ::close(leaky);
}

// Started from a thread that blocks signals for itself, as the share's thread blocks SIGPIPE, a
// converter still starts with none blocked.
TEST(ChildProcess, TheChildStartsWithNoSignalBlocked) {
    std::optional<int> status;
    std::thread([&status] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGPIPE);
        sigaddset(&blocked, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        status = ChildProcess::run("/bin/sh",
                                   {"-c", "grep -q '^SigBlk:[[:space:]]*0*$' /proc/$$/status"});
    }).join();
    EXPECT_EQ(status, 0);
}

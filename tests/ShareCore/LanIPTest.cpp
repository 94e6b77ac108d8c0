/*
 * Tests how `LanIP` judges addresses and picks the one to prefer. Tables drive the text-only
 * functions `isPrivateIPv4`, `rejectedPeer` and `primary` with a given list. The calls that ask
 * the system are checked loosely on the host's own interfaces, then exactly in a forked child that
 * builds known interfaces in its own network namespace and sends back a report through a pipe.
 */
#include "server/LanIP.h"

#include <arpa/inet.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace vusk;
using Address = LanIP::InterfaceAddress;

TEST(LanIP, PrivateAddressTest) {
    struct Case {
        const char* text;
        bool isPrivate;
    };
    const Case cases[] = {
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.0.10", true},
        {"169.254.7.7", true},
        {"127.0.0.1", true},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"192.169.1.1", false},
        {"169.253.0.1", false},
        {"8.8.8.8", false},
        {"100.64.0.1", false},
        // Leading zeros and a "+" read as the number; empty parts are dropped.
        {"010.0.0.1", true},
        {"+10.0.0.1", true},
        {"192.+168.1.1", true},
        {"10..0.0.1", true},
        {".10.0.0.1.", true},
        // Parts that are not a byte are left out, and exactly four numbers must remain.
        {"10.0.0", false},
        {"10.0.0.1.5", false},
        {"10.0.0.256", false},
        {"10.0.x.0.1", true},
        {"10.0.-1.0.1", true},
        {"10.0.++1.1", false},
        {"10.0.+.1", false},
        {"10.0.0.1 ", false},
        {"fe80::1", false},
        {"::1", false},
        {"::ffff:192.168.1.2", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LanIP::isPrivateIPv4(c.text), c.isPrivate) << c.text;
    }
}

// An empty result means the peer is served; otherwise the result is the peer's address as text. A
// zone is cut from it, so "2001:db8::5%eth0" gives "2001:db8::5", but an IPv4-mapped address is
// judged by its IPv4 part and returned whole.
TEST(LanIP, OnlyLanPeersAreServed) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> rows = {
        {"127.0.0.1", std::nullopt},         {"::1", std::nullopt},
        {"192.168.1.20", std::nullopt},      {"::ffff:192.168.1.20", std::nullopt},
        {"::ffff:10.1.2.3", std::nullopt},   {"fe80::1c2a:3bff:fe4d:5e6f%en0", std::nullopt},
        {"169.254.9.9", std::nullopt},       {"::ffff:8.8.8.8", "::ffff:8.8.8.8"},
        {"2001:db8::5", "2001:db8::5"},      {"203.0.113.5", "203.0.113.5"},
        {"172.32.0.1", "172.32.0.1"},        {"fd12:3456::1", "fd12:3456::1"},
        {"2001:db8::5%eth0", "2001:db8::5"}, {"FE80::1", "FE80::1"},
    };
    for (const auto& [host, rejected] : rows)
        EXPECT_EQ(LanIP::rejectedPeer(host), rejected) << host;
}

TEST(LanIP, PreferredAddress) {
    struct Case {
        const char* what;
        std::vector<Address> among;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing up", {}, "127.0.0.1"},
        {"tunnel before en0", {{"utun0", "10.8.0.2"}, {"en0", "192.168.1.5"}}, "192.168.1.5"},
        {"only the tunnel", {{"utun0", "10.8.0.2"}}, "10.8.0.2"},
        {"only public", {{"en0", "203.0.113.5"}}, "203.0.113.5"},
        {"public first, no en", {{"eth0", "203.0.113.5"}, {"eth1", "198.51.100.7"}}, "203.0.113.5"},
        {"private after public",
         {{"eth0", "203.0.113.5"}, {"wlan0", "192.168.1.9"}},
         "192.168.1.9"},
        {"first private en wins", {{"en0", "169.254.3.4"}, {"en1", "192.168.1.5"}}, "169.254.3.4"},
        {"public en loses to private", {{"en0", "203.0.113.5"}, {"utun0", "10.8.0.2"}}, "10.8.0.2"},
        {"en prefix only", {{"wlan0", "10.0.0.4"}, {"enp3s0", "192.168.0.20"}}, "192.168.0.20"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LanIP::primary(c.among), c.expected) << c.what;
    }
}

// Depends on the machine it runs on, so it checks form and not values. The loop may run zero
// times; `primary()` must still give an address then.
TEST(LanIP, SystemAddressesAreDottedIPv4AndThePreferredOneIsNeverEmpty) {
    for (const Address& a : LanIP::addresses()) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, a.ip.c_str(), &parsed), 1) << a.ip;
        EXPECT_FALSE(a.interface.empty());
    }
    EXPECT_FALSE(LanIP::primary().empty());
}

namespace {

// Runs in a child that owns a fresh network namespace: builds interfaces with ip(8) and writes
// what addresses() and primary() see to the pipe, or "skip" when the namespace can't be made.
[[noreturn]] void say(int out, const std::string& text) {
    (void)!write(out, text.data(), text.size());
    // `_exit` and not `exit`: the forked child must not run the test program's exit handlers or
    // flush output buffers copied from the parent.
    _exit(0);
}

[[noreturn]] void reportFromOwnNetwork(int out) {
    // Needs privileges that many environments withhold, hence a skip and not a failure. The new
    // namespace starts with just a loopback that is down.
    if (unshare(CLONE_NEWNET) != 0) {
        say(out, "skip");
    }
    // Veth ends stay down on the far side, so "up" is admin-up without a carrier.
    const char* setup = "set -e; exec >/dev/null 2>&1;"
                        "ip link set lo up;"
                        "ip link add tun9 type veth peer name far0;"
                        "ip addr add 10.8.0.2/24 dev tun9; ip link set tun9 up;"
                        "ip link add en0 type veth peer name far1;"
                        "ip addr add 192.168.1.5/24 dev en0;"
                        "ip addr add 203.0.113.5/24 dev en0; ip link set en0 up;"
                        "ip link add en1 type veth peer name far2;"
                        "ip addr add 172.16.0.9/16 dev en1";
    // `set -e` ends the script at the first failing command, so a half-built network gives a
    // non-zero status and is skipped, never measured.
    if (std::system(setup) != 0) {
        say(out, "skip");
    }
    std::string text;
    // Keeps the order `addresses()` returns, so the comparison in the parent pins that order too.
    for (const Address& a : LanIP::addresses()) {
        text += a.interface + " " + a.ip + "\n";
    }
    say(out, text + "primary " + LanIP::primary());
}

} // namespace

TEST(LanIP, AddressesOfInterfacesThatAreUpLeavingOutTheLoopback) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The fork keeps the namespace change out of the test process, whose other tests go on using
    // the host's network.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        // Doesn't return, so the child never runs the parent's half of the test below.
        reportFromOwnNetwork(fds[1]);
    }
    // The parent's own write end has to be closed first, or the read loop would never see the end
    // of the pipe.
    close(fds[1]);
    std::string report;
    char buffer[512];
    // Reads to the end before waiting for the child, so a child blocked on a full pipe can't hold
    // up both.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Checked before the report is used, so a crashed child fails the test and isn't taken for a
    // skip.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (report == "skip") {
        GTEST_SKIP() << "cannot make a network namespace with veth interfaces here";
    }
    // The down interface en1 and the loopback are left out; en0's second address is listed.
    EXPECT_EQ(report, "tun9 10.8.0.2\n"
                      "en0 192.168.1.5\n"
                      "en0 203.0.113.5\n"
                      "primary 192.168.1.5");
}

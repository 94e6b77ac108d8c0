#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "LoopbackSupport.h"
#include "ModelTestSupport.h"
#include "views/sharing/ShareCard.h"
#include "views/style/LineText.h"

namespace vusk {
namespace {

using testing::bootableVolume;
using testing::waitFor;
using testing::waitForScans;

// Set in the copy of this program that runs inside a network namespace of its own.
constexpr const char* insideVariable = "VUSK_TEST_NETNS";

bool insideNamespace() {
    return std::getenv(insideVariable) != nullptr;
}

// Runs one test of this program again inside a network namespace made for it, as "root" of a
// user namespace where the machine allows one, else as root. Its output, and whether it passed,
// was skipped, or failed.
struct InsideRun {
    enum class Result { passed, skipped, failed, noNamespace };
    Result result = Result::noNamespace;
    QString output;
};

InsideRun runInside(const QString& test) {
    InsideRun run;
    QStringList unshare;
    for (const QStringList& flags : {QStringList{"-rn"}, QStringList{"-n"}}) {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), flags + QStringList{"true"});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0) {
            unshare = flags;
            break;
        }
    }
    if (unshare.isEmpty())
        return run;
    QProcess inside;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(insideVariable), QStringLiteral("1"));
    inside.setProcessEnvironment(environment);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start(QStringLiteral("unshare"), unshare + QStringList{
                                                          QCoreApplication::applicationFilePath(),
                                                          QStringLiteral("--gtest_filter=") + test,
                                                      });
    const bool ended = inside.waitForFinished(240000);
    run.output = QString::fromLocal8Bit(inside.readAll());
    if (!ended) {
        inside.kill();
        inside.waitForFinished();
        run.result = InsideRun::Result::failed;
        run.output += QStringLiteral("\n(did not end)");
    } else if (inside.exitStatus() != QProcess::NormalExit || inside.exitCode() != 0) {
        run.result = InsideRun::Result::failed;
    } else if (run.output.contains(QStringLiteral("[  SKIPPED ] 1 test"))) {
        run.result = InsideRun::Result::skipped;
    } else if (run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) {
        run.result = InsideRun::Result::passed;
    } else {
        run.result = InsideRun::Result::failed;
    }
    return run;
}

// Runs `ip` with its arguments; true when it succeeded.
bool ip(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), arguments);
    const bool ok = process.waitForFinished(30000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << "ip " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                      << process.readAll().toStdString();
    return ok;
}

// The share's answer to a GET of its volume list, asked at an IPv4 address of this namespace.
std::optional<std::string> volumesAt(const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    const std::string request =
        "GET /vusk-volumes.json HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// The sharing card's address follows the machine's, whether or not the share runs: a network
// that comes up after the window opened, and a move to another network while sharing, each
// show on the card at once, and the address shown is one where the share answers. A change that
// leaves the address as it was (another interface, a public address beside the private one)
// redraws nothing. Runs in a network namespace of its own, with a pair of virtual Ethernet
// interfaces that the test gives addresses and takes them from.
TEST(ShareAddress, TheCardFollowsTheMachinesAddress) {
    if (!insideNamespace()) {
        const auto run = runInside(QStringLiteral("ShareAddress.TheCardFollowsTheMachinesAddress"));
        if (run.result == InsideRun::Result::noNamespace)
            GTEST_SKIP() << "no network namespace can be made here";
        if (run.result == InsideRun::Result::skipped)
            GTEST_SKIP() << run.output.toStdString();
        EXPECT_EQ(run.result, InsideRun::Result::passed) << run.output.toStdString();
        return;
    }

    // Loopback only at first, as a machine whose network is not up yet.
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    {
        QProcess veth;
        veth.start(QStringLiteral("ip"),
                   {"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"});
        if (!veth.waitForFinished(30000) || veth.exitCode() != 0)
            GTEST_SKIP() << "no virtual Ethernet interfaces here";
    }

    testing::TempFolder temp;
    temp.write("lib/Game.po", bootableVolume(280, "GAME"));
    SettingsStore store = SettingsStore::inMemory();
    store.setValue("folder", (temp.path() / "lib").string());
    const std::uint16_t port = testing::freePort();
    store.setValue("port", port);
    // Nothing is announced: the machine's announcer lies outside the namespace.
    store.setValue("advertise", false);
    ShareModel model(testing::testEnvironment(store));
    ASSERT_TRUE(waitForScans(model));
    ShareCard card(model, false);
    card.resize(900, 260);
    card.show();

    // Every address the card was given to show.
    std::vector<std::string> shown;
    QObject::connect(&model.share(), &ShareState::addressChanged,
                     [&] { shown.push_back(model.share().shownURL()); });
    const auto url = [&](const std::string& address) {
        return "http://" + address + ":" + std::to_string(port) + "/";
    };
    const auto onCard = [&](const std::string& address) {
        return waitFor(
            [&] { return card.urlText()->fullText() == QString::fromStdString(url(address)); });
    };
    ASSERT_TRUE(onCard("127.0.0.1"));

    // The network comes up while the window is open.
    ASSERT_TRUE(ip({"addr", "add", "192.168.77.5/24", "dev", "lan0"}));
    ASSERT_TRUE(ip({"link", "set", "lan1", "up"}));
    ASSERT_TRUE(ip({"link", "set", "lan0", "up"}));
    EXPECT_TRUE(onCard("192.168.77.5")) << card.urlText()->fullText().toStdString();

    model.start();
    ASSERT_TRUE(waitFor([&] { return model.share().sharing(); }));
    EXPECT_EQ(card.urlText()->fullText().toStdString(), url("192.168.77.5"));
    const auto first = volumesAt("192.168.77.5", port);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("HTTP/1.1 200")) << *first;

    // A public address on the other interface changes nothing shown; the move to another
    // network while sharing does.
    ASSERT_TRUE(ip({"addr", "add", "203.0.113.7/24", "dev", "lan1"}));
    ASSERT_TRUE(ip({"addr", "add", "192.168.88.6/24", "dev", "lan0"}));
    ASSERT_TRUE(ip({"addr", "del", "192.168.77.5/24", "dev", "lan0"}));
    EXPECT_TRUE(onCard("192.168.88.6")) << card.urlText()->fullText().toStdString();
    const auto moved = volumesAt("192.168.88.6", port);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->starts_with("HTTP/1.1 200")) << *moved;
    EXPECT_EQ(shown, (std::vector<std::string>{url("192.168.77.5"), url("192.168.88.6")}));

    // The network goes away: the card falls back to the public address left, then to loopback.
    ASSERT_TRUE(ip({"link", "set", "lan0", "down"}));
    EXPECT_TRUE(onCard("203.0.113.7")) << card.urlText()->fullText().toStdString();
    ASSERT_TRUE(ip({"link", "set", "lan1", "down"}));
    EXPECT_TRUE(onCard("127.0.0.1")) << card.urlText()->fullText().toStdString();

    model.stop();
    EXPECT_TRUE(waitForScans(model));
}

} // namespace
} // namespace vusk

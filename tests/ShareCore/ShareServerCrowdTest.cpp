// Many peers at once, each within the rules: one address that asks for many large pages and
// reads them slowly, a crowd of kept-alive connections that fills the share's table. Another
// address, the card's, still gets its replies and its connection.

#include "server/ShareServer.h"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ShareClient.h"
#include "TempFolder.h"

using namespace vusk;
using namespace vusk::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t ImageSize = 143360;

// A peer that asks for a page through a small receive buffer and reads only what the test
// asks for, as a slow link does.
class PageReader {
public:
    PageReader(std::uint16_t port, const char* from, const std::string& request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int buffer = 16384;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot connect to the share");
        }
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            throw std::runtime_error("send failed");
    }
    ~PageReader() { ::close(fd_); }
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    // Reads the reply's head; its status code.
    int head() {
        while (received_.find("\r\n\r\n") == std::string::npos)
            if (!fill(65536))
                throw std::runtime_error("connection ended before a reply head");
        const auto end = received_.find("\r\n\r\n") + 4;
        const Reply parsed{received_.substr(0, end), {}, 0};
        length_ = std::stoull(parsed.header("Content-Length").value_or("0"));
        received_.erase(0, end);
        return std::stoi(parsed.head.substr(9, 3));
    }
    // Reads up to count more bytes of the body, fewer when the connection ends.
    void read(std::size_t count) {
        const auto until = received_.size() + count;
        while (received_.size() < until && fill(until - received_.size())) {
        }
    }
    // Reads to the end of the body, or of the connection when the share ends it first.
    const std::string& readAll() {
        while (received_.size() < length_ && fill(65536)) {
        }
        return received_;
    }
    std::uint64_t length() const { return length_; }

private:
    bool fill(std::size_t most) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(WaitLimit).count())) <= 0)
            return false;
        char buffer[65536];
        const auto got = ::recv(fd_, buffer, std::min(sizeof buffer, most), 0);
        if (got <= 0)
            return false;
        received_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int fd_ = -1;
    std::string received_;
    std::uint64_t length_ = 0;
};

std::string pageFor(const std::string& host) {
    return "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

class ShareServerCrowd : public ::testing::Test {
protected:
    ShareServerCrowd() { image = library.write("Games/Lode Runner.po", patternBytes(ImageSize)); }

    // The card's block read and catalog page are answered.
    static void servesTheCard(std::uint16_t port) {
        Client card(port);
        card.send(get("/Games/Lode%20Runner.po", "Range: bytes=512-1023\r\n"));
        const auto block = card.reply();
        EXPECT_EQ(block.code, 206);
        EXPECT_TRUE(block.body == patternBytes(ImageSize).substr(512, 512));
        card.send(get("/vusk-volumes.json"));
        EXPECT_EQ(card.reply().code, 200);
    }

    // A status page of about 1.5 MB: far more than the system buffers for a peer that does not
    // read, so that its reply stays in the share's memory. Names of "&" grow fivefold as the
    // page's text and threefold in its links.
    void writeLargeLibrary() {
        const std::string title(236, '&');
        for (int i = 0; i < 800; ++i)
            library.write("Many/" + title + "-" + std::to_string(i) + ".po",
                          std::string(512, '\0'));
    }

    TempFolder library;
    std::filesystem::path image;
};

// One address asks for the large status page again and again on connections of its own and
// reads slowly, until the replies' budget is full; the replies it has not read are not its to
// keep once another address asks: the slowest of them are cut so that the other's page goes
// out whole, and the address gets no more while it is past its part. The card's small replies
// and block reads are never counted nor held back.
TEST_F(ShareServerCrowd, AnAddressPastItsPartOfTheReplyBudgetGivesWayToAnother) {
    writeLargeLibrary();
    struct Row {
        std::string what;
        int holders;
        bool ownHosts; // each connection names a Host of its own, so that each page is its own
    };
    const std::vector<Row> rows = {
        {"six connections asking for the same page", 6, false},
        {"seventeen connections each with its own Host", 17, true},
    };
    // Every Host below is as long as this one: every page is as large.
    std::uint64_t page = 0;
    {
        RunningShare probe(library.path());
        Client client(probe.port);
        page = ask(client, pageFor("h00.test")).body.size();
    }
    ASSERT_GT(page, 1200000u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ShareServer::Limits limits;
        limits.replyBudget = row.holders * page + page / 2;
        RunningShare share(library.path(), limits);
        const auto host = [&](int i) {
            const auto n = std::to_string(100 + i).substr(1);
            return row.ownHosts ? "h" + n + ".test" : "h00.test";
        };
        // Asked one after the other, each page is written anew: each holds its own room.
        std::vector<std::unique_ptr<PageReader>> holders;
        for (int i = 0; i < row.holders; ++i) {
            holders.push_back(
                std::make_unique<PageReader>(share.port, "127.0.5.1", pageFor(host(i))));
            ASSERT_EQ(holders.back()->head(), 200) << i;
        }
        // The last reads a good part of its page at once: it moves, where the others do not.
        holders.back()->read(300000);
        EXPECT_GE(share.server.replyBytesHeld(), row.holders * page);
        // The budget is full: the address, alone, gets no more room.
        {
            PageReader more(share.port, "127.0.5.1", pageFor(host(0)));
            EXPECT_EQ(more.head(), 503);
        }
        servesTheCard(share.port);

        // Another address is answered, whole.
        PageReader other(share.port, "127.0.0.1", pageFor("card.test"));
        ASSERT_EQ(other.head(), 200);
        EXPECT_LE(share.server.replyBytesHeld(), limits.replyBudget);
        // While the other address holds its part, the first is past its own.
        {
            PageReader more(share.port, "127.0.5.1", pageFor(host(1)));
            EXPECT_EQ(more.head(), 503);
        }
        EXPECT_EQ(other.readAll().size(), other.length());
        EXPECT_GE(other.length(), page);

        // The one that moved was not cut; the replies cut were those that did not.
        EXPECT_EQ(holders.back()->readAll().size(), holders.back()->length());
        int cut = 0;
        for (auto& holder : holders)
            if (holder->readAll().size() < holder->length())
                ++cut;
        EXPECT_GE(cut, 1);
        EXPECT_LT(cut, row.holders);
        holders.clear();
        EXPECT_TRUE(waitUntil([&] { return share.server.replyBytesHeld() == 0; }));
    }
}

// A peer that has been answered and keeps its connection, from an address of its own.
std::unique_ptr<Client> keptAlive(std::uint16_t port, const std::string& from) {
    auto peer = std::make_unique<Client>(port, "127.0.0.1", from.c_str());
    peer->send(get("/vusk-volumes.json"));
    if (peer->reply().code != 200)
        throw std::runtime_error("the peer was not answered");
    return peer;
}

// The share's table full of answered, kept-alive connections, one from each of as many
// addresses: a newcomer, from another address or from one of theirs, closes the connection that
// has waited longest for its next request, and is served. A connection that waits keeps its
// place as long as there is room, and one busy with a request keeps it always.
TEST_F(ShareServerCrowd, AtTheCapTheConnectionIdleLongestMakesRoom) {
    ShareServer::Limits limits;
    limits.idle = 1s;
    limits.maxConnections = 12;
    RunningShare share(library.path(), limits);
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 12; ++i)
        crowd.push_back(keptAlive(share.port, "127.0.6." + std::to_string(i + 1)));
    // Past the idle time, they all wait.
    EXPECT_TRUE(crowd.front()->quietFor(3 * limits.idle));
    for (const auto& peer : crowd)
        EXPECT_TRUE(peer->quietFor(1ms));

    struct Row {
        std::string from;
        std::size_t closed; // the peer of the crowd whose connection makes room
    };
    const std::vector<Row> rows = {
        {"127.0.0.1", 0}, // an address of its own
        {"127.0.6.6", 1}, // one of the crowd's, coming back: its own waits less long
        // The one just closed, coming back: the address that now holds two gives one up.
        {"127.0.6.2", 5},
        {"127.0.0.2", 2},
    };
    std::vector<std::unique_ptr<Client>> newcomers;
    std::set<std::size_t> closed;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.from);
        newcomers.push_back(keptAlive(share.port, row.from));
        EXPECT_TRUE(crowd[row.closed]->closedByShare(WaitLimit));
        closed.insert(row.closed);
    }
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        if (closed.contains(i))
            continue;
        SCOPED_TRACE(i);
        EXPECT_TRUE(crowd[i]->quietFor(1ms));
        crowd[i]->send(get("/Games/Lode%20Runner.po", "Range: bytes=0-511\r\n"));
        EXPECT_EQ(crowd[i]->reply().code, 206);
    }
    for (const auto& newcomer : newcomers)
        EXPECT_EQ(ask(*newcomer, get("/vusk-volumes.json")).code, 200);
}

// Connections that are busy with a request keep their places: a newcomer at the cap from an
// address that would hold as many is turned away, and is let in once a place is free.
TEST_F(ShareServerCrowd, AtTheCapBusyConnectionsKeepTheirPlaces) {
    // Far more than the system buffers for a peer that does not read: its reply stays under way.
    library.write("Games/Big.po", std::string(8 << 20, 'b'));
    ShareServer::Limits limits;
    limits.idle = 60s;
    limits.maxConnections = 6;
    RunningShare share(library.path(), limits);
    std::vector<std::unique_ptr<Client>> busy;
    for (int i = 0; i < 6; ++i) {
        busy.push_back(keptAlive(share.port, "127.0.7." + std::to_string(i + 1)));
        busy.back()->send(get("/Games/Big.po"));
    }
    // Each reply has begun once its request is counted.
    share.afterRequests(12);
    Client turnedAway(share.port, "127.0.0.1", "127.0.0.1");
    EXPECT_TRUE(turnedAway.closedByShare(WaitLimit));
    // One of them goes: the card gets its place.
    busy.erase(busy.begin());
    std::unique_ptr<Client> card;
    // Until the share has seen the place freed, the card is still turned away.
    ASSERT_TRUE(waitUntil([&] {
        try {
            card = keptAlive(share.port, "127.0.0.1");
        } catch (const std::runtime_error&) {
        }
        return card != nullptr;
    }));
    for (auto& peer : busy) {
        const auto reply = peer->reply();
        EXPECT_EQ(reply.code, 200);
        EXPECT_EQ(reply.body.size(), 8u << 20);
    }
}

// An address at its own cap of connections, all answered and kept alive, as a card that was
// switched off and on again leaves them: its newcomer closes the one that has waited longest.
TEST_F(ShareServerCrowd, AtItsOwnCapAnAddressReusesItsLongestIdleConnection) {
    ShareServer::Limits limits;
    limits.maxConnectionsPerAddress = 3;
    RunningShare share(library.path(), limits);
    std::vector<std::unique_ptr<Client>> left;
    for (int i = 0; i < 3; ++i)
        left.push_back(keptAlive(share.port, "127.0.8.1"));
    auto card = keptAlive(share.port, "127.0.8.1");
    EXPECT_TRUE(left[0]->closedByShare(WaitLimit));
    for (std::size_t i = 1; i < left.size(); ++i)
        EXPECT_TRUE(left[i]->quietFor(1ms));
    servesTheCard(share.port);
}

} // namespace

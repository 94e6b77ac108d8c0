// The share's listening socket and the acceptance of its peers.

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/ShareServerConnection.h"

namespace vusk {

namespace {

std::string systemMessage(int error) {
    return std::system_category().message(error);
}

// The peer's host as text: dotted IPv4, or IPv6 in its usual lower-case form (an IPv4 peer of
// the dual-stack listener reads "::ffff:a.b.c.d"), with "%" and the zone when it has one.
std::string hostText(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return text;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    std::string host = text;
    if (v6.sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        host += '%';
        host += if_indextoname(v6.sin6_scope_id, name) ? std::string(name)
                                                       : std::to_string(v6.sin6_scope_id);
    }
    return host;
}

} // namespace

std::variant<std::uint16_t, std::string> ShareTransport::listen(std::uint16_t port) {
    int family = AF_INET6;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 && errno == EAFNOSUPPORT) {
        family = AF_INET;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0)
        throw ShareServer::StartError(systemMessage(errno));

    // Address reuse lets a restart bind while old connections linger; port reuse is never
    // asked for, so a second share on the same port fails instead of splitting the traffic.
    const auto bindAndListen = [&](int sock, int fam) -> int {
        const int yes = 1;
        const int no = 0;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        int rc;
        if (fam == AF_INET6) {
            ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_addr = in6addr_any;
            addr.sin6_port = htons(port);
            rc = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } else {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_ANY);
            addr.sin_port = htons(port);
            rc = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        if (rc == 0)
            rc = ::listen(sock, SOMAXCONN);
        return rc == 0 ? 0 : errno;
    };

    int error = bindAndListen(fd, family);
    if (error == EADDRNOTAVAIL && family == AF_INET6) {
        // IPv6 switched off on this machine: the listener serves IPv4 alone.
        ::close(fd);
        family = AF_INET;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            throw ShareServer::StartError(systemMessage(errno));
        error = bindAndListen(fd, family);
    }
    if (error != 0) {
        ::close(fd);
        return systemMessage(error);
    }

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    std::uint16_t actual = port;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        actual = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    if (actual == 0)
        actual = port;

    asio::error_code assignError;
    acceptor.emplace(io);
    acceptor->assign(family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd,
                     assignError);
    if (assignError) {
        ::close(fd);
        acceptor.reset();
        throw ShareServer::StartError(assignError.message());
    }
    return actual;
}

void ShareTransport::closeListener() {
    asio::error_code ignored;
    if (acceptor) {
        acceptor->close(ignored);
        acceptor.reset();
    }
    acceptRetry.cancel();
}

void ShareTransport::closeAll() {
    auto all = std::move(live);
    live.clear();
    for (auto& [id, conn] : all)
        conn->cancel();
}

void ShareTransport::letGoOfFiles() {
    for (const auto& [id, connection] : live)
        connection->letGoOfFile();
}

std::size_t ShareTransport::connectionCap() const {
    // A connection holds a socket and at times an open file; the other half of what the process
    // may open stays for the listener, the files, the mirror and the converters.
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY)
        return limits.maxConnections;
    const auto share = static_cast<std::size_t>(descriptors.rlim_cur / 4);
    return std::max<std::size_t>(1, std::min(limits.maxConnections, share));
}

std::shared_ptr<ShareConnection> ShareTransport::longestIdle(const std::string* address) const {
    std::shared_ptr<ShareConnection> longest;
    for (const auto& [id, conn] : live)
        if (conn->idle() && (!address || conn->address() == *address) &&
            (!longest || conn->lastActivity() < longest->lastActivity()))
            longest = conn;
    return longest;
}

bool ShareTransport::closeForNewcomer(const std::string& address) {
    const auto holding = [this](const std::string& peer) -> std::size_t {
        const auto found = peers.find(peer);
        return found == peers.end() ? 0 : found->second.connections;
    };
    // The newcomer counts with its address: a flood's own newest connections push out its
    // older ones, not the card's.
    const auto weight = [&](const ShareConnection& conn) {
        return holding(conn.address()) + (conn.address() == address ? 1 : 0);
    };
    // What a connection has under way: nothing sent yet, nothing between requests, a request.
    const auto engaged = [](const ShareConnection& conn) {
        return conn.served() ? (conn.idle() ? 1 : 2) : 0;
    };
    const auto newcomer = holding(address) + 1;
    std::shared_ptr<ShareConnection> heaviest;
    std::shared_ptr<ShareConnection> unserved;
    for (const auto& [id, conn] : live) {
        if (!conn->served() && (!unserved || weight(*conn) > weight(*unserved) ||
                                (weight(*conn) == weight(*unserved) &&
                                 conn->lastActivity() < unserved->lastActivity())))
            unserved = conn;
        if (weight(*conn) <= newcomer)
            continue;
        if (!heaviest) {
            heaviest = conn;
            continue;
        }
        const auto w = weight(*conn);
        const auto hw = weight(*heaviest);
        if (w != hw) {
            if (w > hw)
                heaviest = conn;
            continue;
        }
        if (engaged(*conn) != engaged(*heaviest)) {
            if (engaged(*conn) < engaged(*heaviest))
                heaviest = conn;
            continue;
        }
        if (conn->lastActivity() < heaviest->lastActivity())
            heaviest = conn;
    }
    // An address that would hold more than the newcomer's gives way first: a connection that
    // never sent a whole request, then one that waits for its next, then one busy with a
    // request.
    auto victim = heaviest;
    // Then, as a web server reuses its kept-alive connections, the one that has waited longest
    // for its next request after a reply: it has nothing under way, and its peer, coming back,
    // gets in again the same way. Until the cap is reached it waits as long as its peer likes.
    if (!victim)
        victim = longestIdle(nullptr);
    // Then one that never sent a whole request, of the address that holds the most. A connection
    // busy with a request keeps its place against its own address and against addresses that
    // would hold as many.
    if (!victim)
        victim = unserved;
    if (!victim)
        return false;
    victim->cancel();
    return true;
}

bool ShareTransport::closeSpareOf(const std::string& address) {
    std::shared_ptr<ShareConnection> oldest;
    for (const auto& [id, conn] : live)
        if (conn->address() == address && !conn->served() &&
            (!oldest || conn->lastActivity() < oldest->lastActivity()))
            oldest = conn;
    if (!oldest)
        oldest = longestIdle(&address);
    if (!oldest)
        return false;
    oldest->cancel();
    return true;
}

void ShareTransport::acceptNext() {
    if (!acceptor || !acceptor->is_open())
        return;
    acceptor->async_wait(asio::ip::tcp::acceptor::wait_read, [this](const asio::error_code& error) {
        if (error || !acceptor)
            return;
        // A few peers per turn: a flood of new connections refills the kernel's queue as fast as
        // it is emptied, and the requests of the connections already open must get their turns.
        for (int taken = 0; taken < acceptsPerTurn; ++taken) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(acceptor->native_handle(), reinterpret_cast<sockaddr*>(&peer),
                                     &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                try {
                    accept(fd, peer.ss_family, hostText(peer));
                } catch (...) {
                    // This peer is lost (accept closed its socket); the others are not.
                }
                continue;
            }
            const int failure = errno;
            if (failure == EAGAIN || failure == EWOULDBLOCK)
                break;
            if (failure == EINTR || failure == ECONNABORTED)
                continue;
            // Out of descriptors or memory: the peer stays queued in the kernel. The address
            // holding the most makes room for it, as at the cap, and the accept is tried again
            // shortly rather than at once, which would spin.
            if (failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM)
                closeForNewcomer({});
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](const asio::error_code& timerError) {
                if (!timerError)
                    acceptNext();
            });
            return;
        }
        acceptNext();
    });
}

void ShareTransport::accept(int fd, int family, const std::string& host) {
    // Owned by the socket from here on, so that every way out closes it.
    asio::ip::tcp::socket socket(io);
    asio::error_code error;
    socket.assign(family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, error);
    if (error) {
        ::close(fd);
        return;
    }
    if (!handler.admit(host))
        return;
    // One address may hold only so many connections, and at the share's cap the address that
    // holds the most makes room, else the connection idle longest between requests: peers that
    // only open connections, or that were answered and stay, cannot shut the card out, nor
    // close its connections before their replies.
    if (const auto peer = peers.find(host);
        peer != peers.end() && peer->second.connections >= limits.maxConnectionsPerAddress)
        if (!closeSpareOf(host))
            return;
    while (live.size() >= connectionCap())
        if (!closeForNewcomer(host))
            return;
    // A block reply must never wait for the peer's delayed acknowledgement.
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    // A peer that does not read holds at most this much of its reply in the system's socket
    // buffers, which otherwise grow to megabytes each: a crowd of such peers made the system
    // copy a gigabyte into them, and memory for sockets runs short for every connection, the
    // card's too. The card's replies, block reads and whole images, go out in a round or a few.
    socket.set_option(asio::socket_base::send_buffer_size(sendBuffer), error);
    const auto id = nextId++;
    auto conn = std::make_shared<ShareConnection>(*this, std::move(socket), id, host);
    live.emplace(id, conn);
    conn->receiveRequest();
}

} // namespace vusk

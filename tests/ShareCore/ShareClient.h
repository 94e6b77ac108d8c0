#pragma once

// A running share on loopback and a raw-socket client for it, for tests that look at the exact
// bytes on the wire.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TempFolder.h"
#include "server/ShareServer.h"

namespace vusk::testing {

// Whether a server's log holds a line, whole.
inline bool containsLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// How long a test waits for what it expects of the share before it fails. Generous: on a busy
// machine, under the sanitizers, writing a status page of megabytes alone takes seconds.
static constexpr auto WaitLimit = std::chrono::seconds(60);

// Whether the condition holds before the limit, asked again every few milliseconds.
inline bool waitUntil(const std::function<bool()>& holds,
                      std::chrono::milliseconds limit = WaitLimit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The server with its status reports collected.
class RunningShare {
public:
    // Started on the port (an ephemeral one for 0); waits until it runs, or with mustRun false
    // until its first report.
    explicit RunningShare(const std::filesystem::path& library, bool writable = true,
                          std::optional<HubConfig> hub = std::nullopt, std::uint16_t askedPort = 0,
                          bool mustRun = true,
                          std::optional<ShareServer::Limits> limits = std::nullopt)
        : server(library, writable, false, "Vusk Images on test", std::move(hub)) {
        if (limits)
            server.setLimits(*limits);
        server.onStatus = [this](const ShareServer::Status& status) {
            std::lock_guard lock(mutex_);
            reports_.push_back(status);
            changed_.notify_all();
        };
        server.start(askedPort);
        const auto first =
            waitFor([mustRun](const ShareServer::Status& s) { return s.running || !mustRun; });
        port = first.port;
    }
    // A writable share with its own limits.
    RunningShare(const std::filesystem::path& library, const ShareServer::Limits& limits)
        : RunningShare(library, true, std::nullopt, 0, true, limits) {}
    ~RunningShare() { server.stop(); }

    // The first report that satisfies the test, waiting for it; fails the test on time-out.
    ShareServer::Status waitFor(const std::function<bool(const ShareServer::Status&)>& test,
                                std::size_t after = 0,
                                std::chrono::milliseconds limit = WaitLimit) {
        std::unique_lock lock(mutex_);
        std::optional<ShareServer::Status> found;
        changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = after; i < reports_.size(); ++i)
                if (test(reports_[i])) {
                    found = reports_[i];
                    return true;
                }
            return false;
        });
        if (!found)
            throw std::runtime_error("the share never reported the expected status");
        return *found;
    }

    // The report that follows the n-th request.
    ShareServer::Status afterRequests(std::uint64_t n) {
        return waitFor([n](const ShareServer::Status& s) { return s.requests >= n; });
    }
    // The last log message once n requests were answered, without its time.
    std::string lastMessage(std::uint64_t n) {
        return afterRequests(n).recentLines.back().substr(10);
    }

    std::size_t reportCount() {
        std::lock_guard lock(mutex_);
        return reports_.size();
    }

    ShareServer::Status last() {
        std::lock_guard lock(mutex_);
        return reports_.back();
    }

    // The log's messages without their times.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& line : last().recentLines)
            out.push_back(line.substr(10));
        return out;
    }

private:
    // Before the server, so that they outlive its last report.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ShareServer::Status> reports_;

public:
    ShareServer server;
    std::uint16_t port = 0;
};

struct Reply {
    std::string head; // up to and including the empty line
    std::string body;
    int code = 0;

    std::optional<std::string> header(std::string_view name) const {
        const std::string key = "\r\n" + std::string(name) + ": ";
        const auto at = head.find(key);
        if (at == std::string::npos)
            return std::nullopt;
        const auto start = at + key.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// A plain socket connected to the share on 127.0.0.1, for peers that talk to it by hand; a
// receive buffer, when given, is set before the connection so that it holds for the whole of it.
inline int connectedSocket(std::uint16_t port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot connect to the share");
    }
    return fd;
}

class Client {
public:
    // from, an IPv4 loopback address such as 127.0.0.2, is the address the share sees the
    // client come from (the system routes all of 127/8 to the loopback interface).
    explicit Client(std::uint16_t port, const char* address = "127.0.0.1",
                    const char* from = nullptr) {
        const bool v6 = std::strchr(address, ':') != nullptr;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from && !v6) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(fd_);
                throw std::runtime_error("cannot bind the client to its address");
            }
        }
        int rc;
        if (v6) {
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_port = htons(port);
            inet_pton(AF_INET6, address, &addr.sin6_addr);
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } else {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            inet_pton(AF_INET, address, &addr.sin_addr);
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        if (rc != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot connect to the share");
        }
        const int yes = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    ~Client() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                throw std::runtime_error("send failed");
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

    // A small send buffer makes send() wait for the share to read, as on a slow link.
    void limitSendBuffer(int bytes) {
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }

    // One reply; a reply to HEAD has no body whatever its Content-Length says.
    Reply reply(bool toHead = false) {
        Reply r;
        while (pending_.find("\r\n\r\n") == std::string::npos)
            if (!fill())
                throw std::runtime_error(ended() + " before a reply head: " + pending_);
        const auto end = pending_.find("\r\n\r\n") + 4;
        r.head = pending_.substr(0, end);
        pending_.erase(0, end);
        r.code = std::stoi(r.head.substr(9, 3));
        const auto length = toHead ? 0 : std::stoull(r.header("Content-Length").value_or("0"));
        while (pending_.size() < length)
            if (!fill())
                throw std::runtime_error(ended() + " inside a reply body");
        r.body = pending_.substr(0, length);
        pending_.erase(0, length);
        return r;
    }

    // Whether the share closes the connection (rather than sending more) within the time.
    bool closedByShare(std::chrono::milliseconds within = WaitLimit) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(within.count())) <= 0)
            return false;
        char byte;
        const auto got = ::recv(fd_, &byte, 1, 0);
        if (got > 0)
            pending_.push_back(byte);
        return got <= 0;
    }

    // Reads up to this many bytes of what the share sends (fewer when it ends the connection),
    // then resets the connection, as a peer that is switched off mid-reply does: no orderly
    // close, the share's next write finds the connection gone.
    void resetAfterReading(std::size_t bytes) {
        while (pending_.size() < bytes && fill()) {
        }
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd_);
        fd_ = -1;
        pending_.clear();
    }

    // Whether nothing arrives within the time (and the connection stays open).
    bool quietFor(std::chrono::milliseconds span) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(span.count())) == 0 && pending_.empty();
    }

private:
    bool fill() {
        pollfd p{fd_, POLLIN, 0};
        timedOut_ = false;
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(WaitLimit).count())) <= 0) {
            timedOut_ = true;
            return false;
        }
        char buffer[65536];
        const auto got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    // Why the last fill() found nothing: a share that is slow is not one that hung up.
    std::string ended() const {
        return timedOut_ ? "nothing arrived within the wait limit" : "connection ended";
    }

    int fd_ = -1;
    std::string pending_;
    bool timedOut_ = false;
};

// Sends one request and reads its reply (the head alone for a HEAD).
inline Reply ask(Client& client, const std::string& request, bool toHead = false) {
    client.send(request);
    return client.reply(toHead);
}

inline std::string get(std::string_view path, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: share.test:8271\r\n" +
           std::string(extra) + "\r\n";
}

// A block write or an upload, with an optional "content-range".
inline std::string put(std::string_view path, std::string_view body,
                       std::optional<std::string_view> contentRange = std::nullopt) {
    std::string request = "PUT " + std::string(path) + " HTTP/1.1\r\nHost: share.test\r\n";
    if (contentRange)
        request += "Content-Range: " + std::string(*contentRange) + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    return request;
}

// Bytes of a test image: a pattern that shows where each byte came from.
inline std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace vusk::testing

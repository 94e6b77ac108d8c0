#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vusk::testing {

// A listening socket on the port on every address, as the share listens; while it lives,
// nobody else can listen there.
class PortHolder {
public:
    PortHolder() {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int no = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
        addr.sin6_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t length = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin6_port);
    }
    ~PortHolder() { release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    std::uint16_t port() const { return port_; }
    void release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port that was free a moment ago.
inline std::uint16_t freePort() {
    PortHolder holder;
    return holder.port();
}

// A connection to the port on 127.0.0.1, or -1 when nobody listens there.
inline int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request, written out whole, to the share on 127.0.0.1; the whole answer, or none when
// nobody answered.
inline std::optional<std::string> httpRequest(std::uint16_t port, const std::string& request) {
    const int fd = connectLoopback(port);
    if (fd < 0)
        return std::nullopt;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

inline std::optional<std::string> httpGet(std::uint16_t port, const std::string& path,
                                          const std::string& headers = "") {
    return httpRequest(port, "GET " + path +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                                 "\r\n");
}

// A block write of the card: the bytes at the offset of the image, as one PUT.
inline std::optional<std::string> httpPutBlock(std::uint16_t port, const std::string& path,
                                               std::uint64_t offset, const std::string& bytes) {
    return httpRequest(port, "PUT " + path +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                 "Content-Range: bytes " +
                                 std::to_string(offset) + "-" +
                                 std::to_string(offset + bytes.size() - 1) + "/*\r\n" +
                                 "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" +
                                 bytes);
}

} // namespace vusk::testing

#include "model/AddressWatch.h"

#include <array>
#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace vusk {

std::unique_ptr<AddressWatch> AddressWatch::make(std::function<void()> onChange) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return nullptr;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Links for their up and down, IPv4 addresses for themselves: what the LAN address is
    // chosen from.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<AddressWatch>(new AddressWatch(fd, std::move(onChange)));
}

AddressWatch::AddressWatch(int fd, std::function<void()> onChange)
    : fd_(fd), onChange_(std::move(onChange)),
      notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { readMessages(); });
}

AddressWatch::~AddressWatch() {
    notifier_.reset();
    ::close(fd_);
}

void AddressWatch::readMessages() {
    // What a message says is not needed: the address is worked out again from the interfaces as
    // they are now. A lost message (the socket's buffer overran) is a change all the same.
    std::array<char, 8192> buffer;
    bool any = false;
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (got > 0 || (got < 0 && errno == ENOBUFS)) {
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    if (any && onChange_)
        onChange_();
}

} // namespace vusk

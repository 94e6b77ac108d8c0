#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vusk {

// Tells the main thread when the machine's network interfaces or their IPv4 addresses change:
// an interface going up or down, an address given or taken away (a laptop that joins another
// network, a network that comes up after the window). Listens to the kernel's routing messages
// on a netlink socket, so nothing is polled; a burst of messages gives one call.
class AddressWatch {
public:
    // None when the system refuses the socket.
    static std::unique_ptr<AddressWatch> make(std::function<void()> onChange);
    ~AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

private:
    AddressWatch(int fd, std::function<void()> onChange);
    void readMessages();

    int fd_;
    std::function<void()> onChange_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vusk

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vusk {

// The share's Bonjour announcement through the Avahi daemon: service "_vusk-share._tcp" with
// the TXT record "path=/", under the given instance name or Avahi's alternative after a name
// collision. Without a daemon the share goes unannounced, which is said once: on standard error
// and to onFailure with Avahi's reason, from a thread of the announcement's own.
// Every talk with the daemon happens on the announcement's own lane, so that neither making nor
// dropping it waits for a daemon that is slow or stuck: the constructor and the destructor
// return at once. The announcement is withdrawn once the daemon takes the request, which may be
// after the destructor has returned; onFailure is never called once the destructor has returned.
class Bonjour {
public:
    static constexpr const char* serviceType = "_vusk-share._tcp";

    Bonjour(std::string name, std::uint16_t port,
            std::function<void(const std::string& why)> onFailure = nullptr);
    ~Bonjour();
    Bonjour(const Bonjour&) = delete;
    Bonjour& operator=(const Bonjour&) = delete;

private:
    struct Lane; // the thread that talks to the daemon, and all that the talk holds

    std::shared_ptr<Lane> lane_;
};

} // namespace vusk

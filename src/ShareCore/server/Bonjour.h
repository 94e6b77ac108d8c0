#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace vusk {

// The share's Bonjour announcement through the Avahi daemon: service "_vusk-share._tcp" with
// the TXT record "path=/", under the given instance name or Avahi's alternative after a name
// collision. Without a daemon the share goes unannounced, which is said once: on standard error
// and to onFailure with Avahi's reason, from the constructor or from Avahi's own thread.
// Withdrawn when destroyed; onFailure is never called after that.
class Bonjour {
public:
    static constexpr const char* serviceType = "_vusk-share._tcp";

    Bonjour(std::string name, std::uint16_t port,
            std::function<void(const std::string& why)> onFailure = nullptr);
    ~Bonjour();
    Bonjour(const Bonjour&) = delete;
    Bonjour& operator=(const Bonjour&) = delete;

private:
    static void clientChanged(AvahiClient* client, int state, void* self);
    static void groupChanged(AvahiEntryGroup* group, int state, void* self);
    void publish(AvahiClient* client);
    void renameAfterCollision(AvahiClient* client);
    void unannounced(const char* why);

    std::string name_;
    std::uint16_t port_;
    std::function<void(const std::string&)> onFailure_;
    std::atomic<bool> said_{false};
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

} // namespace vusk

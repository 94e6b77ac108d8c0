#pragma once

#include <cstdint>
#include <string>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace vusk {

// The share's Bonjour announcement through the Avahi daemon: service "_vusk-share._tcp" with
// the TXT record "path=/", under the given instance name or Avahi's alternative after a name
// collision. Without a daemon the share goes unannounced, which is said once on standard error.
// Withdrawn when destroyed.
class Bonjour {
public:
    static constexpr const char* serviceType = "_vusk-share._tcp";

    Bonjour(std::string name, std::uint16_t port);
    ~Bonjour();
    Bonjour(const Bonjour&) = delete;
    Bonjour& operator=(const Bonjour&) = delete;

private:
    static void clientChanged(AvahiClient* client, int state, void* self);
    static void groupChanged(AvahiEntryGroup* group, int state, void* self);
    void publish(AvahiClient* client);
    void renameAfterCollision(AvahiClient* client);

    std::string name_;
    std::uint16_t port_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

} // namespace vusk

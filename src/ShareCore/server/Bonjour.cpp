#include "server/Bonjour.h"

#include <cstdio>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace vusk {

// A daemon that is missing stays missing: one word of it is enough.
void Bonjour::unannounced(const char* why) {
    if (said_.exchange(true))
        return;
    std::fprintf(stderr, "share not announced over Bonjour: %s\n", why);
    if (onFailure_)
        onFailure_(why);
}

Bonjour::Bonjour(std::string name, std::uint16_t port,
                 std::function<void(const std::string& why)> onFailure)
    : name_(std::move(name)), port_(port), onFailure_(std::move(onFailure)) {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
        unannounced("cannot make the Avahi event loop");
        return;
    }
    int error = 0;
    // The callback may run inside avahi_client_new, before the loop's thread starts.
    client_ = avahi_client_new(
        avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
        [](AvahiClient* c, AvahiClientState state, void* self) { clientChanged(c, state, self); },
        this, &error);
    if (!client_) {
        unannounced(avahi_strerror(error));
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        return;
    }
    avahi_threaded_poll_start(poll_);
}

Bonjour::~Bonjour() {
    if (!poll_)
        return;
    avahi_threaded_poll_stop(poll_);
    if (client_)
        avahi_client_free(client_); // frees the entry group too
    avahi_threaded_poll_free(poll_);
}

void Bonjour::clientChanged(AvahiClient* client, int state, void* self) {
    auto* bonjour = static_cast<Bonjour*>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        bonjour->publish(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        if (bonjour->group_)
            avahi_entry_group_reset(bonjour->group_);
        break;
    case AVAHI_CLIENT_FAILURE:
        bonjour->unannounced(avahi_strerror(avahi_client_errno(client)));
        break;
    default:
        break;
    }
}

void Bonjour::groupChanged(AvahiEntryGroup* group, int state, void* self) {
    auto* bonjour = static_cast<Bonjour*>(self);
    if (state == AVAHI_ENTRY_GROUP_COLLISION)
        bonjour->renameAfterCollision(avahi_entry_group_get_client(group));
    else if (state == AVAHI_ENTRY_GROUP_FAILURE)
        bonjour->unannounced(
            avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
}

void Bonjour::renameAfterCollision(AvahiClient* client) {
    char* alternative = avahi_alternative_service_name(name_.c_str());
    name_ = alternative;
    avahi_free(alternative);
    if (group_)
        avahi_entry_group_reset(group_);
    publish(client);
}

void Bonjour::publish(AvahiClient* client) {
    if (!group_) {
        group_ = avahi_entry_group_new(
            client,
            [](AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
                groupChanged(g, state, self);
            },
            this);
        if (!group_) {
            unannounced(avahi_strerror(avahi_client_errno(client)));
            return;
        }
    }
    if (!avahi_entry_group_is_empty(group_))
        return;
    const int rc = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                 AvahiPublishFlags(0), name_.c_str(), serviceType,
                                                 nullptr, nullptr, port_, "path=/", nullptr);
    if (rc == AVAHI_ERR_COLLISION) {
        renameAfterCollision(client);
        return;
    }
    if (rc < 0 || avahi_entry_group_commit(group_) < 0)
        unannounced(avahi_strerror(rc < 0 ? rc : avahi_client_errno(client)));
}

} // namespace vusk

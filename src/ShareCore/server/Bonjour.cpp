#include "server/Bonjour.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <pthread.h>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace vusk {

// The Avahi client's calls wait for the daemon's answers over D-Bus, for as long as the bus
// lets them (25 seconds a call), and a daemon that is stopped answers nothing. So they are made
// here, one after the other, and the share's queue only ever posts to this lane. The lane's
// thread holds the lane until its last task is done, so that a withdrawal still waiting for the
// daemon outlives the share that asked for it.
struct Bonjour::Lane {
    Lane(std::string n, std::uint16_t p, std::function<void(const std::string&)> failure)
        : name(std::move(n)), port(p), onFailure(std::move(failure)) {}

    void announce();
    void withdraw();
    static void clientChanged(AvahiClient* client, int state, void* self);
    static void groupChanged(AvahiEntryGroup* group, int state, void* self);
    void publish(AvahiClient* client);
    void renameAfterCollision(AvahiClient* client);
    void unannounced(const char* why);

    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};

    std::string name;
    std::uint16_t port;
    // Whoever made the announcement hears of a failure only while it holds the announcement.
    std::mutex reporting;
    std::function<void(const std::string&)> onFailure;
    bool dropped = false;
    std::atomic<bool> said{false};

    // On the lane, and on Avahi's own thread while its loop runs.
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
};

Bonjour::Bonjour(std::string name, std::uint16_t port,
                 std::function<void(const std::string& why)> onFailure)
    : lane_(std::make_shared<Lane>(std::move(name), port, std::move(onFailure))) {
    asio::post(lane_->io, [lane = lane_.get()] { lane->announce(); });
    try {
        std::thread([lane = lane_] {
            pthread_setname_np(pthread_self(), "vusk-bonjour");
            lane->io.run();
        }).detach();
    } catch (const std::system_error&) {
        lane_->unannounced("cannot start the announcement's thread");
    }
}

Bonjour::~Bonjour() {
    {
        std::lock_guard lock(lane_->reporting);
        lane_->dropped = true;
    }
    // The lane's thread ends once the withdrawal is done, and frees the lane.
    asio::post(lane_->io, [lane = lane_.get()] { lane->withdraw(); });
    lane_->work.reset();
}

// A daemon that is missing stays missing: one word of it is enough.
void Bonjour::Lane::unannounced(const char* why) {
    if (said.exchange(true))
        return;
    std::lock_guard lock(reporting);
    if (dropped)
        return;
    std::fprintf(stderr, "share not announced over Bonjour: %s\n", why);
    if (onFailure)
        onFailure(why);
}

void Bonjour::Lane::announce() {
    poll = avahi_threaded_poll_new();
    if (!poll) {
        unannounced("cannot make the Avahi event loop");
        return;
    }
    int error = 0;
    // The callback may run inside avahi_client_new, before the loop's thread starts.
    client = avahi_client_new(
        avahi_threaded_poll_get(poll), AvahiClientFlags(0),
        [](AvahiClient* c, AvahiClientState state, void* self) { clientChanged(c, state, self); },
        this, &error);
    if (!client) {
        unannounced(avahi_strerror(error));
        avahi_threaded_poll_free(poll);
        poll = nullptr;
        return;
    }
    avahi_threaded_poll_start(poll);
}

void Bonjour::Lane::withdraw() {
    if (!poll)
        return;
    avahi_threaded_poll_stop(poll);
    if (client)
        avahi_client_free(client); // frees the entry group too
    avahi_threaded_poll_free(poll);
    poll = nullptr;
    client = nullptr;
    group = nullptr;
}

void Bonjour::Lane::clientChanged(AvahiClient* client, int state, void* self) {
    auto* lane = static_cast<Lane*>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        lane->publish(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        if (lane->group)
            avahi_entry_group_reset(lane->group);
        break;
    case AVAHI_CLIENT_FAILURE:
        lane->unannounced(avahi_strerror(avahi_client_errno(client)));
        break;
    default:
        break;
    }
}

void Bonjour::Lane::groupChanged(AvahiEntryGroup* group, int state, void* self) {
    auto* lane = static_cast<Lane*>(self);
    if (state == AVAHI_ENTRY_GROUP_COLLISION)
        lane->renameAfterCollision(avahi_entry_group_get_client(group));
    else if (state == AVAHI_ENTRY_GROUP_FAILURE)
        lane->unannounced(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
}

void Bonjour::Lane::renameAfterCollision(AvahiClient* client) {
    char* alternative = avahi_alternative_service_name(name.c_str());
    name = alternative;
    avahi_free(alternative);
    if (group)
        avahi_entry_group_reset(group);
    publish(client);
}

void Bonjour::Lane::publish(AvahiClient* client) {
    if (!group) {
        group = avahi_entry_group_new(
            client,
            [](AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
                groupChanged(g, state, self);
            },
            this);
        if (!group) {
            unannounced(avahi_strerror(avahi_client_errno(client)));
            return;
        }
    }
    if (!avahi_entry_group_is_empty(group))
        return;
    const int rc = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                 AvahiPublishFlags(0), name.c_str(), serviceType,
                                                 nullptr, nullptr, port, "path=/", nullptr);
    if (rc == AVAHI_ERR_COLLISION) {
        renameAfterCollision(client);
        return;
    }
    if (rc < 0 || avahi_entry_group_commit(group) < 0)
        unannounced(avahi_strerror(rc < 0 ? rc : avahi_client_errno(client)));
}

} // namespace vusk

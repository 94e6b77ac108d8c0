#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "server/ShareServer.h"

namespace vusk {

// Where a share server's reports wait for the main thread. A server reports after every request
// it answers, far more often than a window can show; the slot keeps only the latest report of
// each server (by the serial the model gave it), so that a burst of requests leaves one status to
// copy, not a queue of copies, and the last report is never lost.
//
// put() runs on the server's thread, take() on the main thread; at most one hop to the main
// thread is wanted at a time.
class StatusSlot {
public:
    // Keeps the report as the latest of that server. True when no hop is queued yet: the caller
    // queues one, which ends with take().
    bool put(std::uint64_t serial, const ShareServer::Status& status);
    // The latest report of each server that reported since the last take, oldest server first;
    // the next put() asks for a hop again.
    std::map<std::uint64_t, ShareServer::Status> take();
    // A hop is queued and has not taken the reports yet.
    bool waiting() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, ShareServer::Status> latest_;
    bool hopQueued_ = false;
};

} // namespace vusk

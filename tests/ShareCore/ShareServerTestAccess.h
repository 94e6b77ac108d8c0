#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "server/ShareLibrary.h"
#include "server/ShareServer.h"
#include "server/ShareServerConnection.h"

namespace vusk {

// Reaches the share's scanning thread, so that tests can hold a rescan back or wait for the
// scans asked for so far.
struct ShareServerTestAccess {
    // Occupies the scanning thread until release is ready: the scans asked for meanwhile wait
    // behind it, while the queue goes on.
    static void holdScanner(ShareServer& server, std::shared_future<void> release) {
        server.scanOffQueue(
            [release](const std::atomic<bool>&) {
                release.wait();
                return ShareLibrary{};
            },
            [](ShareServer&, ShareLibrary) {});
    }

    // A scan of the folder that starts walking only once the share is going, as a rescan does
    // that is under way when the share is dropped; handedOver is set if its result ever reaches
    // the queue.
    static void scanAsTheShareGoes(ShareServer& server, const std::filesystem::path& folder,
                                   std::promise<void>& begun,
                                   std::shared_ptr<std::atomic<bool>> handedOver) {
        server.scanOffQueue(
            [&begun, folder](const std::atomic<bool>& stopping) {
                begun.set_value();
                while (!stopping.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return ShareLibrary::scan(folder, true, &stopping);
            },
            [handedOver](ShareServer&, ShareLibrary) { *handedOver = true; });
    }

    // The body bytes that the requests being read hold together, as the share counts them.
    static std::uint64_t bodyHeld(ShareServer& server) {
        return server.transport_->runOnQueue([&server] { return server.transport_->bodyHeld; });
    }

    // The bytes that replies held in memory hold together, kept documents among them, as the
    // share counts them against its budget.
    static std::uint64_t replyHeld(ShareServer& server) {
        return server.transport_->runOnQueue([&server] { return server.transport_->replyHeld; });
    }

    // Returns once every scan asked for before it has run and handed its result to the queue.
    static void drainScanner(ShareServer& server) {
        std::promise<void> ran;
        auto done = ran.get_future();
        server.scanOffQueue(
            [&ran](const std::atomic<bool>&) {
                ran.set_value();
                return ShareLibrary{};
            },
            [](ShareServer&, ShareLibrary) {});
        done.wait();
        server.currentCatalog(); // the hand-overs queued before are done
    }
};

} // namespace vusk

#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QTest>

#include <unistd.h>

#include "ProdosVolume.h"
#include "TempFolder.h"
#include "model/ModelClock.h"
#include "model/SettingsStore.h"
#include "model/ShareModel.h"

namespace vusk::testing {

// Time that moves only when the test says so. Deferred work runs in the order of its due
// times as the clock passes them.
class FakeClock {
public:
    explicit FakeClock(Date start = std::chrono::time_point_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now()))
        : state_(std::make_shared<State>()) {
        state_->now = start;
    }

    ModelClock clock() const {
        ModelClock clock;
        clock.now = [state = state_] {
            return state->now;
        };
        clock.after = [state = state_](std::chrono::milliseconds delay,
                                       std::function<void()> work) {
            state->queue.push_back({state->now + delay, state->order++, std::move(work)});
        };
        return clock;
    }

    Date now() const { return state_->now; }

    // Moves the clock on, running each piece of work as its time comes.
    void advance(std::chrono::milliseconds by) {
        const Date until = state_->now + by;
        for (;;) {
            auto& queue = state_->queue;
            auto next =
                std::min_element(queue.begin(), queue.end(), [](const Item& a, const Item& b) {
                    return a.due != b.due ? a.due < b.due : a.order < b.order;
                });
            if (next == queue.end() || next->due > until)
                break;
            auto work = std::move(next->work);
            state_->now = next->due;
            queue.erase(next);
            work();
        }
        state_->now = until;
    }

    std::size_t waiting() const { return state_->queue.size(); }

private:
    struct Item {
        Date due;
        std::uint64_t order;
        std::function<void()> work;
    };
    struct State {
        Date now;
        std::uint64_t order = 0;
        std::vector<Item> queue;
    };
    std::shared_ptr<State> state_;
};

// A store in memory that also keeps a journal of every write, for tests of what is written.
struct JournalStore {
    SettingsStore store = SettingsStore::inMemory();
    std::shared_ptr<std::vector<std::string>> journal =
        std::make_shared<std::vector<std::string>>();

    SettingsStore recording() const {
        SettingsStore recorded = store;
        recorded.setValue = [inner = store.setValue, journal = journal](
                                const std::string& key, const nlohmann::json& value) {
            journal->push_back("set " + key + " " + value.dump());
            inner(key, value);
        };
        recorded.remove = [inner = store.remove, journal = journal](const std::string& key) {
            journal->push_back("remove " + key);
            inner(key);
        };
        return recorded;
    }
};

// The converters as found on a machine with everything installed; the real search starts
// python3 and is tested on its own.
inline ConversionTools::Status readyTools() {
    ConversionTools::Status status;
    status.ffmpegPath = "/usr/bin/ffmpeg";
    status.pythonPath = "/usr/bin/python3";
    status.picturesReady = true;
    return status;
}

inline ShareModel::Environment testEnvironment(const SettingsStore& store,
                                               const FakeClock* clock = nullptr) {
    ShareModel::Environment environment;
    environment.settings = store;
    if (clock)
        environment.clock = clock->clock();
    environment.probeTools = readyTools;
    environment.hostName = [] {
        return std::string("testhost");
    };
    return environment;
}

// Runs the event loop until the condition holds, for at most the given time. The bound only
// matters when the condition never comes: it is generous, so that a machine busy with other
// builds and tests (a mirror job under AddressSanitizer) still gets there.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

// Runs everything queued on the main thread so far.
inline bool drainMainThread() {
    bool done = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { done = true; }, Qt::QueuedConnection);
    return waitFor([&] { return done; });
}

// Runs everything queued on the main thread so far, and the hops of the share's reports queued
// meanwhile.
inline bool drainStatus() {
    return drainMainThread() && drainMainThread();
}

// The reports of the share servers a model starts, as a test hands them in: the latest server's
// onStatus, taken as it starts to listen (ShareModel::Environment::serverStarted).
struct ServerReports {
    std::shared_ptr<std::function<void(const ShareServer::Status&)>> latest =
        std::make_shared<std::function<void(const ShareServer::Status&)>>();

    std::function<void(ShareServer&)> hook() const {
        return [latest = latest](ShareServer& server) {
            *latest = server.onStatus;
        };
    }
    // The onStatus of the server started last; empty before one listens.
    std::function<void(const ShareServer::Status&)> current() const { return *latest; }
};

// Sorts the table by the key in that direction, by clicks on the key's header as a person would:
// the first sorts by it ascending, a second turns it round.
inline void sortBy(ShareModel& model, TableState::SortKey key, bool ascending) {
    model.setSort(key);
    if (model.table().sortAscending() != ascending)
        model.setSort(key);
}

// Runs the event loop until the model has published every rescan asked for.
inline bool waitForScans(const ShareModel& model) {
    return waitFor([&] { return !model.scanning(); });
}

// Holds the scans of chosen folders back on the scan's worker thread until the test lets them
// go, so that what the window shows before a folder's first scan is in can be looked at; counts
// the scans of each folder.
class ScanGate {
public:
    ScanGate() : state_(std::make_shared<State>()) {}

    void hold(const std::filesystem::path& folder) {
        std::lock_guard lock(state_->mutex);
        state_->held.insert(folder.string());
    }

    void release(const std::filesystem::path& folder) {
        {
            std::lock_guard lock(state_->mutex);
            state_->held.erase(folder.string());
        }
        state_->changed.notify_all();
    }

    // The scan of that folder has started and waits at the gate.
    bool waiting(const std::filesystem::path& folder) const {
        std::lock_guard lock(state_->mutex);
        return state_->waiting.count(folder.string()) != 0;
    }

    // How many scans of that folder have started.
    int scans(const std::filesystem::path& folder) const {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->scans.find(folder.string());
        return found == state_->scans.end() ? 0 : found->second;
    }

    // For ShareModel::Environment::beforeScan.
    std::function<void(const std::string&)> hook() const {
        return [state = state_](const std::string& folder) {
            std::unique_lock lock(state->mutex);
            ++state->scans[folder];
            state->waiting.insert(folder);
            // A test that fails before it lets go must not hang the worker for ever.
            state->changed.wait_for(lock, std::chrono::seconds(60),
                                    [&] { return state->held.count(folder) == 0; });
            state->waiting.erase(folder);
        };
    }

    // Lets every scan go, also those of a test that failed half way.
    ~ScanGate() {
        {
            std::lock_guard lock(state_->mutex);
            state_->held.clear();
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::set<std::string> held;
        std::multiset<std::string> waiting;
        std::map<std::string, int> scans;
    };
    std::shared_ptr<State> state_;
};

} // namespace vusk::testing

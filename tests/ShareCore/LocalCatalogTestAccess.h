/*
 * Gives tests a way into a mirror's private members, plus helpers to capture its log and wait for
 * its jobs. Calls to the mirror's own methods are forwarded without locking here, while direct
 * reads and writes of its fields take the mutex that goes with them. A test can pass a collector's
 * callback to a mirror, wait for idle, then search the lines.
 */
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirror/LocalCatalog.h"

namespace vusk {

// Reaches the mirror's inner steps (folder lock, downloader) that the tests drive directly.
struct LocalCatalogTestAccess {
    static std::vector<LocalTitle> fetchCatalog(LocalCatalog& m) { return m.fetchCatalog(); }
    static LocalCatalog::Outcome fetchImage(LocalCatalog& m, const std::string& url,
                                            const std::string& file, bool again, bool copy) {
        return m.fetchImage(url, file, again, copy);
    }
    static std::string remoteTag(LocalCatalog& m, const std::string& url) {
        return m.remoteTag(url);
    }
    static bool sameBytes(const LocalCatalog& m, const std::string& file, const std::string& tag) {
        return m.sameBytes(file, tag);
    }
    static bool isAside(const LocalCatalog& m, const std::string& host) { return m.isAside(host); }
    static std::int64_t misses(const LocalCatalog& m, const std::string& host) {
        std::lock_guard g(m.lock_);
        return m.backoff_.misses(host);
    }
    static void setCancel(LocalCatalog& m, bool value) {
        std::lock_guard g(m.lock_);
        m.cancel_ = value;
    }
    // The seconds are read under recordLock_, not the lock_ used for the other fields here.
    static double recordSeconds(LocalCatalog& m) {
        std::lock_guard s(m.recordLock_);
        return m.recordSeconds_;
    }
    static std::size_t runningTasks(const LocalCatalog& m) {
        std::lock_guard g(m.lock_);
        return m.tasks_.size();
    }
};

namespace testing {

// Collects a mirror's log lines from any thread.
class LogLines {
public:
    // The callback captures this, so the collector must outlive every call made through it.
    LocalCatalog::LogFn fn() {
        return [this](const std::string& line) {
            std::lock_guard g(lock_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard g(lock_);
        return lines_;
    }
    // Searches a copy, so lock_ is not held meanwhile; taking it here too would deadlock, as
    // lines() locks the same non-recursive mutex.
    bool has(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool hasPrefix(const std::string& prefix) const {
        for (const auto& l : lines()) {
            // Starting at 0, rfind can match only at the front: "get" matches "get a" but not
            // "forget".
            if (l.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    void clear() {
        std::lock_guard g(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Waits until the mirror runs no job; false when it still runs one after the limit.
inline bool waitIdle(const LocalCatalog& m, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // A steady clock keeps the limit unaffected by system time changes.
    auto until = std::chrono::steady_clock::now() + limit;
    while (m.busy()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace testing
} // namespace vusk

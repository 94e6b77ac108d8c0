#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "mirror/LocalCatalog.h"

namespace vusk::testing {

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string hexDigest(const std::string& bytes, const EVP_MD* kind) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, kind, nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

inline std::string md5(const std::string& bytes) {
    return hexDigest(bytes, EVP_md5());
}

// Time as the system's plus whatever the code under test paused for: pauses cost nothing and
// are noted, so that waits of minutes are checked in an instant.
class PausedTime {
public:
    double now() const {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               offset_.load();
    }
    void pause(double seconds) {
        std::lock_guard g(lock_);
        pauses_.push_back(seconds);
        offset_ = offset_.load() + seconds;
    }
    std::vector<double> pauses() const {
        std::lock_guard g(lock_);
        return pauses_;
    }
    void forgetPauses() {
        std::lock_guard g(lock_);
        pauses_.clear();
    }

private:
    std::atomic<double> offset_{0};
    mutable std::mutex lock_;
    std::vector<double> pauses_;
};

// An image's bytes: the seed repeated to the size.
inline std::string content(const std::string& seed, std::size_t size = 1024) {
    std::string s;
    while (s.size() < size) {
        s += seed;
    }
    s.resize(size);
    return s;
}

// Whether a download left a part file in the folder.
inline bool hasPart(const std::filesystem::path& disks) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(disks, ec)) {
        if (e.path().extension() == ".part") {
            return true;
        }
    }
    return false;
}

// Collects a mirror's log lines from any thread.
class LogLines {
public:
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
    bool has(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool hasPrefix(const std::string& prefix) const {
        for (const auto& l : lines()) {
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
    auto until = std::chrono::steady_clock::now() + limit;
    while (m.busy()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits until the running job's downloads have received their first bytes; false when the
// job ended before.
inline bool waitDownloading(const LocalCatalog& m) {
    for (;;) {
        auto job = m.currentJob();
        if (!job) {
            return false;
        }
        if (job->bytes > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace vusk::testing

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vusk {

// The ".working" lock file of a mirror folder, which tells other instances (on this computer or
// another one sharing the folder) that a job works in it, and the registry of this process's
// busy folders, so that two objects of one process never work in one folder at once (the lock
// file alone cannot tell them apart: both carry this process's id).
//
// The lock file holds the process id and the host name, a line each. A lock is stale, and
// taken over, when it is unreadable, untouched for 901 seconds, or names a process of this
// host that is gone or this very process.
class FolderLock {
public:
    // Seconds without a touch after which any lock is stale.
    static constexpr std::int64_t staleAfter = 901;

    // now: Unix time in seconds, with fraction; empty for the system clock.
    FolderLock(std::filesystem::path folder, std::function<double()> now = {});
    // Releases a lock it holds.
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Creates the folder when needed and takes it: false when another object of this process
    // holds it or the lock file there is not stale.
    bool take();
    // Deletes the lock file when it is still the one this object made, and leaves the
    // registry.
    void release();
    bool held() const;
    // Whether the lock file found in the folder may be taken over (also when there is none).
    bool stale() const;
    // Marks the lock as alive; a running job calls it at least every 20 seconds.
    void touch() const;

    const std::filesystem::path& path() const { return path_; }

private:
    // The folder's identity in the registry, and the lock file this object made, so that it
    // never deletes a lock another holder made.
    struct Hold {
        std::uint64_t dev = 0;
        std::uint64_t ino = 0;
        std::uint64_t lockDev = 0;
        std::uint64_t lockIno = 0;
        std::string content;
    };

    double now() const;
    bool staleFile(std::uint64_t* inode) const;

    const std::filesystem::path folder_;
    const std::filesystem::path path_;
    const std::function<double()> now_;
    mutable std::mutex lock_;
    std::optional<Hold> held_;
};

} // namespace vusk

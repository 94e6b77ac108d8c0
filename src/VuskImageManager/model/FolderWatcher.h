#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "model/ModelClock.h"

class QSocketNotifier;

namespace vusk {

// Lets the first change after a quiet spell through at once and gathers the changes that
// follow within the window into one delivery at its end, so that a stream of changes gives at
// most one delivery per window.
class ChangeGate {
public:
    ChangeGate(ModelClock clock, std::chrono::milliseconds window, std::function<void()> deliver);
    ChangeGate(const ChangeGate&) = delete;
    ChangeGate& operator=(const ChangeGate&) = delete;

    void note();

private:
    void openWindow();
    void closeWindow();

    ModelClock clock_;
    std::chrono::milliseconds window_;
    std::function<void()> deliver_;
    bool windowOpen_ = false;
    bool pending_ = false;
    // Held by the gate alone; the deferred closing of a window runs only while it lives.
    std::shared_ptr<ChangeGate*> self_;
};

// Watches the library folder and every folder below it that is not hidden or a package, the
// top-level "files" folder included, with inotify, on the main thread. Folders that appear are
// watched as they come. Entries created, removed or moved, files written and files whose
// attributes change (a date set with touch, a mode) count as changes, except the process's own
// writes: an event on a file written or made, on a part file gone or on a folder made waits
// until the share's report of what it had done by then reaches the main thread (reported calls
// its argument then; without it, a moment: settle), and is then dropped when ownWrite names
// its path, with the time the event was seen. Changes reach onChange through a ChangeGate.
class FolderWatcher {
public:
    static constexpr std::chrono::milliseconds latency{600};
    static constexpr std::chrono::milliseconds settle{100};

    // The inotify descriptor and its watches over a folder and every folder below it that is
    // entered. Arming lists the whole tree, which takes a while in a large library, so it may
    // run on any thread; make() takes the watches over on the main thread, and the events of
    // the time between wait in the descriptor.
    struct Watches {
        Watches() = default;
        Watches(Watches&& other) noexcept;
        Watches& operator=(Watches&&) = delete;
        ~Watches();

        // Watches the folder alone; false when inotify refuses it.
        bool add(const std::filesystem::path& folder);
        // Watches the folders below one already watched. One that appears meanwhile is caught
        // either by the listing or by its parent's creation event.
        void addTree(const std::filesystem::path& folder);

        int fd = -1;
        std::unordered_map<int, std::filesystem::path> folders; // watch descriptor -> folder
    };
    // None when inotify can't be set up for the folder.
    static std::optional<Watches> arm(const std::filesystem::path& root);

    // Whether the process itself made the change to the path seen at that time.
    using OwnWrite = std::function<bool(const std::string& path, Date seen)>;
    // Calls its argument, on the main thread, once what the process wrote until the call has
    // been reported to ownWrite.
    using Reported = std::function<void(std::function<void()>)>;

    static std::unique_ptr<FolderWatcher> make(Watches watches, ModelClock clock, OwnWrite ownWrite,
                                               std::function<void()> onChange,
                                               Reported reported = nullptr);
    // None when inotify can't be set up for the folder.
    static std::unique_ptr<FolderWatcher> make(const std::filesystem::path& root, ModelClock clock,
                                               OwnWrite ownWrite, std::function<void()> onChange);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    // Ends a watcher (on the main thread) and hands back its descriptor and watches: closing a
    // descriptor that holds many watches takes the kernel a while, so it may be done elsewhere.
    static Watches retire(std::unique_ptr<FolderWatcher> watcher);
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // How many folders are watched.
    std::size_t watchedFolders() const { return watches_.folders.size(); }

private:
    FolderWatcher(Watches watches, ModelClock clock, OwnWrite ownWrite,
                  std::function<void()> onChange, Reported reported);

    void readEvents();
    // Asks for the report that tells the files held from own writes.
    void askJudgement();
    void judgeHeld();

    Watches watches_;
    ModelClock clock_;
    OwnWrite ownWrite_;
    Reported reported_;
    ChangeGate gate_;
    // Files changed, with when their last change was seen, waiting to be told from own writes:
    // those seen before the report was asked for are judged by it, the others by the next.
    std::unordered_map<std::string, Date> held_;
    std::unordered_map<std::string, Date> asked_;
    bool judging_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Held by the watcher alone; the deferred judging of held files runs only while it lives.
    std::shared_ptr<FolderWatcher*> self_;
};

} // namespace vusk

#include "model/FolderWatcher.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "common/Text.h"

namespace vusk {

ChangeGate::ChangeGate(ModelClock clock, std::chrono::milliseconds window,
                       std::function<void()> deliver)
    : clock_(std::move(clock)), window_(window), deliver_(std::move(deliver)),
      self_(std::make_shared<ChangeGate*>(this)) {}

void ChangeGate::note() {
    if (windowOpen_) {
        pending_ = true;
        return;
    }
    openWindow();
    deliver_();
}

void ChangeGate::openWindow() {
    windowOpen_ = true;
    clock_.after(window_, [weak = std::weak_ptr<ChangeGate*>(self_)] {
        if (auto self = weak.lock())
            (*self)->closeWindow();
    });
}

void ChangeGate::closeWindow() {
    windowOpen_ = false;
    if (!pending_)
        return;
    pending_ = false;
    openWindow();
    deliver_();
}

namespace {

// Hidden entries and macOS packages are no part of the library. The top-level "files" folder
// is watched all the same: its documents are counted for the card.
bool entered(std::string_view name) {
    if (name.empty() || name.front() == '.')
        return false;
    static constexpr std::array<std::string_view, 7> packageExtensions{
        "app", "bundle", "framework", "plugin", "kext", "pkg", "photoslibrary"};
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
        const auto extension = Text::lower(name.substr(dot + 1));
        for (auto package : packageExtensions)
            if (extension == package)
                return false;
    }
    return true;
}

// Dates count as changes: setting both of a file's times reports an attribute change, setting
// only its modification time (touch -m) reports a modification.
constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                       IN_MOVE_SELF | IN_ONLYDIR;

// The events by which a file the share writes shows: block writes into images, and uploads.
constexpr std::uint32_t fileWriteEvents =
    IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
// The only files the share removes or moves away are the part files of its uploads, in which
// the pieces collect until the document is complete: their going is judged like a write. Any
// other file that goes is a change at once, even one the share has just written.
constexpr std::uint32_t partGoneEvents = IN_DELETE | IN_MOVED_FROM;

bool isPartFile(std::string_view name) {
    return name.ends_with(".part");
}

} // namespace

FolderWatcher::Watches::Watches(Watches&& other) noexcept
    : fd(std::exchange(other.fd, -1)), folders(std::move(other.folders)) {}

FolderWatcher::Watches::~Watches() {
    if (fd >= 0)
        ::close(fd);
}

bool FolderWatcher::Watches::add(const std::filesystem::path& folder) {
    const int wd = ::inotify_add_watch(fd, folder.c_str(), folderEvents);
    if (wd < 0)
        return false;
    folders[wd] = folder;
    return true;
}

void FolderWatcher::Watches::addTree(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> pending{folder};
    while (!pending.empty()) {
        const auto current = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(current.c_str());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (!entered(name))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type != DT_DIR)
                continue;
            const auto child = current / std::string(name);
            if (add(child))
                pending.push_back(child);
        }
        ::closedir(dir);
    }
}

std::optional<FolderWatcher::Watches> FolderWatcher::arm(const std::filesystem::path& root) {
    Watches watches;
    watches.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watches.fd < 0 || !watches.add(root))
        return std::nullopt;
    watches.addTree(root);
    return watches;
}

std::unique_ptr<FolderWatcher> FolderWatcher::make(Watches watches, ModelClock clock,
                                                   OwnWrite ownWrite,
                                                   std::function<void()> onChange,
                                                   Reported reported) {
    return std::unique_ptr<FolderWatcher>(
        new FolderWatcher(std::move(watches), std::move(clock), std::move(ownWrite),
                          std::move(onChange), std::move(reported)));
}

std::unique_ptr<FolderWatcher> FolderWatcher::make(const std::filesystem::path& root,
                                                   ModelClock clock, OwnWrite ownWrite,
                                                   std::function<void()> onChange) {
    auto watches = arm(root);
    if (!watches)
        return nullptr;
    return make(std::move(*watches), std::move(clock), std::move(ownWrite), std::move(onChange),
                nullptr);
}

FolderWatcher::FolderWatcher(Watches watches, ModelClock clock, OwnWrite ownWrite,
                             std::function<void()> onChange, Reported reported)
    : watches_(std::move(watches)), clock_(clock), ownWrite_(std::move(ownWrite)),
      reported_(std::move(reported)), gate_(std::move(clock), latency, std::move(onChange)),
      notifier_(std::make_unique<QSocketNotifier>(watches_.fd, QSocketNotifier::Read)),
      self_(std::make_shared<FolderWatcher*>(this)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

FolderWatcher::~FolderWatcher() {
    notifier_.reset();
}

FolderWatcher::Watches FolderWatcher::retire(std::unique_ptr<FolderWatcher> watcher) {
    watcher->notifier_.reset();
    return std::move(watcher->watches_);
}

void FolderWatcher::readEvents() {
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    for (;;) {
        const auto length = ::read(watches_.fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changed = true;
                continue;
            }
            const auto folder = watches_.folders.find(event->wd);
            if (event->mask & IN_IGNORED) {
                if (folder != watches_.folders.end())
                    watches_.folders.erase(folder);
                continue;
            }
            if (folder == watches_.folders.end())
                continue;
            if (event->len == 0) {
                // The folder itself went or moved; a folder's own dates change nothing.
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                    changed = true;
                continue;
            }
            const std::string_view name(event->name, std::strlen(event->name));
            if (!entered(name))
                continue;
            const auto path = folder->second / std::string(name);
            if (event->mask & IN_ISDIR) {
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    if (watches_.add(path))
                        watches_.addTree(path);
                }
                // The share makes the "files" folder for its first upload.
                if ((event->mask & IN_CREATE) && ownWrite_) {
                    held_[path.string()] = clock_.now();
                    continue;
                }
                // A folder's own dates and mode change nothing of the library.
                if (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
                    changed = true;
                continue;
            }
            if ((event->mask & (fileWriteEvents | (isPartFile(name) ? partGoneEvents : 0))) &&
                ownWrite_) {
                held_[path.string()] = clock_.now();
                continue;
            }
            changed = true;
        }
    }
    if (changed)
        gate_.note();
    if (!held_.empty() && !judging_)
        askJudgement();
}

void FolderWatcher::askJudgement() {
    judging_ = true;
    asked_ = std::exchange(held_, {});
    auto judge = [weak = std::weak_ptr<FolderWatcher*>(self_)] {
        if (auto self = weak.lock())
            (*self)->judgeHeld();
    };
    if (reported_)
        reported_(std::move(judge));
    else
        clock_.after(settle, std::move(judge));
}

// The share reports a write after making it, from its own thread; by now that report has been
// copied on the main thread, so a file the share did not write is someone else's change. What
// changed while the report was on its way waits for the next one.
void FolderWatcher::judgeHeld() {
    judging_ = false;
    bool changed = false;
    for (const auto& [path, seen] : asked_)
        changed = changed || !ownWrite_(path, seen);
    asked_.clear();
    if (changed)
        gate_.note();
    if (!held_.empty() && !judging_)
        askJudgement();
}

} // namespace vusk

#include "model/ShareModel.h"

#include <utility>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include "server/LanIP.h"

#include "model/FolderPanel.h"
#include "model/FolderWatcher.h"

namespace vusk {

namespace {

constexpr auto copiedPulseTime = std::chrono::milliseconds(1200);
constexpr auto tickInterval = std::chrono::seconds(1);
constexpr auto activityWindow = std::chrono::seconds(3);
// How long before the folder watcher sees a change to a file the share's write of it counts as
// that change.
constexpr auto ownWriteMemory = std::chrono::seconds(1);

} // namespace

std::string ShareModel::shareNameFor(const std::string& hostName) {
    return "Vusk Images on " + (hostName.empty() ? std::string("Mac") : hostName);
}

std::string ShareModel::shareName() const {
    return shareNameFor(hostName_());
}

std::string ShareModel::shareURL() const {
    // While a server is held or being made, the address is the one it listens on, whatever
    // the port setting became meanwhile.
    const bool started = server_ || startingSerial_ != 0;
    return "http://" + LanIP::primary() + ":" + std::to_string(started ? listenPort_ : port_) + "/";
}

void ShareModel::refreshAddress() {
    share_.setShownURL(shareURL());
}

void ShareModel::appendLog(const std::string& text) {
    share_.appendLine(timeOfDay(clock_.now()) + "  " + text);
}

void ShareModel::copyURL() {
    const std::string url = shareURL();
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromStdString(url));
    share_.setShownURL(url);
    share_.setCopiedPulse(true);
    clock_.after(copiedPulseTime, [guard = QPointer<ShareModel>(this)] {
        if (guard)
            guard->share_.setCopiedPulse(false);
    });
}

void ShareModel::chooseFolder() {
    const auto picked = pickFolder_ ? pickFolder_() : pickLibraryFolder();
    if (!picked || picked->empty())
        return;
    useFolder(*picked);
}

void ShareModel::useFolder(const std::string& path) {
    // Each step publishes; with a large library shown, every redraw of the window costs, so the
    // window redraws once, for the state after the last step.
    publishOnce([&] {
        // A share whose server is still being made counts as on: it would serve the old folder.
        const bool wasSharing = share_.sharing() || startingSerial_ != 0;
        // The running server stops on the thread that makes servers, before the next one is
        // made there, and the mirror of the new library is opened on a worker: the window waits
        // for neither.
        if (wasSharing)
            endShare(false);
        setFolderPath(path);
        table_.setSelectedFolder(std::nullopt);
        loadHub();
        rescan();
        attachLocalOffMain();
        if (wasSharing)
            startSharing(true);
    });
}

void ShareModel::start() {
    startSharing(false);
}

void ShareModel::startSharing(bool scanAsked) {
    const auto folder = folderURL();
    if (!folder)
        return;
    stop();
    const auto serial = ++serverSerial_;
    startingSerial_ = serial;
    listenPort_ = port_;
    // From here until the new server is held, no other server's status counts: a stopped
    // server's last report must not overwrite what the new one shows.
    acceptedStatus_ = 0;
    share_.setRunning(share_.sharing(), true);
    refreshAddress();

    // Servers are made off the main thread: the making scans the whole library.
    work_->run(
        ModelWork::Lane::servers,
        [guard = QPointer<ShareModel>(this), serial, folder = *folder, writable = writable_,
         advertise = advertise_, name = shareName(), hub = tree_.hubOverride(), port = port_,
         slot = statusSlot_, scanAsked, before = beforeWatch_, work = work_.get()] {
            auto made = std::make_shared<ShareServer>(folder, writable, advertise, name, hub);
            // Listing the library's folders for the watcher takes a while in a large library: it
            // is done here, and the main thread only takes the watches over. What changes from
            // here on waits in the watches' descriptor.
            if (before)
                before(folder.string());
            auto watches =
                std::make_shared<std::optional<FolderWatcher::Watches>>(FolderWatcher::arm(folder));
            const auto armedAt = work->stamp();
            // Only the latest report waits: one hop at a time carries whatever is latest when it
            // runs, however many requests were answered meanwhile.
            made->onStatus = [guard, serial, slot](const ShareServer::Status& status) {
                if (slot->put(serial, status))
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [guard] {
                            if (guard)
                                guard->statusHop();
                        },
                        Qt::QueuedConnection);
            };
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, serial, made, hub, port, folder, watches, armedAt, scanAsked]() mutable {
                    if (guard)
                        guard->serverMade(serial, std::move(made), hub, port,
                                          Armed{folder, std::move(*watches), armedAt}, scanAsked);
                },
                Qt::QueuedConnection);
        });
}

void ShareModel::serverMade(std::uint64_t serial, std::shared_ptr<ShareServer> made,
                            const std::optional<HubConfig>& hub, std::uint16_t port, Armed armed,
                            bool scanAsked) {
    if (serial != startingSerial_) {
        // Stopped or started again meanwhile: this server never listens, and ends away from
        // the window.
        closeAside(std::move(made), std::move(armed.watches));
        return;
    }
    startingSerial_ = 0;
    if (tree_.hubOverride() != hub)
        made->setHub(tree_.hubOverride()); // the categories changed while the server was being made
    try {
        made->start(port);
        server_ = std::move(made);
        acceptedStatus_ = serial;
        server_->setLocal(mirror_->local());
        if (const auto folder = folderURL()) {
            if (armed.folder != *folder) {
                closeAside(nullptr, std::exchange(armed.watches, std::nullopt));
                // The watches are armed here, now.
                armed.at = work_->stamp();
            }
            watchFolder(*folder, std::move(armed.watches));
        }
        startTick();
        if (serverStarted_)
            serverStarted_(*server_);
    } catch (const std::exception& error) {
        share_.setRunning(share_.sharing(), false);
        share_.setError(error.what());
    }
    // The server scanned the library as it was made. The rescan brings the model's lists up to
    // date (nothing watched the folder before) and hands the folder to the new server once
    // more, for what changed before its watches were armed. A library switch has asked for its
    // rescan already, and it serves only when its walk began after the watches were armed: a
    // file added between its walk and the arming would be missed by the lists and by the
    // watcher alike. One still under way is judged as it ends; one already in whose walk came
    // late enough leaves only the handing over to do here.
    if (!scanAsked) {
        rescan();
        return;
    }
    if (!server_)
        return;
    if (scanning())
        walkAfter_ = armed.at;
    else if (listedWalk_ < armed.at)
        rescan();
    else
        server_->refresh(folderURL(), writable_);
}

void ShareModel::stop() {
    endShare(true);
}

void ShareModel::endShare(bool closeNow) {
    startingSerial_ = 0;
    walkAfter_ = 0;
    if (server_ && closeNow)
        server_->stop();
    mirror_->takeLog();
    closeAside(std::move(server_),
               watcher_ ? std::optional(FolderWatcher::retire(std::move(watcher_))) : std::nullopt,
               !closeNow);
    tick_ = 0;
    share_.setRunning(false, false);
    share_.setActivity({}, {}, clock_.now());
    shareChanges_.clear();
    reportWaits_.clear();
    refreshAddress();
}

void ShareModel::statusHop() {
    // The server reports at most once a frame, and the slot holds only each server's latest
    // report: whatever came since the last hop is copied now, at once.
    for (auto& [serial, status] : statusSlot_->take())
        copyStatus(serial, std::move(status));
}

void ShareModel::copyStatus(std::uint64_t serial, ShareServer::Status status) {
    if (serial != acceptedStatus_)
        return;
    // The start is over once the listener is up or has failed. A stopped server's report may
    // have left before its stop: it says running, but nothing listens any more.
    const bool wasSharing = share_.sharing();
    share_.setRunning(status.running && server_ != nullptr,
                      share_.starting() && !status.running && !status.lastError);
    share_.setCounters(status.requests, status.bytesServed, status.files);
    share_.setLog(std::move(status.recentLines));
    share_.setError(std::move(status.lastError));
    // A stopped server's last report keeps its log and counters shown, but not its read and
    // write times: no tick runs after Stop to put out the lights they would turn on.
    if (server_)
        share_.setActivity(std::move(status.lastRead), std::move(status.lastWrite), clock_.now());
    else
        share_.setActivity({}, {}, clock_.now());
    shareChanges_ = server_ ? std::move(status.ownChanges) : std::map<std::string, Date>{};
    // The watcher's judgements that waited for this report, once it is copied; one may rescan.
    std::vector<std::function<void()>> answered;
    std::erase_if(reportWaits_, [&](auto& wait) {
        if (wait.first > status.reported)
            return false;
        answered.push_back(std::move(wait.second));
        return true;
    });
    for (auto& judge : answered)
        judge();
    if (share_.sharing() != wasSharing)
        refreshAddress();
}

void ShareModel::closeAside(std::shared_ptr<ShareServer> server,
                            std::optional<FolderWatcher::Watches> watches, bool stopFirst) {
    if (!server && !watches)
        return;
    // A stopped server's end waits for a library scan of its own to reach its next step and
    // frees that library, and closing an inotify descriptor with a watch on every folder of a
    // large library takes the kernel tens of milliseconds: work for the thread that makes
    // servers, not for the window.
    work_->run(ModelWork::Lane::servers,
               [server = std::move(server), stopFirst,
                watches = std::make_shared<std::optional<FolderWatcher::Watches>>(
                    std::move(watches))]() mutable {
                   if (server && stopFirst)
                       server->stop();
                   server.reset();
                   watches->reset();
               });
}

void ShareModel::watchFolder(const std::filesystem::path& folder,
                             std::optional<FolderWatcher::Watches> watches) {
    if (watcher_)
        closeAside(nullptr, FolderWatcher::retire(std::move(watcher_)));
    auto armed = watches ? std::move(watches) : FolderWatcher::arm(folder);
    if (!armed)
        return;
    watcher_ = FolderWatcher::make(
        std::move(*armed), clock_,
        [this, folder](const std::string& path, Date seen) {
            // The share reports each file it writes (block writes into images, uploads into
            // "files" with their part files) under its path below the library folder; those
            // change no list. Any other program's change to the same file is rescanned.
            const auto key =
                std::filesystem::path(path).lexically_relative(folder).generic_string();
            const auto recent = [&](const std::map<std::string, Date>& changes) {
                const auto changed = changes.find(key);
                return changed != changes.end() && seen - changed->second < ownWriteMemory;
            };
            return recent(share_.lastWrite()) || recent(shareChanges_);
        },
        [this] { rescan(); },
        [this](std::function<void()> judge) {
            // The share's report of what it did before the change was seen, however long the
            // share or this thread take on a busy machine.
            if (!server_) {
                judge();
                return;
            }
            reportWaits_.emplace_back(server_->askReport(), std::move(judge));
        });
}

void ShareModel::startTick() {
    const auto serial = ++tickSerial_;
    tick_ = serial;
    clock_.after(tickInterval, [guard = QPointer<ShareModel>(this), serial] {
        if (guard)
            guard->tickFired(serial);
    });
}

void ShareModel::tickFired(std::uint64_t serial) {
    if (tick_ != serial)
        return;
    // Without the system's word on address changes, the address is looked at each second.
    if (!addressWatch_)
        refreshAddress();
    const auto cutoff = clock_.now() - activityWindow;
    bool recent = false;
    for (const auto* times : {&share_.lastRead(), &share_.lastWrite()})
        for (const auto& [key, when] : *times)
            recent = recent || when > cutoff;
    if (recent)
        share_.setNow(clock_.now());
    clock_.after(tickInterval, [guard = QPointer<ShareModel>(this), serial] {
        if (guard)
            guard->tickFired(serial);
    });
}

} // namespace vusk

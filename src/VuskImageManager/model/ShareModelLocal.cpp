#include "model/ShareModel.h"

#include "model/Reveal.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>

#include <algorithm>

namespace vusk {

namespace {

constexpr auto debounceDelay = std::chrono::milliseconds(250);
constexpr auto pollDelay = std::chrono::milliseconds(500);
constexpr auto watchInterval = std::chrono::seconds(5);

const std::string downloadLabel = "Download (about 2 GB)";
const std::string allLabel = "All titles";

std::string localDirKey(const std::string& folderPath) {
    return "zum.localdir." + folderPath;
}

std::int64_t unixSeconds(Date when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The mirror's timed checks read its folder and may start a job; they stay off the main thread.
QThreadPool& utilityQueue() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool(QCoreApplication::instance());
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

// Deleting the mirror's files (about 2 GB) takes long; one at a time, off the main thread.
QThreadPool& removalQueue() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool(QCoreApplication::instance());
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

int statusRank(const std::string& status) {
    if (status == "newer")
        return 0;
    if (status == "yours")
        return 1;
    if (status == "added")
        return 2;
    return 3;
}

// A path with the home folder written as "~".
std::string tildePath(const std::filesystem::path& path) {
    const std::string text = path.string();
    const std::string home = QDir::homePath().toStdString();
    if (!home.empty() && home != "/" &&
        (text == home || (text.size() > home.size() && text.compare(0, home.size(), home) == 0 &&
                          text[home.size()] == '/')))
        return "~" + text.substr(home.size());
    return text;
}

// A modal critical alert with Cancel first and as the default; true when the destructive
// button was chosen.
bool confirmCritical(const std::string& message, const std::string& informative,
                     const std::string& destructive) {
    QMessageBox box(QMessageBox::Critical, QString(), qs(message), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setInformativeText(qs(informative));
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* go = box.addButton(qs(destructive), QMessageBox::DestructiveRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == go;
}

std::optional<std::string> askForFolder(const std::string& prompt, const std::string& message) {
    QFileDialog dialog(QApplication::activeWindow(), qs(message));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, qs(prompt));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

} // namespace

void ShareModel::setLocalHooks(LocalHooks hooks) {
    localHooks_ = std::move(hooks);
}

const std::string& ShareModel::localSiteHost() {
    static const std::string host = LocalCatalog::host(LocalCatalog::catalogURL());
    return host;
}

void ShareModel::setLocal(std::shared_ptr<LocalCatalog> mirror) {
    local_ = std::move(mirror);
}

std::optional<std::filesystem::path> ShareModel::localDir() const {
    const auto folder = folderURL();
    if (!folder)
        return std::nullopt;
    const auto stored = settings_.value(localDirKey(folderPath_));
    if (stored && stored->is_string() && !stored->get<std::string>().empty())
        return std::filesystem::path(stored->get<std::string>());
    return LocalCatalog::defaultDir(*folder);
}

void ShareModel::attachLocal() {
    if (local_) {
        local_->setOnChange(nullptr);
        local_->setOnLog(nullptr);
    }
    const auto dir = localDir();
    if (!dir) {
        local_.reset();
        localSel_.reset();
        refreshLocal();
        return;
    }
    local_ = std::make_shared<LocalCatalog>(*dir, localHooks_.catalogURL);
    local_->setOnChange([guard = QPointer<ShareModel>(this)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard] {
                if (guard)
                    guard->localChanged();
            },
            Qt::QueuedConnection);
    });
    localStartWatch();
    localTakeLog();
    if (server_)
        server_->setLocal(local_);
    refreshLocal();
}

void ShareModel::localTakeLog() {
    if (!local_)
        return;
    local_->setOnLog([guard = QPointer<ShareModel>(this)](const std::string& line) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, line] {
                if (guard)
                    guard->appendLog(line);
            },
            Qt::QueuedConnection);
    });
}

void ShareModel::refreshLocal() {
    if (!local_) {
        localCounts_ = {};
        localEnabled_ = false;
        localBusy_ = false;
        localJobLine_.clear();
        localSynced_ = 0;
        ++localRev_;
        publish();
        return;
    }
    const LocalCatalog::Counts counts = local_->counts();
    // A removal holds the mirror busy from before its worker starts until its result is in.
    const bool busy = local_->busy() || localRemoving_;
    std::string line = local_->jobLine();
    if (const auto job = local_->currentJob(); job && job->what == "remove")
        line = "remove: deleting " + std::to_string(localRemovingImages_) + " image files...";
    else if (localRemoving_ && line.empty())
        line = "remove: starting...";

    bool changedAny = false;
    if (counts != localCounts_ || local_->enabled() != localEnabled_ ||
        local_->synced() != localSynced_) {
        localCounts_ = counts;
        localEnabled_ = local_->enabled();
        localSynced_ = local_->synced();
        ++localRev_;
        changedAny = true;
    }
    if (busy != localBusy_) {
        localBusy_ = busy;
        ++localRev_;
        changedAny = true;
    }
    if (line != localJobLine_) {
        localJobLine_ = std::move(line);
        changedAny = true;
    }
    if (localBusy_ && !localPollScheduled_) {
        // One chain of polls follows a running job, however many refreshes run meanwhile.
        localPollScheduled_ = true;
        clock_.after(pollDelay, [guard = QPointer<ShareModel>(this)] {
            if (guard)
                guard->localPoll();
        });
    }
    if (changedAny)
        publish();
}

void ShareModel::localPoll() {
    localPollScheduled_ = false;
    // A pending refresh reads the job itself and goes on with the chain.
    if (localBusy_ && !localRefreshPending_)
        refreshLocal();
}

void ShareModel::localChanged() {
    if (localRefreshPending_)
        return;
    localRefreshPending_ = true;
    clock_.after(debounceDelay, [guard = QPointer<ShareModel>(this)] {
        if (!guard)
            return;
        guard->localRefreshPending_ = false;
        guard->refreshLocal();
    });
}

void ShareModel::localStartWatch() {
    const auto serial = ++localWatchSerial_;
    localWatch_ = serial;
    clock_.after(watchInterval, [guard = QPointer<ShareModel>(this), serial] {
        if (guard)
            guard->localWatchFired(serial);
    });
}

void ShareModel::localWatchFired(std::uint64_t serial) {
    if (localWatch_ != serial)
        return;
    if (local_ && !local_->busy() && !localRemoving_) {
        utilityQueue().start([mirror = local_, now = unixSeconds(clock_.now())] {
            mirror->markWritten(true);
            mirror->autoSync(false, now);
        });
    }
    clock_.after(watchInterval, [guard = QPointer<ShareModel>(this), serial] {
        if (guard)
            guard->localWatchFired(serial);
    });
}

const std::vector<ShareModel::LocalSideRow>& ShareModel::localSideRows() const {
    // The caches are the model's memo of derived rows, not published state: filling them in a
    // read changes nothing a view sees.
    auto& cache = const_cast<ShareModel*>(this)->localSideCache_;
    if (cache && cache->first == localRev_)
        return cache->second;
    using Kind = LocalSel::Kind;
    std::vector<LocalSideRow> rows;
    if (!local_ || !localEnabled_) {
        rows.push_back({LocalSel::of(Kind::all), downloadLabel, std::nullopt, " "});
    } else {
        const auto titles = local_->listed();
        const auto& c = localCounts_;
        rows.push_back({LocalSel::of(Kind::all), allLabel, c.titles, " "});
        rows.push_back({LocalSel::of(Kind::images), "Disk images", c.images, " "});
        rows.push_back({LocalSel::of(Kind::yours), "Yours (Local)", c.yours, "*"});
        if (c.added > 0)
            rows.push_back({LocalSel::of(Kind::added), "Added (Local)", c.added, "+"});
        rows.push_back({LocalSel::of(Kind::newer), "Newer on a2vusk", c.newer, "!"});
        std::map<std::string, std::int64_t> perCat;
        std::int64_t featured = 0;
        std::int64_t gs = 0;
        std::int64_t eight = 0;
        for (const auto& t : titles) {
            ++perCat[t.cat];
            if (t.featured)
                ++featured;
            const bool onGS = t.host.empty() || t.host == "gs";
            if (onGS || t.gsalso)
                ++gs;
            if (!onGS)
                ++eight;
        }
        for (const auto& cat : LocalCatalog::cats()) {
            const std::int64_t n = cat.k == "F" ? featured : perCat[cat.k];
            if (n > 0)
                rows.push_back({LocalSel::cat(cat.k), cat.name, n, " "});
        }
        rows.push_back({LocalSel::host("gs"), "GS titles", gs, " "});
        rows.push_back({LocalSel::host("8"), "8-bit titles", eight, " "});
    }
    cache.emplace(localRev_, std::move(rows));
    return cache->second;
}

std::string ShareModel::localLabel(const LocalSel& sel) const {
    for (const auto& row : localSideRows())
        if (row.sel == sel)
            return row.label;
    return allLabel;
}

std::string ShareModel::localSelKey(const LocalSel& sel) {
    return std::to_string(static_cast<int>(sel.kind)) + ":" + sel.value;
}

const std::vector<ShareModel::LocalRow>& ShareModel::localRows() const {
    static const std::vector<LocalRow> none;
    if (!local_ || !localEnabled_ || !localSel_)
        return none;
    auto& cache = const_cast<ShareModel*>(this)->localRowsCache_;
    const std::string key = std::to_string(localRev_) + "|" + localSelKey(*localSel_) + "|" +
                            (localSortStatus_ ? "true" : "false");
    if (cache && cache->first == key)
        return cache->second;

    using Kind = LocalSel::Kind;
    std::vector<LocalRow> rows;
    const auto titleRows = [&](const std::vector<LocalTitle>& titles) {
        rows.reserve(titles.size());
        for (const auto& t : titles)
            rows.push_back({static_cast<std::int64_t>(rows.size()), t.name, t.file, t.boot,
                            t.blocks, t.bytes, local_->status(t.file)});
    };
    switch (localSel_->kind) {
    case Kind::cat:
        titleRows(local_->filter("", localSel_->value, ""));
        break;
    case Kind::host:
        titleRows(local_->filter("", "", localSel_->value));
        break;
    case Kind::all:
        titleRows(local_->listed());
        break;
    case Kind::images:
    case Kind::yours:
    case Kind::newer: {
        const auto images = local_->imageRows(localSel_->kind == Kind::images  ? "images"
                                              : localSel_->kind == Kind::yours ? "yours"
                                                                               : "newer");
        rows.reserve(images.size());
        for (const auto& image : images)
            rows.push_back({static_cast<std::int64_t>(rows.size()), image.file, image.file, false,
                            std::nullopt, image.bytes, local_->status(image.file)});
        break;
    }
    case Kind::added:
        for (const auto& t : local_->addedList())
            rows.push_back({static_cast<std::int64_t>(rows.size()), t.file, t.file, t.boot,
                            std::nullopt, t.bytes, "added"});
        break;
    }
    if (localSortStatus_)
        std::stable_sort(rows.begin(), rows.end(), [](const LocalRow& a, const LocalRow& b) {
            return statusRank(a.status) < statusRank(b.status);
        });
    cache.emplace(key, std::move(rows));
    return cache->second;
}

void ShareModel::localRemoveAsk() {
    if (!local_ || local_->busy() || localRemoving_ || !localEnabled_)
        return;
    const std::int64_t images = localCounts_.images;
    const std::string name(LocalCatalog::name);
    if (!confirmCritical("Remove " + name + " from this Mac?", local_->removeWarning("this Mac"),
                         "Remove"))
        return;
    if (!local_)
        return;
    if (!confirmCritical("Are you sure?",
                         "All " + std::to_string(images) + " image files in " +
                             tildePath(local_->dir()) + " will be deleted. This cannot be undone." +
                             local_->addedNote(),
                         "Delete Local Catalog"))
        return;
    if (!local_ || local_->busy() || localRemoving_)
        return;
    // The deletion runs on its own thread under the mirror's lock; the panel follows it as a job
    // and the result is published here once it is in.
    localRemoving_ = true;
    localRemovingImages_ = images;
    refreshLocal();
    removalQueue().start([guard = QPointer<ShareModel>(this), mirror = local_] {
        const auto removed = mirror->remove();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, mirror, removed] {
                if (guard)
                    guard->localRemoveDone(mirror, removed);
            },
            Qt::QueuedConnection);
    });
}

void ShareModel::localRemoveDone(const std::shared_ptr<LocalCatalog>& mirror,
                                 std::optional<std::int64_t> removed) {
    localRemoving_ = false;
    if (removed && mirror == local_) {
        localPicked_.reset();
        localSel_ = LocalSel::of(LocalSel::Kind::all);
    }
    refreshLocal();
    publish();
}

void ShareModel::localShowInFinder(const std::optional<std::string>& file) {
    if (!local_)
        return;
    std::filesystem::path target;
    if (file) {
        target = local_->disksDir() / *file;
    } else {
        std::error_code ec;
        target = std::filesystem::exists(local_->dir(), ec) ? local_->dir()
                                                            : local_->dir().parent_path();
    }
    if (localHooks_.reveal)
        localHooks_.reveal(target);
    else
        Reveal::item(target);
}

void ShareModel::chooseLocalDir() {
    const std::string prompt = "Keep It Here";
    const std::string message = "Folder for " + std::string(LocalCatalog::name) + ": the whole " +
                                localSiteHost() + " disk catalog, about 2 GB.";
    const auto picked =
        localHooks_.pickDir ? localHooks_.pickDir(prompt, message) : askForFolder(prompt, message);
    if (!picked || picked->empty())
        return;
    settings_.setValue(localDirKey(folderPath_), *picked);
    attachLocal();
}

// The table's column fitting comes with the table.
void ShareModel::autoLayoutColumns() {}

} // namespace vusk

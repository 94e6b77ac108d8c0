#include "model/ShareModel.h"

#include "model/FileManager.h"
#include "model/HomePath.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include <algorithm>
#include <array>
#include <utility>

namespace vusk {

namespace {

constexpr auto debounceDelay = std::chrono::milliseconds(250);
constexpr auto pollDelay = std::chrono::milliseconds(500);
constexpr auto watchInterval = std::chrono::seconds(5);

const std::string downloadLabel = "Download (about 2 GB)";
const std::string allLabel = "All titles";

std::int64_t unixSeconds(Date when) {
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Lists that go through this many titles or images or more are built off the main thread, and
// a refresh of a mirror that holds this many reads its counts there.
constexpr std::int64_t offMainItems = 5000;

// How many titles or images the list of a selection goes through.
std::int64_t listWork(const ShareModel::LocalSel& sel, const LocalCatalog::Counts& counts) {
    using Kind = ShareModel::LocalSel::Kind;
    switch (sel.kind) {
    case Kind::images:
    case Kind::yours:
    case Kind::newer:
        return counts.images;
    case Kind::added:
        return counts.added;
    case Kind::all:
    case Kind::cat:
    case Kind::host:
        break;
    }
    return counts.titles;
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
    return homeAbbreviated(path);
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

std::string ShareModel::rawValue(LocalJob job) {
    switch (job) {
    case LocalJob::download:
        return "download";
    case LocalJob::sync:
        return "sync";
    case LocalJob::reset:
        break;
    }
    return "reset";
}

bool ShareModel::localStart(LocalJob job, const LocalCatalog::Reset& reset) {
    const bool started = local_ && local_->start(rawValue(job), reset, true);
    refreshLocal();
    return started;
}

void ShareModel::ask(const Alert& alert, std::function<void(bool proceed)> answered) {
    if (confirm_)
        confirm_(alert, std::move(answered));
    else if (answered)
        answered(false);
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
    if (const auto stored = settings_.localDir(folderPath_))
        return std::filesystem::path(*stored);
    return LocalCatalog::defaultDir(*folder);
}

// What one refresh reads of the mirror; on a worker thread while a job runs, together with
// the rows the window shows then, so that the main thread waits for no lock and reads nothing.
struct ShareModel::LocalRead {
    LocalCatalog::Counts counts;
    bool enabled = false;
    std::int64_t synced = 0;
    bool busy = false;
    std::string line;
    bool removing = false;
    std::optional<LocalSel> sel;
    bool sortStatus = false;
    std::optional<std::vector<LocalRow>> rows;
    std::optional<LocalCatCounts> catCounts;
};

void ShareModel::attachLocal() {
    // A mirror being opened on a worker meanwhile is not the one asked for last.
    ++localAttachSerial_;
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
    adoptLocal(std::make_shared<LocalCatalog>(*dir, localHooks_.catalogURL));
    refreshLocal();
}

void ShareModel::attachLocalOffMain() {
    const auto serial = ++localAttachSerial_;
    auto old = std::exchange(local_, nullptr);
    if (old) {
        old->setOnChange(nullptr);
        old->setOnLog(nullptr);
    }
    // Until the new mirror is in, none is shown: nothing of the earlier library's stays.
    if (server_)
        server_->setLocal(nullptr);
    const auto dir = localDir();
    if (!dir)
        localSel_.reset();
    refreshLocal();
    if (!dir && !old)
        return;
    // Opening a mirror reads its catalog, its record and its journal, and closing one waits for
    // its jobs: both on the worker, the old one's end first.
    work_->run(ModelWork::Lane::attach,
               [guard = QPointer<ShareModel>(this), serial, dir, url = localHooks_.catalogURL,
                old = std::move(old), removing = localRemoving_,
                images = localRemovingImages_]() mutable {
                   old.reset();
                   if (!dir)
                       return;
                   auto mirror = std::make_shared<LocalCatalog>(*dir, url);
                   auto read = std::make_shared<LocalRead>(readLocal(*mirror, removing, images));
                   QMetaObject::invokeMethod(
                       QCoreApplication::instance(),
                       [guard, serial, mirror = std::move(mirror), read = std::move(read)] {
                           if (guard)
                               guard->localAttached(serial, mirror, read);
                       },
                       Qt::QueuedConnection);
               });
}

void ShareModel::localAttached(std::uint64_t serial, std::shared_ptr<LocalCatalog> mirror,
                               std::shared_ptr<LocalRead> read) {
    if (serial != localAttachSerial_) {
        // Another library was chosen meanwhile: this mirror ends on the worker, unseen.
        work_->run(ModelWork::Lane::attach, [unused = std::move(mirror)]() mutable {
            unused.reset();
        });
        return;
    }
    adoptLocal(std::move(mirror));
    // A read a worker started before this one was of no mirror now held.
    ++localReadSerial_;
    applyLocal(std::move(*read));
    // The state of the mirror may have moved on since the worker read it.
    refreshLocalOffMain();
}

void ShareModel::adoptLocal(std::shared_ptr<LocalCatalog> mirror) {
    local_ = std::move(mirror);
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


ShareModel::LocalRead ShareModel::readLocal(const LocalCatalog& mirror, bool removing,
                                            std::int64_t removingImages) {
    LocalRead read;
    read.enabled = mirror.enabled();
    read.synced = mirror.synced();
    // A removal holds the mirror busy from before its worker starts until its result is in.
    read.busy = mirror.busy() || removing;
    read.removing = removing;
    read.line = mirror.jobLine();
    if (const auto job = mirror.currentJob(); job && job->what == "remove")
        read.line = "remove: deleting " + std::to_string(removingImages) + " image files...";
    else if (removing && read.line.empty())
        read.line = "remove: starting...";
    return read;
}

void ShareModel::refreshLocal() {
    // A read that a worker started before this one is older than what is published here.
    ++localReadSerial_;
    if (!local_) {
        localCounts_ = {};
        localEnabled_ = false;
        localBusy_ = false;
        localJobLine_.clear();
        localSynced_ = 0;
        ++localRev_;
        // attachLocal() drops the panel's choice along with a mirror gone.
        publish(Aspect::mirror | Aspect::panel);
        return;
    }
    LocalRead read = readLocal(*local_, localRemoving_, localRemovingImages_);
    // The counts of a large mirror take passes over all its titles and images: they are read
    // on a worker thread with the rest, published when done.
    if (localEnabled_ && std::max(localCounts_.titles, localCounts_.images) >= offMainItems) {
        read.counts = localCounts_;
        applyLocal(std::move(read));
        refreshLocalOffMain();
        return;
    }
    read.counts = local_->counts();
    applyLocal(std::move(read));
}

void ShareModel::refreshLocalOffMain() {
    if (!local_) {
        refreshLocal();
        return;
    }
    if (localReading_) {
        localReadAgain_ = true;
        return;
    }
    localReading_ = true;
    work_->run(ModelWork::Lane::mirror,
               [guard = QPointer<ShareModel>(this), mirror = local_, removing = localRemoving_,
                images = localRemovingImages_, sel = localSel_, sort = localSortStatus_,
                serial = localReadSerial_] {
                   LocalRead read = readLocal(*mirror, removing, images);
                   read.counts = mirror->counts();
                   if (read.enabled) {
                       read.catCounts = countCats(*mirror);
                       if (sel) {
                           read.sel = sel;
                           read.sortStatus = sort;
                           read.rows = buildRows(*mirror, *sel, sort);
                       }
                   }
                   QMetaObject::invokeMethod(
                       QCoreApplication::instance(),
                       [guard, mirror, serial, read = std::move(read)]() mutable {
                           if (!guard)
                               return;
                           guard->localReading_ = false;
                           // A mirror attached meanwhile is read afresh; a refresh that ran here
                           // meanwhile read the mirror later and is not overwritten.
                           if (mirror == guard->local_ && serial == guard->localReadSerial_)
                               guard->applyLocal(std::move(read));
                           if (guard->localReadAgain_) {
                               guard->localReadAgain_ = false;
                               guard->refreshLocalOffMain();
                           }
                       },
                       Qt::QueuedConnection);
               });
}

void ShareModel::applyLocal(LocalRead read) {
    bool changedAny = false;
    if (read.counts != localCounts_ || read.enabled != localEnabled_ ||
        read.synced != localSynced_) {
        localCounts_ = read.counts;
        localEnabled_ = read.enabled;
        localSynced_ = read.synced;
        ++localRev_;
        changedAny = true;
    }
    if (read.busy != localBusy_) {
        localBusy_ = read.busy;
        ++localRev_;
        changedAny = true;
    }
    if (read.line != localJobLine_) {
        localJobLine_ = std::move(read.line);
        changedAny = true;
    }
    // Rows read with the state become the lists of its revision, when the window still shows
    // what they were built for.
    if (read.catCounts) {
        localCatCounts_ = std::move(*read.catCounts);
        localCatCountsKey_ = localContentKey(std::nullopt);
    }
    if (read.rows && read.sel == localSel_ && read.sortStatus == localSortStatus_ &&
        localEnabled_) {
        localRowsCache_.emplace(std::to_string(localRev_) + "|" + localSelKey(*localSel_) + "|" +
                                    (localSortStatus_ ? "true" : "false"),
                                std::move(*read.rows));
        localRowsContent_ = localContentKey(localSel_);
        // The list a selection waited for.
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
        publish(Aspect::mirror);
}

void ShareModel::localPoll() {
    localPollScheduled_ = false;
    // A pending refresh reads the job itself and goes on with the chain.
    if (localBusy_ && !localRefreshPending_)
        refreshLocalOffMain();
}

void ShareModel::localChanged() {
    if (localRefreshPending_)
        return;
    localRefreshPending_ = true;
    clock_.after(debounceDelay, [guard = QPointer<ShareModel>(this)] {
        if (!guard)
            return;
        guard->localRefreshPending_ = false;
        guard->refreshLocalOffMain();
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
        // The timed checks read the mirror's folder and may start a job: off the main thread.
        work_->run(ModelWork::Lane::mirror, [mirror = local_, now = unixSeconds(clock_.now())] {
            mirror->markWritten(true);
            mirror->autoSync(false, now);
        });
    }
    clock_.after(watchInterval, [guard = QPointer<ShareModel>(this), serial] {
        if (guard)
            guard->localWatchFired(serial);
    });
}

std::string ShareModel::localContentKey(const std::optional<LocalSel>& sel) const {
    using Kind = LocalSel::Kind;
    const auto& c = localCounts_;
    // The mirror object itself too: another folder may hold a mirror of the same counts.
    std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(local_.get())) + "|" +
                      std::to_string(localEnabled_) + std::to_string(localBusy_) + "|" +
                      std::to_string(localSynced_) + "|" + std::to_string(c.titles) + "|" +
                      std::to_string(c.added) + "|" + std::to_string(c.yours) + "|" +
                      std::to_string(c.newer);
    if (sel) {
        key += "|" + localSelKey(*sel) + (localSortStatus_ ? "|true" : "|false");
        // Lists of image files grow with every file a download places.
        if (sel->kind == Kind::images || sel->kind == Kind::yours || sel->kind == Kind::newer)
            key += "|" + std::to_string(c.images) + "|" + std::to_string(c.bytes);
    }
    return key;
}

const std::vector<ShareModel::LocalSideRow>& ShareModel::localSideRows() const {
    // The caches are the model's memo of derived rows, not published state: filling them in a
    // read changes nothing a view sees.
    auto* self = const_cast<ShareModel*>(this);
    auto& cache = self->localSideCache_;
    if (cache && cache->first == localRev_)
        return cache->second;
    using Kind = LocalSel::Kind;
    std::vector<LocalSideRow> rows;
    if (!local_ || !localEnabled_) {
        rows.push_back({LocalSel::of(Kind::all), downloadLabel, std::nullopt, " "});
    } else {
        const auto& c = localCounts_;
        rows.push_back({LocalSel::of(Kind::all), allLabel, c.titles, " "});
        rows.push_back({LocalSel::of(Kind::images), "Disk images", c.images, " "});
        rows.push_back({LocalSel::of(Kind::yours), "Yours (Local)", c.yours, "*"});
        if (c.added > 0)
            rows.push_back({LocalSel::of(Kind::added), "Added (Local)", c.added, "+"});
        rows.push_back({LocalSel::of(Kind::newer), "Newer on a2vusk", c.newer, "!"});
        // Counting over every listed title is the costly part; a download changes the image
        // counts many times a second but not the titles.
        const std::string key = localContentKey(std::nullopt);
        if (key != localCatCountsKey_) {
            self->localCatCounts_ = countCats(*local_);
            self->localCatCountsKey_ = key;
        }
        for (const auto& [sel, labelled] : localCatCounts_)
            rows.push_back({sel, labelled.first, labelled.second, " "});
    }
    cache.emplace(localRev_, std::move(rows));
    return cache->second;
}

ShareModel::LocalCatCounts ShareModel::countCats(const LocalCatalog& mirror) {
    const auto listing = mirror.listing();
    std::map<std::string, std::int64_t> perCat;
    std::int64_t featured = 0;
    std::int64_t gs = 0;
    std::int64_t eight = 0;
    for (const auto& t : *listing->titles) {
        ++perCat[t.cat];
        if (t.featured)
            ++featured;
        const bool onGS = t.host.empty() || t.host == "gs";
        if (onGS || t.gsalso)
            ++gs;
        if (!onGS)
            ++eight;
    }
    LocalCatCounts counted;
    for (const auto& cat : LocalCatalog::cats()) {
        const std::int64_t n = cat.k == "F" ? featured : perCat[cat.k];
        if (n > 0)
            counted.push_back({LocalSel::cat(cat.k), {cat.name, n}});
    }
    counted.push_back({LocalSel::host("gs"), {"GS titles", gs}});
    counted.push_back({LocalSel::host("8"), {"8-bit titles", eight}});
    return counted;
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

std::vector<ShareModel::LocalRow> ShareModel::buildRows(const LocalCatalog& mirror,
                                                        const LocalSel& sel, bool sortStatus) {
    using Kind = LocalSel::Kind;
    std::vector<LocalRow> rows;
    // The titles and their statuses are the mirror's shared listing of this revision: read in
    // place, not copied.
    const auto listing = mirror.listing();
    const auto& titles = *listing->titles;
    const auto titleRow = [&](std::size_t i) {
        const auto& t = titles[i];
        rows.push_back({static_cast<std::int64_t>(rows.size()), t.name, t.file, t.boot, t.blocks,
                        t.bytes, listing->statuses[i]});
    };
    const auto titleRows = [&](const std::vector<std::size_t>& picked) {
        rows.reserve(picked.size());
        for (const auto i : picked)
            titleRow(i);
    };
    switch (sel.kind) {
    case Kind::cat:
        titleRows(listing->filtered("", sel.value, ""));
        break;
    case Kind::host:
        titleRows(listing->filtered("", "", sel.value));
        break;
    case Kind::all:
        rows.reserve(titles.size());
        for (std::size_t i = 0; i < titles.size(); ++i)
            titleRow(i);
        break;
    case Kind::images:
    case Kind::yours:
    case Kind::newer: {
        const auto images = mirror.imageRows(sel.kind == Kind::images  ? "images"
                                             : sel.kind == Kind::yours ? "yours"
                                                                       : "newer");
        rows.reserve(images.size());
        for (const auto& image : images)
            rows.push_back({static_cast<std::int64_t>(rows.size()), image.file, image.file, false,
                            std::nullopt, image.bytes, listing->status(image.file)});
        break;
    }
    case Kind::added:
        for (const auto& t : mirror.addedList())
            rows.push_back({static_cast<std::int64_t>(rows.size()), std::string(t.file()),
                            std::string(t.file()), t.boot, std::nullopt, t.bytes, "added"});
        break;
    }
    if (sortStatus) {
        // Four ranks: one counting pass places every row, equal ranks in their order.
        constexpr int ranks = 4;
        std::vector<int> rank(rows.size());
        std::array<std::size_t, ranks + 1> next{};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rank[i] = statusRank(rows[i].status);
            ++next[static_cast<std::size_t>(rank[i]) + 1];
        }
        for (std::size_t r = 1; r <= ranks; ++r)
            next[r] += next[r - 1];
        std::vector<LocalRow> sorted(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            sorted[next[static_cast<std::size_t>(rank[i])]++] = std::move(rows[i]);
        rows = std::move(sorted);
    }
    return rows;
}

const std::vector<ShareModel::LocalRow>& ShareModel::localRows() const {
    static const std::vector<LocalRow> none;
    if (!local_ || !localEnabled_ || !localSel_)
        return none;
    auto* self = const_cast<ShareModel*>(this);
    auto& cache = self->localRowsCache_;
    const std::string key = std::to_string(localRev_) + "|" + localSelKey(*localSel_) + "|" +
                            (localSortStatus_ ? "true" : "false");
    if (cache && cache->first == key)
        return cache->second;
    const std::string content = localContentKey(localSel_);
    if (cache && content == localRowsContent_) {
        cache->first = key;
        return cache->second;
    }
    if (listWork(*localSel_, localCounts_) >= offMainItems) {
        // Built with the next read of the mirror, which the refresh under way, if any, is
        // followed by.
        self->refreshLocalOffMain();
        return cache ? cache->second : none;
    }
    self->localRowsContent_ = content;

    auto rows = buildRows(*local_, *localSel_, localSortStatus_);
    cache.emplace(key, std::move(rows));
    return cache->second;
}

bool ShareModel::localRowsCurrent() const {
    if (!local_ || !localEnabled_ || !localSel_)
        return true;
    if (!localRowsCache_)
        return false;
    const std::string key = std::to_string(localRev_) + "|" + localSelKey(*localSel_) + "|" +
                            (localSortStatus_ ? "true" : "false");
    return localRowsCache_->first == key || localRowsContent_ == localContentKey(localSel_);
}

void ShareModel::localRemoveAsk() {
    if (!local_ || local_->busy() || localRemoving_ || !localEnabled_)
        return;
    const std::int64_t images = localCounts_.images;
    const std::string name(LocalCatalog::name);
    Alert first;
    first.message = "Remove " + name + " from this computer?";
    first.informative = local_->removeWarning("this computer");
    first.proceed = "Remove";
    // The answers may come while the window goes on: each step asks again whether the mirror
    // it asked about is still the one held.
    ask(first, [guard = QPointer<ShareModel>(this), mirror = local_, images](bool proceed) {
        if (!proceed || !guard || guard->local_ != mirror)
            return;
        Alert sure;
        sure.message = "Are you sure?";
        sure.informative = "All " + std::to_string(images) + " image files in " +
                           tildePath(mirror->dir()) + " will be deleted. This cannot be undone." +
                           mirror->addedNote();
        sure.proceed = "Delete Local Catalog";
        guard->ask(sure, [guard, mirror, images](bool deleteAll) {
            if (deleteAll && guard && guard->local_ == mirror)
                guard->localRemove(images);
        });
    });
}

void ShareModel::localRemove(std::int64_t images) {
    if (!local_ || local_->busy() || localRemoving_)
        return;
    // The deletion runs on its own thread under the mirror's lock; the panel follows it as a job
    // and the result is published here once it is in.
    localRemoving_ = true;
    localRemovingImages_ = images;
    refreshLocal();
    // Deleting the mirror's files (about 2 GB) takes long: off the main thread, one at a time.
    work_->run(ModelWork::Lane::removal, [guard = QPointer<ShareModel>(this), mirror = local_] {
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
    publish(Aspect::mirror | Aspect::panel);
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
        FileManager::reveal(target);
}

void ShareModel::chooseLocalDir() {
    const std::string prompt = "Keep It Here";
    const std::string message = "Folder for " + std::string(LocalCatalog::name) + ": the whole " +
                                localSiteHost() + " disk catalog, about 2 GB.";
    const auto picked =
        localHooks_.pickDir ? localHooks_.pickDir(prompt, message) : askForFolder(prompt, message);
    if (!picked || picked->empty())
        return;
    settings_.setLocalDir(folderPath_, *picked);
    attachLocal();
}

} // namespace vusk

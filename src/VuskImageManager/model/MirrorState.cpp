#include "model/MirrorState.h"

#include "model/FileManager.h"
#include "model/FolderPanel.h"
#include "model/HomePath.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include <algorithm>
#include <array>
#include <map>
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

// Runs work on the main thread unless the part is gone by then.
template <typename Work> void onMain(QPointer<MirrorState> guard, Work work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard = std::move(guard), work = std::move(work)]() mutable {
            if (guard)
                work(*guard);
        },
        Qt::QueuedConnection);
}

// Lists that go through this many titles or images or more are built off the main thread, and
// a refresh of a mirror that holds this many reads its counts there.
constexpr std::int64_t offMainItems = 5000;

// How many titles or images the list of a selection goes through.
std::int64_t listWork(const MirrorState::Sel& sel, const LocalCatalog::Counts& counts) {
    using Kind = MirrorState::Sel::Kind;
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

std::optional<std::string> askForFolder(const std::string& prompt, const std::string& message) {
    std::unique_ptr<QFileDialog> dialog(makeFolderDialog(qs(prompt), qs(message),
                                                         QStringLiteral("mirrorFolderMessage"),
                                                         QApplication::activeWindow()));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().front().toStdString();
}

} // namespace

// What one refresh reads of the mirror; on a worker thread while a job runs, together with
// the rows the window shows then, so that the main thread waits for no lock and reads nothing.
struct MirrorState::Read {
    LocalCatalog::Counts counts;
    bool enabled = false;
    std::int64_t synced = 0;
    bool busy = false;
    std::string line;
    bool removing = false;
    std::optional<Sel> sel;
    bool sortStatus = false;
    std::optional<std::vector<Row>> rows;
    std::optional<CatCounts> catCounts;
};

MirrorState::MirrorState(Given given, QObject* parent)
    : QObject(parent), given_(std::move(given)) {}

MirrorState::~MirrorState() {
    // The mirror's jobs may outlive the part: they report to nobody.
    if (local_)
        detach(*local_);
}

void MirrorState::setSel(std::optional<Sel> sel) {
    // The sidebar's every click puts the table back (none); that is news only when the mirror's
    // panel was shown, as the whole window is laid out anew for it.
    if (sel == sel_)
        return;
    sel_ = std::move(sel);
    Q_EMIT selChanged();
}

void MirrorState::setSortStatus(bool byStatus) {
    if (byStatus == sortStatus_)
        return;
    sortStatus_ = byStatus;
    Q_EMIT changed();
}

void MirrorState::setPicked(std::optional<std::string> file) {
    if (file == picked_)
        return;
    picked_ = std::move(file);
    Q_EMIT changed();
}

void MirrorState::setLocal(std::shared_ptr<LocalCatalog> mirror) {
    local_ = std::move(mirror);
}

void MirrorState::setHooks(Hooks hooks) {
    hooks_ = std::move(hooks);
}

std::string MirrorState::rawValue(Job job) {
    switch (job) {
    case Job::download:
        return "download";
    case Job::sync:
        return "sync";
    case Job::reset:
        break;
    }
    return "reset";
}

bool MirrorState::start(Job job, const LocalCatalog::Reset& reset) {
    const bool started = local_ && local_->start(rawValue(job), reset, true);
    refresh();
    return started;
}

void MirrorState::stop() {
    if (local_)
        local_->stop();
}

const std::string& MirrorState::siteHost() {
    static const std::string host = LocalCatalog::host(LocalCatalog::catalogURL());
    return host;
}

void MirrorState::detach(LocalCatalog& mirror) {
    mirror.setOnChange(nullptr);
    mirror.setOnLog(nullptr);
}

void MirrorState::attach(const std::optional<std::filesystem::path>& dir) {
    // A mirror being opened on a worker meanwhile is not the one asked for last.
    ++attachSerial_;
    if (local_)
        detach(*local_);
    if (!dir) {
        local_.reset();
        sel_.reset();
        refresh();
        return;
    }
    adopt(std::make_shared<LocalCatalog>(*dir, hooks_.catalogURL));
    refresh();
}

void MirrorState::attachOffMain(const std::optional<std::filesystem::path>& dir) {
    const auto serial = ++attachSerial_;
    auto old = std::exchange(local_, nullptr);
    if (old)
        detach(*old);
    // Until the new mirror is in, none is shown: nothing of the earlier library's stays.
    if (given_.linkServer)
        given_.linkServer(nullptr);
    if (!dir)
        sel_.reset();
    refresh();
    if (!dir && !old)
        return;
    // Opening a mirror reads its catalog, its record and its journal, and closing one waits for
    // its jobs: both on the worker, the old one's end first.
    given_.work->run(ModelWork::Lane::attach, [guard = QPointer<MirrorState>(this), serial, dir,
                                               url = hooks_.catalogURL, old = std::move(old),
                                               removing = removing_,
                                               images = removingImages_]() mutable {
        old.reset();
        if (!dir)
            return;
        auto mirror = std::make_shared<LocalCatalog>(*dir, url);
        auto read = std::make_shared<Read>(readOf(*mirror, removing, images));
        onMain(guard, [serial, mirror = std::move(mirror), read = std::move(read)](
                          MirrorState& self) { self.attached(serial, mirror, read); });
    });
}

void MirrorState::attached(std::uint64_t serial, std::shared_ptr<LocalCatalog> mirror,
                           std::shared_ptr<Read> read) {
    if (serial != attachSerial_) {
        // Another library was chosen meanwhile: this mirror ends on the worker, unseen.
        given_.work->run(ModelWork::Lane::attach,
                         [unused = std::move(mirror)]() mutable { unused.reset(); });
        return;
    }
    adopt(std::move(mirror));
    // A read a worker started before this one was of no mirror now held.
    ++readSerial_;
    apply(std::move(*read));
    // The state of the mirror may have moved on since the worker read it.
    refreshOffMain();
}

void MirrorState::adopt(std::shared_ptr<LocalCatalog> mirror) {
    local_ = std::move(mirror);
    replaced_ = true;
    local_->setOnChange([guard = QPointer<MirrorState>(this)] {
        onMain(guard, [](MirrorState& self) { self.mirrorChanged(); });
    });
    startWatch();
    takeLog();
    if (given_.linkServer)
        given_.linkServer(local_);
}

void MirrorState::takeLog() {
    if (!local_)
        return;
    local_->setOnLog([guard = QPointer<MirrorState>(this)](const std::string& line) {
        onMain(guard, [line](MirrorState& self) {
            if (self.given_.log)
                self.given_.log(line);
        });
    });
}

MirrorState::Read MirrorState::readOf(const LocalCatalog& mirror, bool removing,
                                      std::int64_t removingImages) {
    Read read;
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

void MirrorState::refresh() {
    // A read that a worker started before this one is older than what is published here.
    ++readSerial_;
    if (!local_) {
        counts_ = {};
        enabled_ = false;
        busy_ = false;
        jobLine_.clear();
        synced_ = 0;
        ++rev_;
        // attach() drops the panel's choice along with a mirror gone.
        Q_EMIT selChanged();
        return;
    }
    Read read = readOf(*local_, removing_, removingImages_);
    // The counts of a large mirror take passes over all its titles and images: they are read
    // on a worker thread with the rest, published when done.
    if (enabled_ && std::max(counts_.titles, counts_.images) >= offMainItems) {
        read.counts = counts_;
        apply(std::move(read));
        refreshOffMain();
        return;
    }
    read.counts = local_->counts();
    apply(std::move(read));
}

void MirrorState::refreshOffMain() {
    if (!local_) {
        refresh();
        return;
    }
    if (reading_) {
        readAgain_ = true;
        return;
    }
    reading_ = true;
    given_.work->run(ModelWork::Lane::mirror, [guard = QPointer<MirrorState>(this), mirror = local_,
                                               removing = removing_, images = removingImages_,
                                               sel = sel_, sort = sortStatus_,
                                               serial = readSerial_] {
        Read read = readOf(*mirror, removing, images);
        read.counts = mirror->counts();
        if (read.enabled) {
            read.catCounts = countCats(*mirror);
            if (sel) {
                read.sel = sel;
                read.sortStatus = sort;
                read.rows = buildRows(*mirror, *sel, sort);
            }
        }
        onMain(guard, [mirror, serial, read = std::move(read)](MirrorState& self) mutable {
            self.reading_ = false;
            // A mirror attached meanwhile is read afresh; a refresh that ran here meanwhile
            // read the mirror later and is not overwritten.
            if (mirror == self.local_ && serial == self.readSerial_)
                self.apply(std::move(read));
            if (self.readAgain_) {
                self.readAgain_ = false;
                self.refreshOffMain();
            }
        });
    });
}

void MirrorState::apply(Read read) {
    // A mirror taken over is a new revision whatever it reads: the lists built for the one
    // before are not its lists.
    bool changedAny = std::exchange(replaced_, false);
    if (changedAny)
        ++rev_;
    if (read.counts != counts_ || read.enabled != enabled_ || read.synced != synced_) {
        counts_ = read.counts;
        enabled_ = read.enabled;
        synced_ = read.synced;
        ++rev_;
        changedAny = true;
    }
    if (read.busy != busy_) {
        busy_ = read.busy;
        ++rev_;
        changedAny = true;
    }
    if (read.line != jobLine_) {
        jobLine_ = std::move(read.line);
        changedAny = true;
    }
    // Rows read with the state become the lists of its revision, when the window still shows
    // what they were built for.
    if (read.catCounts) {
        catCounts_ = std::move(*read.catCounts);
        catCountsKey_ = contentKey(std::nullopt);
    }
    if (read.rows && read.sel == sel_ && read.sortStatus == sortStatus_ && enabled_) {
        rowsCache_.emplace(rowsKey(), std::move(*read.rows));
        rowsContent_ = contentKey(sel_);
        // The list a selection waited for.
        changedAny = true;
    }
    if (busy_ && !pollScheduled_) {
        // One chain of polls follows a running job, however many refreshes run meanwhile.
        pollScheduled_ = true;
        given_.clock.after(pollDelay, [guard = QPointer<MirrorState>(this)] {
            if (guard)
                guard->poll();
        });
    }
    if (changedAny)
        Q_EMIT changed();
}

void MirrorState::poll() {
    pollScheduled_ = false;
    // A pending refresh reads the job itself and goes on with the chain.
    if (busy_ && !refreshPending_)
        refreshOffMain();
}

void MirrorState::mirrorChanged() {
    if (refreshPending_)
        return;
    refreshPending_ = true;
    given_.clock.after(debounceDelay, [guard = QPointer<MirrorState>(this)] {
        if (!guard)
            return;
        guard->refreshPending_ = false;
        guard->refreshOffMain();
    });
}

void MirrorState::startWatch() {
    const auto serial = ++watchSerial_;
    given_.clock.after(watchInterval, [guard = QPointer<MirrorState>(this), serial] {
        if (guard)
            guard->watchFired(serial);
    });
}

void MirrorState::watchFired(std::uint64_t serial) {
    if (watchSerial_ != serial)
        return;
    if (local_ && !local_->busy() && !removing_) {
        // The timed checks read the mirror's folder and may start a job: off the main thread.
        given_.work->run(ModelWork::Lane::mirror,
                         [mirror = local_, now = unixSeconds(given_.clock.now())] {
                             mirror->markWritten(true);
                             mirror->autoSync(false, now);
                         });
    }
    given_.clock.after(watchInterval, [guard = QPointer<MirrorState>(this), serial] {
        if (guard)
            guard->watchFired(serial);
    });
}

void MirrorState::autoSync(bool atOpen) {
    if (!local_)
        return;
    // The check may read the mirror's folder; it runs off the main thread.
    given_.work->run(ModelWork::Lane::mirror,
                     [mirror = local_, atOpen, now = unixSeconds(given_.clock.now())] {
                         mirror->autoSync(atOpen, now);
                     });
}

std::string MirrorState::contentKey(const std::optional<Sel>& sel) const {
    using Kind = Sel::Kind;
    const auto& c = counts_;
    // The mirror object itself too: another folder may hold a mirror of the same counts.
    std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(local_.get())) + "|" +
                      std::to_string(enabled_) + std::to_string(busy_) + "|" +
                      std::to_string(synced_) + "|" + std::to_string(c.titles) + "|" +
                      std::to_string(c.added) + "|" + std::to_string(c.yours) + "|" +
                      std::to_string(c.newer);
    if (sel) {
        key += "|" + selKey(*sel) + (sortStatus_ ? "|true" : "|false");
        // Lists of image files grow with every file a download places.
        if (sel->kind == Kind::images || sel->kind == Kind::yours || sel->kind == Kind::newer)
            key += "|" + std::to_string(c.images) + "|" + std::to_string(c.bytes);
    }
    return key;
}

std::string MirrorState::rowsKey() const {
    return std::to_string(rev_) + "|" + selKey(*sel_) + "|" + (sortStatus_ ? "true" : "false");
}

const std::vector<MirrorState::SideRow>& MirrorState::sideRows() const {
    if (sideCache_ && sideCache_->first == rev_)
        return sideCache_->second;
    using Kind = Sel::Kind;
    std::vector<SideRow> rows;
    if (!local_ || !enabled_) {
        rows.push_back({Sel::of(Kind::all), downloadLabel, std::nullopt, " "});
    } else {
        const auto& c = counts_;
        rows.push_back({Sel::of(Kind::all), allLabel, c.titles, " "});
        rows.push_back({Sel::of(Kind::images), "Disk images", c.images, " "});
        rows.push_back({Sel::of(Kind::yours), "Yours (Local)", c.yours, "*"});
        if (c.added > 0)
            rows.push_back({Sel::of(Kind::added), "Added (Local)", c.added, "+"});
        rows.push_back({Sel::of(Kind::newer), "Newer on a2vusk", c.newer, "!"});
        // Counting over every listed title is the costly part; a download changes the image
        // counts many times a second but not the titles.
        const std::string key = contentKey(std::nullopt);
        if (key != catCountsKey_) {
            catCounts_ = countCats(*local_);
            catCountsKey_ = key;
        }
        for (const auto& [sel, labelled] : catCounts_)
            rows.push_back({sel, labelled.first, labelled.second, " "});
    }
    sideCache_.emplace(rev_, std::move(rows));
    return sideCache_->second;
}

MirrorState::CatCounts MirrorState::countCats(const LocalCatalog& mirror) {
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
    CatCounts counted;
    for (const auto& cat : LocalCatalog::cats()) {
        const std::int64_t n = cat.k == "F" ? featured : perCat[cat.k];
        if (n > 0)
            counted.push_back({Sel::cat(cat.k), {cat.name, n}});
    }
    counted.push_back({Sel::host("gs"), {"GS titles", gs}});
    counted.push_back({Sel::host("8"), {"8-bit titles", eight}});
    return counted;
}

std::string MirrorState::label(const Sel& sel) const {
    for (const auto& row : sideRows())
        if (row.sel == sel)
            return row.label;
    return allLabel;
}

std::string MirrorState::selKey(const Sel& sel) {
    return std::to_string(static_cast<int>(sel.kind)) + ":" + sel.value;
}

std::vector<MirrorState::Row> MirrorState::buildRows(const LocalCatalog& mirror, const Sel& sel,
                                                     bool sortStatus) {
    using Kind = Sel::Kind;
    std::vector<Row> rows;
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
        std::vector<Row> sorted(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            sorted[next[static_cast<std::size_t>(rank[i])]++] = std::move(rows[i]);
        rows = std::move(sorted);
    }
    return rows;
}

const std::vector<MirrorState::Row>& MirrorState::rows() const {
    static const std::vector<Row> none;
    if (!local_ || !enabled_ || !sel_ || !rowsCache_)
        return none;
    return rowsCache_->second;
}

const std::vector<MirrorState::Row>& MirrorState::requestRows() {
    if (!local_ || !enabled_ || !sel_)
        return rows();
    const std::string key = rowsKey();
    if (rowsCache_ && rowsCache_->first == key)
        return rowsCache_->second;
    const std::string content = contentKey(sel_);
    if (rowsCache_ && content == rowsContent_) {
        rowsCache_->first = key;
        return rowsCache_->second;
    }
    if (listWork(*sel_, counts_) >= offMainItems) {
        // Built with the next read of the mirror, which the refresh under way, if any, is
        // followed by; the list arrives as a change.
        refreshOffMain();
        return rows();
    }
    rowsContent_ = content;
    rowsCache_.emplace(key, buildRows(*local_, *sel_, sortStatus_));
    return rowsCache_->second;
}

bool MirrorState::rowsCurrent() const {
    if (!local_ || !enabled_ || !sel_)
        return true;
    if (!rowsCache_)
        return false;
    return rowsCache_->first == rowsKey() || rowsContent_ == contentKey(sel_);
}

void MirrorState::ask(const ModelAlert& alert, std::function<void(bool proceed)> answered) {
    if (given_.confirm)
        given_.confirm(alert, std::move(answered));
    else if (answered)
        answered(false);
}

void MirrorState::removeAsk() {
    if (!local_ || local_->busy() || removing_ || !enabled_)
        return;
    const std::int64_t images = counts_.images;
    const std::string name(LocalCatalog::name);
    ModelAlert first;
    first.message = "Remove " + name + " from this computer?";
    first.informative = local_->removeWarning("this computer");
    first.proceed = "Remove";
    // The answers may come while the window goes on: each step asks again whether the mirror
    // it asked about is still the one held.
    ask(first, [guard = QPointer<MirrorState>(this), mirror = local_, images](bool proceed) {
        if (!proceed || !guard || guard->local_ != mirror)
            return;
        ModelAlert sure;
        sure.message = "Are you sure?";
        sure.informative = "All " + std::to_string(images) + " image files in " +
                           homeAbbreviated(mirror->dir()) +
                           " will be deleted. This cannot be undone." + mirror->addedNote();
        sure.proceed = "Delete Local Catalog";
        guard->ask(sure, [guard, mirror, images](bool deleteAll) {
            if (deleteAll && guard && guard->local_ == mirror)
                guard->remove(images);
        });
    });
}

void MirrorState::remove(std::int64_t images) {
    if (!local_ || local_->busy() || removing_)
        return;
    // The deletion runs on its own thread under the mirror's lock; the panel follows it as a job
    // and the result is published here once it is in.
    removing_ = true;
    removingImages_ = images;
    refresh();
    // Deleting the mirror's files (about 2 GB) takes long: off the main thread, one at a time.
    given_.work->run(ModelWork::Lane::removal, [guard = QPointer<MirrorState>(this),
                                                mirror = local_] {
        const auto removed = mirror->remove();
        onMain(guard, [mirror, removed](MirrorState& self) { self.removeDone(mirror, removed); });
    });
}

void MirrorState::removeDone(const std::shared_ptr<LocalCatalog>& mirror,
                             std::optional<std::int64_t> removed) {
    removing_ = false;
    if (removed && mirror == local_) {
        picked_.reset();
        sel_ = Sel::of(Sel::Kind::all);
    }
    refresh();
    Q_EMIT selChanged();
}

void MirrorState::reveal(const std::optional<std::string>& file) const {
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
    if (hooks_.reveal)
        hooks_.reveal(target);
    else
        FileManager::reveal(target);
}

std::optional<std::string> MirrorState::pickDir() const {
    const std::string prompt = "Keep It Here";
    const std::string message = "Folder for " + std::string(LocalCatalog::name) + ": the whole " +
                                siteHost() + " disk catalog, about 2 GB.";
    auto picked = hooks_.pickDir ? hooks_.pickDir(prompt, message) : askForFolder(prompt, message);
    if (!picked || picked->empty())
        return std::nullopt;
    return picked;
}

} // namespace vusk

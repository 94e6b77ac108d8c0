/*
 * Brings the folder of disk images into line with the catalog, in one pass that plans, removes,
 * downloads and then writes up the result. The plan is made and applied to the record under lock_.
 * Up to four workers then take its items one by one: an item not already due for fetching is
 * checked against the server's tag, and each download is moved into place and recorded by a
 * callback. Items whose host has gone silent are set aside and tried again at the end. Of the
 * shared tally, lock_ guards the counts of fetched, replaced, newer and failed images, while
 * poolLock guards the items set aside or left over.
 */
#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "mirror/LocalCatalog.h"
#include "mirror/LocalCatalogInternal.h"
#include "mirror/SyncPlan.h"

namespace vusk {

using namespace localcatalog;

// The order matters: gone images are deleted before the room is measured, so that the space they
// held counts as free. If the room check throws, the planning and the removals stand, but nothing
// is fetched and no summary is written. The pool joins its threads before it returns, so the
// lambda's reference to the plan stays valid.
void LocalCatalog::sync(const std::string& what, const Reset& reset) {
    Tally tally;
    std::mutex poolLock;
    std::int64_t removed = 0;
    {
        // The plan goes once its work is handed out: its list of a large catalog's images is
        // no longer held while the record is written at the end.
        auto plan = planAndApply(reset);
        removed = removeGone(plan);
        checkRoom(plan.need);
        startFetching(plan);
        // This is the first round (final is false): an item whose host is set aside goes to
        // tally.later for finish to retry, instead of being counted as left.
        pool(
            plan.work.size(), [&plan](std::size_t i) { return plan.item(i); }, false, tally,
            poolLock);
    }
    finish(what, tally, poolLock, removed);
}

// lock_ is held for short reads and then once for the planning. The slow steps between, loading,
// fetching the catalog and looking through the folder, run without it, so other users of the
// catalog are not held up by them.
SyncPlan LocalCatalog::planAndApply(const Reset& reset) {
    std::string known;
    bool waiting = false;
    {
        std::lock_guard g(lock_);
        known = stamp_;
        waiting = placementsWaiting_;
    }
    // Loaded again also when finished downloads wait to be moved into place: the job holds
    // the folder now, so the load completes them.
    if (diskStamp() != known || waiting) {
        load();
    }
    // A shared pointer keeps the old titles alive for the comparison, even after titles_ is
    // pointed at the new ones.
    std::shared_ptr<const std::vector<LocalTitle>> oldTitles;
    {
        std::lock_guard g(lock_);
        oldTitles = titles_;
    }
    auto fetched = fetchCatalog();
    markWritten(false);
    // The folder is compared with the fetched titles here, while they are still at hand: the plan
    // below takes them over by move.
    auto disk = SyncPlan::look(disksDir(), *fetched.titles);

    // Planned and applied under one hold of the lock, so that no write of the card falls
    // between them. What the titles held were read from changes with them.
    std::lock_guard g(lock_);
    // A catalog that names no mirror keeps the one known before.
    auto plan = SyncPlan::make({std::move(oldTitles), std::move(fetched.titles), &record_,
                                fetched.mirror ? fetched.mirror : mirror_, reset, host(source_),
                                std::move(disk)});
    applyPlan(plan);
    mirror_ = plan.mirror;
    catalogDigest_ = std::move(fetched.digest);
    catalogSkipped_ = std::move(fetched.skipped);
    return plan;
}

// Called with lock_ held. It changes the record in memory; the files of images that are gone are
// deleted later, by removeGone.
void LocalCatalog::applyPlan(SyncPlan& plan) {
    for (const auto& f : plan.notYours) {
        record_.setYours(f, false);
    }
    // When too many images vanished at once their entries stay, just as removeGone then leaves
    // their files. Without its entry, a file left in the folder would pass for the user's.
    if (!plan.tooMany) {
        for (const auto& f : plan.gone) {
            record_.erase(f);
        }
    }
    titles_ = plan.titles;
    hasCatalog_ = !titles_->empty();
    dropListed();
    // A file that was in the folder before the mirror knew it gets an entry and is marked as the
    // user's, so that a plain Sync keeps it.
    for (std::size_t i = 0; i < plan.adopted.size(); ++i) {
        const auto e = plan.adoptedImage(i);
        record_.put(e);
        markYours(e.file);
        record_.setPresent(e.file, true);
        addedTitles_.erase(e.file);
    }
    if (!plan.adopted.empty()) {
        addedSig_ = "?";
    }
    // Taken last, after the adopted files are marked. placeDownload compares an entry's since with
    // this value: a greater one means that the image became the user's after the planning, and the
    // download must give way.
    planEpoch_ = yoursEpoch_;
}

// Works on the files after the record in memory has been changed, and without lock_. Returns how
// many files were really deleted, which the summary reports.
std::int64_t LocalCatalog::removeGone(const SyncPlan& plan) {
    for (std::size_t i = 0; i < plan.adopted.size(); ++i) {
        log(std::string(plan.adoptedFile(i)) +
            " was already in the folder: kept as Yours (Local), Reset takes the a2vusk copy");
    }
    saveKept(plan.kept);
    for (const auto& n : plan.newlyRetired) {
        log("no longer in the Vusk catalog: " + n + " (yours kept; Reset removes it)");
    }
    std::int64_t removed = 0;
    if (plan.tooMany) {
        log(std::string(name) + ": " + std::to_string(plan.presentGone.size()) +
            " images are no longer in the catalog. That is over a quarter of this copy, so none "
            "were removed");
    } else {
        for (const auto& f : plan.presentGone) {
            // The name becomes part of a path that is deleted, so one that safeName refuses is
            // passed over.
            if (!safeName(f)) {
                continue;
            }
            // A file that cannot be deleted is not counted and does not stop the others.
            if (::unlink(imagePath(f).c_str()) == 0) {
                removed += 1;
                // The log names the first eight. With 20 images removed it gets eight lines here,
                // and the summary gives the total of 20.
                if (removed <= 8) {
                    log("no longer in the Vusk catalog, removed: " + f);
                }
            }
        }
        if (!plan.gone.empty()) {
            saveRecord();
        }
    }
    changed();
    return removed;
}

// Throws Failure when the downloads would not fit. If the free space cannot be read, or nothing is
// to be fetched, the sync goes on unchecked.
void LocalCatalog::checkRoom(std::uint64_t need) const {
    auto free = freeBytes();
    if (!free || need == 0) {
        return;
    }
    std::uint64_t wanted = 0;
    // 64 MiB must stay free beyond the need: for 1073741824 bytes to fetch, 1140850688 must be
    // free. A sum past 64 bits becomes the largest value, since a wrapped one would be small and
    // let the check pass. The message gives the need without this margin, so the free figure in it
    // can be the larger of the two.
    if (__builtin_add_overflow(need, std::uint64_t(67108864), &wanted)) {
        wanted = UINT64_MAX;
    }
    if (*free < wanted) {
        throw Failure("not enough room: " + fmtMB(need) + " needed, " + fmtMB(*free) + " free on " +
                      dir_.string());
    }
}

// Sets the job's totals before the first worker runs, because recheck adds one to the total for
// each further image that it finds out of date.
void LocalCatalog::startFetching(const SyncPlan& plan) {
    {
        std::lock_guard g(lock_);
        if (job_) {
            job_->total = plan.fetches;
            job_->bytesTotal = plan.need;
        }
    }
    changed();
    downloader_.clearHosts();
}

// Runs a ready list. The list is held by value here and outlives the workers, because the other
// overload waits for them.
void LocalCatalog::pool(std::vector<WorkItem> items, bool final, Tally& tally,
                        std::mutex& poolLock) {
    pool(
        items.size(), [&items](std::size_t i) { return items[i]; }, final, tally, poolLock);
}

// Runs the items on up to four threads and returns when all of them have ended. items is called
// from several threads at once and without a lock, so it must bear that.
void LocalCatalog::pool(std::size_t count, const std::function<WorkItem(std::size_t)>& items,
                        bool final, Tally& tally, std::mutex& poolLock) {
    // Two items get two threads, ten get four. With no items it returns before a pool of no
    // threads is made.
    auto workers = std::min<std::size_t>(count, 4);
    if (workers == 0) {
        return;
    }
    std::size_t next = 0;
    auto stopping = [&] {
        return downloader_.stopping();
    };
    auto worker = [&] {
        // A stop is looked for before each item is taken. An item already begun is finished by
        // one(), and those not taken are in no count of the tally.
        while (!stopping()) {
            std::size_t i = 0;
            {
                // The lock covers only the taking of an index, so each item goes to one worker. It
                // must be free again before one() runs, because book locks the same mutex when a
                // host is set aside.
                std::lock_guard p(poolLock);
                if (next >= count) {
                    break;
                }
                i = next++;
            }
            folder_.touch();
            one(items(i), final, false, tally, poolLock);
        }
    };
    asio::thread_pool threads(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        asio::post(threads, worker);
    }
    threads.join();
}

// The item is a copy of its own, because recheck and fetchItem change it: whether to fetch,
// whether it is an update, and which address is asked. book then reads the changed item.
void LocalCatalog::one(WorkItem item, bool final, bool again, Tally& tally, std::mutex& poolLock) {
    if (!item.fetch && !recheck(item, tally)) {
        return;
    }
    // Starts as the first address asked; fetchItem changes it when it turns to the catalog's own
    // address, so that a silent host is reported under the right name.
    std::string failedURL = item.src;
    auto outcome = fetchItem(item, again, tally, failedURL);
    book(item, final, outcome, failedURL, tally, poolLock);
}

// Decides whether an image already held must be fetched again, and returns true if so. The entry
// is copied out and the lock released, because copyChanged asks the server and takes lock_ itself.
bool LocalCatalog::recheck(WorkItem& item, Tally& tally) {
    LocalImage entry;
    {
        std::lock_guard g(lock_);
        auto found = record_.find(item.file);
        if (!found) {
            return false;
        }
        entry = std::move(*found);
    }
    if (!copyChanged(item, entry)) {
        // The copy matches again and is not the user's, so an old mark of a newer version no
        // longer holds.
        if (entry.newer && !entry.yours) {
            std::lock_guard g(lock_);
            record_.setNewer(item.file, false);
        }
        return false;
    }
    // The user's image is not overwritten here. The newer version is marked, counted and logged
    // once; a later Sync finds the mark and stays quiet.
    if (entry.yours) {
        if (entry.newer) {
            return false;
        }
        {
            std::lock_guard g(lock_);
            record_.setNewer(item.file, true);
            tally.newer += 1;
        }
        log("newer copy on a2vusk: " + item.file + " (yours kept; Reset takes it)");
        return false;
    }
    item.fetch = true;
    // Makes placeDownload count the image as replaced, besides counting it as fetched.
    item.update = true;
    {
        std::lock_guard g(lock_);
        if (job_) {
            job_->total += 1;
        }
    }
    changed();
    return true;
}

// True when the server holds something else than the recorded image. A changed catalog address is
// enough; otherwise the tags decide, and a missing tag from the server counts as no change, so
// that a server without tags does not cause a new download at every Sync.
bool LocalCatalog::copyChanged(const WorkItem& item, const LocalImage& entry) {
    if (entry.url != item.url) {
        return true;
    }
    auto remote = downloader_.remoteTag(item.src);
    // Asked at the catalog's own address, a difference needs both tags: "a" against "b" is a
    // change, "a" against an empty tag is not.
    if (item.src == item.url) {
        return !(remote.empty() || entry.tag.empty() || remote == entry.tag);
    }
    if (remote.empty() || "copy:" + remote == entry.tag) {
        return false;
    }
    // Both tags are the copy host's and they differ, so the image there has changed. A tag without
    // "copy:" is from elsewhere and says nothing about the copy, so the bytes are compared below.
    // For the user's image that comparison is skipped and the tag is simply taken over.
    if (entry.tag.starts_with("copy:")) {
        return true;
    }
    if (entry.yours || downloader_.sameBytes(item.file, remote)) {
        // The same bytes as the copy's: from now on its tag is compared.
        std::lock_guard g(lock_);
        record_.setTag(item.file, "copy:" + remote);
        return false;
    }
    return true;
}

// Asks the copy host first, if there is one, and the catalog's address when that has no copy.
// Exceptions become a Failure here, so that one bad image does not break off its worker.
LocalCatalog::Outcome LocalCatalog::fetchItem(WorkItem& item, bool again, Tally& tally,
                                              std::string& failedURL) {
    auto placer = [&](bool fromCopy) -> ImageDownloader::Place {
        return [this, &item, &tally, fromCopy](const std::filesystem::path& part,
                                               const std::filesystem::path& target,
                                               const Fetched& fetched) {
            return placeDownload(item, fromCopy, tally, part, target, fetched);
        };
    };
    Outcome outcome = NoCopy{};
    try {
        if (item.src != item.url) {
            outcome = downloader_.fetch(item.src, item.file, again, true, placer(true));
            if (std::holds_alternative<NoCopy>(outcome)) {
                log("no copy of " + item.file + " on a2vusk: asking " + host(item.url));
                // From now on the item belongs to the catalog's host. If that one is silent too,
                // retrySilentHosts groups the item under it and asks it directly.
                item.src = item.url;
            }
        }
        if (std::holds_alternative<NoCopy>(outcome)) {
            failedURL = item.url;
            outcome = downloader_.fetch(item.url, item.file, again, false, placer(false));
        }
        if (std::holds_alternative<Fetched>(outcome)) {
            changed();
            compactIfDue();
        }
    } catch (const std::exception& e) {
        outcome = Failure(e.what());
    }
    return outcome;
}

// Enters an outcome in the tally and the job. A fetched image needs no branch, because
// placeDownload has counted it already.
void LocalCatalog::book(const WorkItem& item, bool final, const Outcome& outcome,
                        const std::string& failedURL, Tally& tally, std::mutex& poolLock) {
    if (std::holds_alternative<Kept>(outcome)) {
        bool mark = false;
        {
            std::lock_guard g(lock_);
            const auto e = record_.view(item.file);
            // An image already marked as newer is neither counted nor logged a second time.
            if (e && e->yours && !e->newer) {
                record_.setNewer(item.file, true);
                tally.newer += 1;
                mark = true;
            }
        }
        if (mark) {
            log("newer copy on a2vusk: " + item.file + " (yours kept; Reset takes it)");
        }
        changed();
    } else if (std::holds_alternative<HostAside>(outcome)) {
        std::lock_guard p(poolLock);
        // In the first round the item is kept for another try. In the final one it counts as left,
        // under the host that did not answer.
        if (!final) {
            tally.later.push_back(item);
        } else {
            tally.left += 1;
            tally.down[host(failedURL)] += 1;
        }
    } else if (const auto* failure = std::get_if<Failure>(&outcome)) {
        {
            std::lock_guard g(lock_);
            tally.failed += 1;
            if (job_) {
                job_->failed += 1;
            }
        }
        changed();
        log("could not fetch " + item.file + ": " + failure->text());
    }
}

// Called by the downloader with the finished part file. recordLock_ is taken before lock_; code
// that needs both must keep to that order, or two threads could wait for each other.
ImageDownloader::Placement LocalCatalog::placeDownload(const WorkItem& item, bool fromCopy,
                                                       Tally& tally,
                                                       const std::filesystem::path& part,
                                                       const std::filesystem::path& target,
                                                       const Fetched& fetched) {
    using Kind = ImageDownloader::Placement::Kind;
    // A download reaches the record's journal before it takes its name, so that a process
    // cut off at any moment never leaves a fetched image that the record does not know (it
    // would pass for the user's).
    std::lock_guard recording(recordLock_);
    std::lock_guard g(lock_);
    // The user's write wins over a download that finishes after it: an image that became the
    // user's after the planning is left as it is.
    if (const auto e = record_.view(item.file); e && e->yours && e->since > planEpoch_) {
        return {Kind::kept, ""};
    }
    auto placed = placedFile(part);
    if (!placed) {
        return {Kind::failed, "could not record " + item.file};
    }
    // yours and newer keep their default of false, so an image fetched by Reset over the user's
    // becomes the mirror's again.
    LocalImage entry;
    entry.file = item.file;
    entry.url = item.url;
    entry.bytes = fetched.size;
    // The prefix tells copyChanged which host the tag is from, since tags of two hosts cannot be
    // compared.
    entry.tag = fromCopy ? "copy:" + fetched.tag : fetched.tag;
    entry.mtime = placed->mtimeNs / 1000000000;
    if (!journalEntry(entry, *placed)) {
        return {Kind::failed, "could not record " + item.file};
    }
    // The record in memory and the counts change only after the move has succeeded; a failed one
    // leaves both as they were.
    auto moved = ImageDownloader::moveIntoPlace(part, target);
    if (moved.kind != Kind::placed) {
        return moved;
    }
    record_.put(entry);
    record_.setSince(item.file, 0);
    record_.setPresent(item.file, true);
    dropListed();
    tally.fetched += 1;
    tally.bytes += entry.bytes;
    tally.replaced += item.update ? 1 : 0;
    if (job_) {
        job_->done += 1;
        job_->bytes += entry.bytes;
    }
    return moved;
}

// The silent hosts are retried first, because that fills the counts that everything after it
// reports.
void LocalCatalog::finish(const std::string& what, Tally& tally, std::mutex& poolLock,
                          std::int64_t removed) {
    retrySilentHosts(tally, poolLock);
    for (const auto& [h, n] : tally.down) {
        log(h + " is still not answering: " + std::to_string(n) + " image" + (n == 1 ? "" : "s") +
            " left for the next Sync");
    }
    bool stopped = downloader_.stopping();
    std::int64_t notYet = 0;
    {
        std::lock_guard g(lock_);
        // A stopped run does not renew the time of the last sync. What remains is worked out from
        // the job: of 100 due, with 60 fetched, 2 failed and 3 left, 35 are not fetched yet.
        if (stopped) {
            short_ = false;
            if (job_) {
                notYet = job_->total - tally.fetched - tally.failed - tally.left;
                if (notYet < 1) {
                    notYet = 0;
                }
            }
        } else {
            syncedAt_ = static_cast<std::int64_t>(now());
            // Set when a complete run still could not get every image.
            short_ = tally.failed + tally.left > 0;
        }
    }
    saveRecord();
    log(summaryLine(what, stopped, tally, removed, notYet));
    markWritten(false);
    auto c = counts();
    std::string countsLine = std::string(name) + ": " + std::to_string(c.titles) + " titles, " +
                             std::to_string(c.images) + " images, " + fmtMB(c.bytes) + " on disk";
    if (c.added > 0) {
        countsLine += ", " + std::to_string(c.added) + " added";
    }
    log(countsLine);
}

void LocalCatalog::setNote(const std::string& note) {
    {
        std::lock_guard g(lock_);
        if (job_) {
            job_->note = note;
        }
    }
    changed();
}

// Gives each silent host one more chance, in the order in which they were first met. When a stop
// breaks this off, the items not tried are in no count and so show up in finish as not fetched
// yet.
void LocalCatalog::retrySilentHosts(Tally& tally, std::mutex& poolLock) {
    auto stopping = [&] {
        return downloader_.stopping();
    };
    std::vector<std::string> silent;
    for (const auto& item : tally.later) {
        auto h = host(item.src);
        if (std::find(silent.begin(), silent.end(), h) == silent.end()) {
            silent.push_back(h);
        }
    }
    const auto later = tally.later;
    for (const auto& h : silent) {
        if (stopping()) {
            break;
        }
        std::vector<WorkItem> items;
        for (const auto& item : later) {
            if (host(item.src) == h) {
                items.push_back(item);
            }
        }
        // The host is no longer set aside, so all its items go to the workers at once.
        if (!downloader_.isAside(h)) {
            pool(items, true, tally, poolLock);
            continue;
        }
        setNote("trying " + h + " again");
        // Waits in steps of a quarter of a second, so that a stop is noticed soon and the folder
        // is still touched during a long rest.
        while (!stopping() && downloader_.isResting(h, hostRest())) {
            pause(0.25);
            folder_.touch();
        }
        if (stopping()) {
            break;
        }
        // One image tests the host before the rest are risked. If it stays silent with 30 items
        // waiting, book counts the first and the other 29 are added here unasked, instead of each
        // running into the same silence.
        auto first = items.front();
        items.erase(items.begin());
        one(first, true, true, tally, poolLock);
        setNote("");
        if (downloader_.isAside(h)) {
            tally.left += static_cast<std::int64_t>(items.size());
            tally.down[h] += static_cast<std::int64_t>(items.size());
        } else {
            pool(items, true, tally, poolLock);
        }
    }
    // Clears the note also when a stop ended the wait above.
    setNote("");
}

// Parts that are zero are left out. Updated images are among the fetched ones: 12 fetched with 3
// updated means 12 downloads, not 15.
std::string LocalCatalog::summaryLine(const std::string& what, bool stopped, const Tally& tally,
                                      std::int64_t removed, std::int64_t notYet) {
    std::string line = std::string(name) + " " + what + (stopped ? " stopped" : "") + ": " +
                       std::to_string(tally.fetched) + " image(s) fetched (" + fmtMB(tally.bytes) +
                       ")";
    if (tally.replaced > 0) {
        line += ", " + std::to_string(tally.replaced) + " updated";
    }
    if (removed > 0) {
        line += ", " + std::to_string(removed) + " removed (no longer in the catalog)";
    }
    if (tally.newer > 0) {
        line += ", " + std::to_string(tally.newer) + " newer cop" +
                (tally.newer == 1 ? "y" : "ies") + " of images marked yours (kept)";
    }
    if (tally.failed > 0) {
        line += ", " + std::to_string(tally.failed) + " failed (Sync tries them again)";
    }
    if (tally.left > 0) {
        std::string hosts;
        bool first = true;
        for (const auto& [h, n] : tally.down) {
            // A host may be the empty text (an address with nothing before its path).
            hosts += (first ? "" : ", ") + h;
            first = false;
        }
        line += ", " + std::to_string(tally.left) + " left for the next Sync (" + hosts +
                " not answering)";
    }
    if (notYet > 0) {
        line += ", " + std::to_string(notYet) + " not fetched yet (Sync fetches the rest)";
    }
    return line;
}

} // namespace vusk

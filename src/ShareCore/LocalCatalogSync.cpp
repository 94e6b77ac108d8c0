/*
 * Brings the local copy in line with the catalog: works out what has left it, what already lies in
 * the folder and what must be fetched, then fetches or checks the images on up to four threads.
 * sync plans and removes, pool hands items to one, and finish retries hosts that were silent,
 * saves the record and logs the totals. An image marked yours is kept and a newer copy is only
 * noted, unless a reset names it. The workers share one Tally: its postponed, left and per-host
 * entries are changed under poolLock, its other counts under lock_.
 */
#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "LocalCatalog.h"
#include "LocalCatalogInternal.h"

namespace vusk {

using namespace localcatalog;

namespace {

// The record's order: lower-cased names, then the names themselves.
bool recordOrder(const std::pair<std::string, std::string>& a,
                 const std::pair<std::string, std::string>& b) {
    if (a.first != b.first) {
        return a.first < b.first;
    }
    return a.second < b.second;
}

std::vector<std::string> inRecordOrder(std::vector<std::string> names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (auto& n : names) {
        // The move is only a cast until the pair is built, so lowerName still reads the whole
        // name. Keeping the lowered form beside it avoids lowering names again at each comparison.
        keyed.emplace_back(lowerName(n), std::move(n));
    }
    std::sort(keyed.begin(), keyed.end(), recordOrder);
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) {
        out.push_back(std::move(k.second));
    }
    return out;
}

} // namespace

// Throws when the catalog cannot be fetched or the disk lacks room. The room test comes after the
// removals, so the space they free already counts.
void LocalCatalog::sync(const std::string& what, const Reset& reset) {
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
    // Copied before the maps are rebuilt, because titles_ is replaced below and the old list is
    // what shows which titles have left the catalog.
    std::vector<LocalTitle> oldTitles;
    {
        std::lock_guard g(lock_);
        oldTitles = titles_;
    }
    auto catalog = fetchCatalog();
    markWritten(false);

    std::unordered_map<std::string, std::string> catalogMap;
    std::unordered_map<std::string, std::uint64_t> sizeMap;
    std::unordered_set<std::string> resetSet;
    std::vector<LocalTitle> kept;
    std::vector<std::string> newlyRetired;
    std::vector<std::string> presentGone;
    std::vector<std::string> found;
    bool tooMany = false;
    bool anyGone = false;
    std::unordered_map<std::string, LocalImage> images;
    std::unordered_map<std::string, std::string> mirror;
    {
        std::lock_guard g(lock_);
        // Parts get an address but no size, so they add nothing to the room estimate later. If a
        // file is listed twice, the later entry wins.
        for (const auto& t : catalog) {
            catalogMap[t.file] = t.url;
            sizeMap[t.file] = t.bytes;
            for (const auto& p : t.parts) {
                catalogMap[p.file] = p.url;
            }
        }
        if (reset.kind == Reset::Kind::files) {
            resetSet.insert(reset.fileNames.begin(), reset.fileNames.end());
        } else if (reset.kind == Reset::Kind::yours) {
            for (const auto& [file, e] : images_) {
                if (e.yours) {
                    resetSet.insert(file);
                }
            }
        }
        // A reset image that the catalog no longer lists cannot be fetched again. Without its mark
        // it falls through the two tests below, lands in the gone list and is removed.
        for (const auto& n : resetSet) {
            if (!catalogMap.count(n)) {
                if (auto it = images_.find(n); it != images_.end()) {
                    it->second.yours = false;
                }
            }
        }
        std::unordered_set<std::string> keepSet;
        for (const auto& t : oldTitles) {
            if (catalogMap.count(t.file)) {
                continue;
            }
            std::vector<std::string> files{t.file};
            for (const auto& p : t.parts) {
                files.push_back(p.file);
            }
            // A title that left the catalog is kept when at least one of its files is unlisted,
            // present in the folder and marked yours. All its files then go into keepSet, so the
            // user's image does not lose the other parts of its title.
            bool owned = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
                auto it = images_.find(f);
                return !catalogMap.count(f) && have_.count(f) && it != images_.end() &&
                       it->second.yours;
            });
            if (!owned) {
                continue;
            }
            // The retired mark is stored with the kept title, so only its first absence is logged.
            if (!t.retired) {
                newlyRetired.push_back(t.name);
            }
            LocalTitle copy = t;
            copy.retired = true;
            kept.push_back(std::move(copy));
            keepSet.insert(files.begin(), files.end());
        }
        std::vector<std::string> gone;
        for (const auto& [file, e] : images_) {
            // An entry is spared when the catalog lists it, when a kept title needs it, or when it
            // is the user's and the file is there.
            if (catalogMap.count(file) || keepSet.count(file) || (e.yours && have_.count(file))) {
                continue;
            }
            gone.push_back(file);
        }
        gone = inRecordOrder(std::move(gone));
        for (const auto& f : gone) {
            // Only files that are really present are counted and deleted; an entry without its
            // file is just dropped and does not weigh in the limit below.
            if (have_.count(f)) {
                presentGone.push_back(f);
            }
        }
        auto n = static_cast<std::int64_t>(images_.size());
        auto p = static_cast<std::int64_t>(presentGone.size());
        // Guards against a catalog that suddenly comes back much smaller. Up to 31 images the
        // limit is fixed: 8 may go, 9 are too many. Above that it is a quarter: of 100 images 25
        // may go, 26 are too many. The two rules meet at 32 images, where 9 is again the first
        // number refused.
        tooMany = n <= 31 ? p >= 9 : p > n / 4;
        anyGone = !gone.empty();
        // When too many are gone the entries stay in the maps as well, so the record still matches
        // the files and the next sync can judge them again.
        if (!tooMany) {
            for (const auto& f : gone) {
                images_.erase(f);
                have_.erase(f);
                yoursSince_.erase(f);
            }
        }
        titles_ = merge(catalog, kept);
        hasCatalog_ = !titles_.empty();
        listedCache_.reset();
        for (const auto& [file, url] : catalogMap) {
            // A file that lies in the folder under a catalog name without an entry is taken for
            // the user's and not overwritten. A reset name is left out here, so it goes to the
            // fetch list instead.
            if (images_.count(file) || resetSet.count(file)) {
                continue;
            }
            struct stat st {};
            // lstat does not follow links, so a symbolic link is not adopted as an image.
            if (::lstat(imagePath(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                continue;
            }
            LocalImage e;
            e.file = file;
            e.url = url;
            e.bytes = static_cast<std::uint64_t>(st.st_size);
            e.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
            auto& stored = images_[file] = std::move(e);
            markYours(stored);
            have_.insert(file);
            addedTitles_.erase(file);
            found.push_back(file);
        }
        if (!found.empty()) {
            addedSig_ = "?";
            listedCache_.reset();
        }
        // Copies for the planning below, which calls stat for every name and should not hold lock_
        // meanwhile. planEpoch_ is set in the same locked step; the placer in one compares it with
        // yoursSince_ to tell marks made before the plan from later ones.
        images = images_;
        mirror = mirror_;
        planEpoch_ = yoursEpoch_;
    }
    std::sort(found.begin(), found.end());
    for (const auto& f : found) {
        log(f + " was already in the folder: kept as Yours (Local), Reset takes the a2vusk copy");
    }
    saveKept(kept);
    for (const auto& n : newlyRetired) {
        log("no longer in the Vusk catalog: " + n + " (yours kept; Reset removes it)");
    }
    std::int64_t removed = 0;
    if (tooMany) {
        log(std::string(name) + ": " + std::to_string(presentGone.size()) +
            " images are no longer in the catalog. That is over a quarter of this copy, so none "
            "were removed");
    } else {
        for (const auto& f : presentGone) {
            if (!safeName(f)) {
                continue;
            }
            // Only a file that was really deleted is counted. The first eight names are logged,
            // and finish reports the total.
            if (::unlink(imagePath(f).c_str()) == 0) {
                removed += 1;
                if (removed <= 8) {
                    log("no longer in the Vusk catalog, removed: " + f);
                }
            }
        }
        // Tests anyGone rather than the number of deleted files, because entries without a file
        // have left the record too.
        if (anyGone) {
            saveRecord();
        }
    }
    changed();

    std::vector<std::string> names;
    names.reserve(catalogMap.size());
    for (const auto& [file, url] : catalogMap) {
        names.push_back(file);
    }
    names = inRecordOrder(std::move(names));
    std::vector<WorkItem> work;
    work.reserve(names.size());
    std::uint64_t need = 0;
    for (const auto& file : names) {
        struct stat st {};
        // stat follows links here, unlike the lstat above, so a recorded image that is reached
        // through a link counts as present.
        bool exists = ::stat(imagePath(file).c_str(), &st) == 0;
        const auto& url = catalogMap[file];
        auto m = mirror.find(url);
        // src is where the image is fetched from: the mirror's copy if there is one, otherwise the
        // catalog's own address. url remains the catalog's address, and one tells the two cases
        // apart by comparing them.
        WorkItem item{file, url, m == mirror.end() ? url : m->second, false, false};
        // Checked rather than fetched only when the record knows it, the file exists and no reset
        // names it. An entry whose file was deleted is thus fetched again.
        if (images.count(file) && exists && !resetSet.count(file)) {
            item.fetch = false;
        } else {
            item.fetch = true;
            auto s = sizeMap.find(file);
            std::uint64_t size = s == sizeMap.end() ? 0 : s->second;
            // Saturates instead of wrapping: a sum past 64 bits surely does not fit.
            need = __builtin_add_overflow(need, size, &need) ? UINT64_MAX : need;
        }
        work.push_back(std::move(item));
    }
    // Asks for 67108864 bytes beyond the images themselves. When nothing of known size is to be
    // fetched the test is skipped, so a sync that only checks tags also runs on a full disk.
    if (auto free = freeBytes(); free && need != 0) {
        std::uint64_t wanted = 0;
        if (__builtin_add_overflow(need, std::uint64_t(67108864), &wanted)) {
            wanted = UINT64_MAX;
        }
        if (*free < wanted) {
            throw Failure("not enough room: " + fmtMB(need) + " needed, " + fmtMB(*free) +
                          " free on " + dir_.string());
        }
    }
    const auto catalogHost = host(source_);
    auto keyOf = [&](const WorkItem& item) {
        auto h = host(item.src);
        // Items from the catalog's host and from the hosts asked for tags share the empty key and
        // so come first. The others are grouped by host name.
        return (h == catalogHost || headHosts().count(h)) ? std::string() : h;
    };
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(work.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
        keys.emplace_back(keyOf(work[i]), i);
    }
    // The index is the second part of the key, so the record's order holds within each group.
    std::sort(keys.begin(), keys.end());
    std::vector<WorkItem> ordered;
    ordered.reserve(work.size());
    std::int64_t fetches = 0;
    for (const auto& [key, i] : keys) {
        // Counts only the fetches known now; one raises the total when a check turns into a
        // download.
        fetches += work[i].fetch ? 1 : 0;
        ordered.push_back(std::move(work[i]));
    }
    {
        std::lock_guard g(lock_);
        if (job_) {
            job_->total = fetches;
            job_->bytesTotal = need;
        }
    }
    changed();
    {
        std::lock_guard g(lock_);
        backoff_.clear();
    }
    Tally tally;
    std::mutex poolLock;
    pool(std::move(ordered), false, tally, poolLock);
    finish(what, tally, poolLock, removed);
}

// Returns when its threads have ended, which is why they may use items and next by reference. Up
// to four run at a time, and fewer when there are fewer items. A stop is looked for between items,
// so items not yet taken stay undone.
void LocalCatalog::pool(std::vector<WorkItem> items, bool final, Tally& tally,
                        std::mutex& poolLock) {
    auto workers = std::min<std::size_t>(items.size(), 4);
    if (workers == 0) {
        return;
    }
    std::size_t next = 0;
    auto stopping = [&] {
        std::lock_guard g(lock_);
        return cancel_;
    };
    auto worker = [&] {
        while (!stopping()) {
            std::size_t i = 0;
            {
                std::lock_guard p(poolLock);
                if (next >= items.size()) {
                    break;
                }
                // Taking the index under poolLock gives each item to exactly one worker.
                i = next++;
            }
            folder_.touch();
            one(items[i], final, false, tally, poolLock);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back(worker);
    }
    for (auto& t : threads) {
        t.join();
    }
}

// Handles one item: a recorded image is first checked and becomes a download only if it has
// changed. The item is passed by value because fetch, update and src are changed on the way. final
// means that a silent host is no longer put off but counted as left; again is passed on to
// fetchImage.
void LocalCatalog::one(WorkItem item, bool final, bool again, Tally& tally, std::mutex& poolLock) {
    if (!item.fetch) {
        LocalImage entry;
        {
            std::lock_guard g(lock_);
            auto it = images_.find(item.file);
            if (it == images_.end()) {
                return;
            }
            entry = it->second;
        }
        bool changedCopy = false;
        // A new address in the catalog means a new image, so the server is not asked.
        if (entry.url != item.url) {
            changedCopy = true;
        } else {
            auto remote = remoteTag(item.src);
            if (item.src == item.url) {
                // Without a copy in play, the image has changed only if both tags are known and
                // differ. One missing tag proves nothing and must not cause a download.
                changedCopy = !(remote.empty() || entry.tag.empty() || remote == entry.tag);
            } else if (remote.empty() || "copy:" + remote == entry.tag) {
                changedCopy = false;
            } else if (entry.tag.starts_with("copy:")) {
                changedCopy = true;
            } else if (entry.yours || sameBytes(item.file, remote)) {
                std::lock_guard g(lock_);
                if (auto it = images_.find(item.file); it != images_.end()) {
                    it->second.tag = "copy:" + remote;
                }
                changedCopy = false;
            } else {
                changedCopy = true;
            }
        }
        if (!changedCopy) {
            // The image matches again, so an old note of a newer copy no longer holds.
            if (entry.newer && !entry.yours) {
                std::lock_guard g(lock_);
                if (auto it = images_.find(item.file); it != images_.end()) {
                    it->second.newer = false;
                }
            }
            return;
        }
        if (entry.yours) {
            // Already noted by an earlier sync; counting and logging it once is enough.
            if (entry.newer) {
                return;
            }
            {
                std::lock_guard g(lock_);
                if (auto it = images_.find(item.file); it != images_.end()) {
                    it->second.newer = true;
                }
                tally.newer += 1;
            }
            log("newer copy on a2vusk: " + item.file + " (yours kept; Reset takes it)");
            return;
        }
        // From here the item is a download like the others. It was not in the job's total, which
        // held only the fetches known at planning.
        item.fetch = true;
        item.update = true;
        {
            std::lock_guard g(lock_);
            if (job_) {
                job_->total += 1;
            }
        }
        changed();
    }

    // The user's write wins over a download that finishes after it: an image that became
    // the user's after the planning is left as it is.
    auto placer = [&](bool fromCopy) {
        // fetchImage calls these functions while it holds lock_, so they use the maps directly and
        // must not lock it again. They refer to item and tally, which outlive the call.
        Placer p;
        p.mayPlace = [this, &item] {
            auto it = images_.find(item.file);
            if (it == images_.end() || !it->second.yours) {
                return true;
            }
            auto since = yoursSince_.find(item.file);
            // With planEpoch_ at 7, a mark made at 5 was known to the plan, so a reset may replace
            // the image; a mark made at 8 came later and the download gives way.
            return since == yoursSince_.end() || since->second <= planEpoch_;
        };
        p.entry = [&item, fromCopy](const std::string& tag, std::uint64_t size,
                                    std::int64_t modified) {
            LocalImage e;
            e.file = item.file;
            e.url = item.url;
            e.bytes = size;
            e.tag = fromCopy ? "copy:" + tag : tag;
            e.mtime = modified;
            return e;
        };
        p.record = [this, &item, &tally](const LocalImage& e) {
            // The fetched image replaces the entry as a whole, and its yoursSince_ value goes with
            // it, or a later placement would judge by a mark that no longer applies.
            images_[item.file] = e;
            yoursSince_.erase(item.file);
            have_.insert(item.file);
            listedCache_.reset();
            tally.fetched += 1;
            tally.bytes += e.bytes;
            tally.replaced += item.update ? 1 : 0;
            if (job_) {
                job_->done += 1;
                job_->bytes += e.bytes;
            }
        };
        return p;
    };
    std::string failedURL = item.src;
    // Starts as NoCopy, so an item without a mirror copy goes straight to the catalog's address
    // below.
    Outcome outcome = NoCopy{};
    try {
        if (item.src != item.url) {
            outcome = fetchImage(item.src, item.file, again, true, placer(true));
            if (std::holds_alternative<NoCopy>(outcome)) {
                log("no copy of " + item.file + " on a2vusk: asking " + host(item.url));
                // From now on the item belongs to the catalog's host. If it is postponed, finish
                // groups it by src and so waits for the host that was really silent.
                item.src = item.url;
            }
        }
        if (std::holds_alternative<NoCopy>(outcome)) {
            failedURL = item.url;
            outcome = fetchImage(item.url, item.file, again, false, placer(false));
        }
        if (std::holds_alternative<Fetched>(outcome)) {
            changed();
            compactIfDue();
        }
    } catch (const std::exception& e) {
        // An exception caught here fails this one image, and the worker goes on with the next.
        outcome = Failure(e.what());
    }
    if (std::holds_alternative<Kept>(outcome)) {
        bool mark = false;
        {
            std::lock_guard g(lock_);
            auto it = images_.find(item.file);
            // The image became the user's while it was being fetched. It is noted as having a
            // newer copy, and counted only if that was not noted before.
            if (it != images_.end() && it->second.yours && !it->second.newer) {
                it->second.newer = true;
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
        // In the first pass the item waits until the other hosts are done; in the last pass it
        // counts as left for its host.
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

// Gives each silent host one more chance, then closes the sync. It runs after the first pool has
// ended, and between its own pools no worker is active, so it reads and changes tally without a
// lock there.
void LocalCatalog::finish(const std::string& what, Tally& tally, std::mutex& poolLock,
                          std::int64_t removed) {
    auto stopping = [&] {
        std::lock_guard g(lock_);
        return cancel_;
    };
    auto setNote = [&](const std::string& note) {
        {
            std::lock_guard g(lock_);
            if (job_) {
                job_->note = note;
            }
        }
        changed();
    };
    std::vector<std::string> silent;
    for (const auto& item : tally.later) {
        auto h = host(item.src);
        // Each host is kept once, in the order in which its first image was postponed.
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
        // The host has answered since its images were put off, so they go to the workers at once.
        if (!isAside(h)) {
            pool(items, true, tally, poolLock);
            continue;
        }
        setNote("trying " + h + " again");
        auto resting = [&] {
            auto at = now();
            std::lock_guard g(lock_);
            return backoff_.isAside(h, at);
        };
        // Waits in short steps, so that a stop is noticed soon.
        while (!stopping() && resting()) {
            pause(0.25);
            folder_.touch();
        }
        if (stopping()) {
            break;
        }
        auto first = items.front();
        items.erase(items.begin());
        // One image tests the host before the workers are sent to it. If it is still silent, the
        // others are counted as left without being asked: of 10 images, one counts the first
        // itself and the remaining 9 are added below.
        one(first, true, true, tally, poolLock);
        setNote("");
        if (isAside(h)) {
            tally.left += static_cast<std::int64_t>(items.size());
            tally.down[h] += static_cast<std::int64_t>(items.size());
        } else {
            pool(items, true, tally, poolLock);
        }
    }
    setNote("");
    for (const auto& [h, n] : tally.down) {
        log(h + " is still not answering: " + std::to_string(n) + " image" + (n == 1 ? "" : "s") +
            " left for the next Sync");
    }
    bool stopped = stopping();
    std::int64_t notYet = 0;
    {
        std::lock_guard g(lock_);
        // A stopped sync keeps the old syncedAt_, since the copy was not gone through to the end.
        // A finished one sets it even when images failed, and short_ then tells that some are
        // missing.
        if (stopped) {
            short_ = false;
            if (job_) {
                // With 20 planned, 5 fetched, 1 failed and 2 left, 12 are not fetched yet. A
                // result below zero is shown as none.
                notYet = job_->total - tally.fetched - tally.failed - tally.left;
                if (notYet < 1) {
                    notYet = 0;
                }
            }
        } else {
            syncedAt_ = static_cast<std::int64_t>(now());
            short_ = tally.failed + tally.left > 0;
        }
    }
    // Also stores the tags and newer marks that one changed in memory, for which it set no dirty
    // flag.
    saveRecord();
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
    log(line);
    markWritten(false);
    // Read after all downloads and removals, so the closing line describes the copy as it now
    // stands rather than what this sync did.
    auto c = counts();
    std::string countsLine = std::string(name) + ": " + std::to_string(c.titles) + " titles, " +
                             std::to_string(c.images) + " images, " + fmtMB(c.bytes) + " on disk";
    if (c.added > 0) {
        countsLine += ", " + std::to_string(c.added) + " added";
    }
    log(countsLine);
}

} // namespace vusk

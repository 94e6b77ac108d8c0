/*
 * Keeps the catalog in step with the images on disk and deletes the local catalog on request. A
 * check copies the record under lock_, reads file times without it, has the folder scanned for
 * added images, then merges the findings under lock_ again, using the record's generation to tell
 * whether remembered places still hold. An image whose file changed, or that is written through
 * the catalog, becomes the user's. Removal empties the lists in memory first and deletes files
 * afterwards, with job_ set throughout. Record saves and change notices come after lock_ is
 * released.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "common/Text.h"
#include "library/DiskImage.h"
#include "mirror/LocalCatalog.h"
#include "mirror/LocalCatalogInternal.h"

namespace vusk {

using namespace localcatalog;

namespace {

bool isAscii(std::string_view s) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // the test.
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Brings a name to Unicode form NFC, so that "e" followed by U+0301 and the single U+00E9 compare
// equal. When ICU fails, the name comes back unchanged and is compared by its bytes.
std::string composed(const std::string& s) {
    // ASCII text is composed already.
    if (isAscii(s)) {
        return s;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return s;
    }
    auto u = icu::UnicodeString::fromUTF8(s);
    if (nfc->isNormalized(u, status) && U_SUCCESS(status)) {
        return s;
    }
    // A failed check leaves its error in status, and ICU calls do nothing when handed a failing
    // status, so it is reset before normalizing.
    status = U_ZERO_ERROR;
    auto n = nfc->normalize(u, status);
    if (U_FAILURE(status)) {
        return s;
    }
    std::string out;
    n.toUTF8String(out);
    return out;
}

// Sums up the added titles as text, one line each, such as "a.img|819200|true". The map is sorted
// by name, so equal sets give equal text whatever order the folder was read in.
std::string signature(const std::map<std::string, LocalTitle>& added) {
    std::string sig;
    for (const auto& [file, t] : added) {
        if (!sig.empty()) {
            sig += "\n";
        }
        sig += file + "|" + std::to_string(t.bytes) + "|" + (t.boot ? "true" : "false");
    }
    return sig;
}

void removeFile(const std::filesystem::path& p) {
    ::unlink(p.c_str());
}

// Deletes a folder whose only entry is ".DS_Store" or that is empty; one that holds anything
// else stays.
void removeFolderIfEmpty(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // The names only decide whether ".DS_Store" may go. What keeps a folder with other entries is
    // rmdir, which refuses one that is not empty.
    if (names.size() == 1 && names[0] == ".DS_Store") {
        removeFile(folder / ".DS_Store");
    }
    ::rmdir(folder.c_str());
}

} // namespace

// Both callers hold lock_, which guards the record and the epoch. The epoch rises only when
// setYours returns true, so each image marked later gets a higher number.
void LocalCatalog::markYours(std::string_view file) {
    if (record_.setYours(file, true)) {
        record_.setSince(file, ++yoursEpoch_);
    }
}

// A recorded image whose file time differs from the recorded one is taken as written to and
// becomes the user's. With quiet set, a pass that finds nothing new returns without calling
// changed().
void LocalCatalog::markWritten(bool quiet) {
    if (quiet && reloadIfChanged()) {
        return;
    }
    // The record's names in one buffer, one after another: a mirror may record millions of
    // images.
    struct Seen {
        std::size_t at;      // the name's place in names; it ends where the next one begins
        std::uint32_t place; // the entry's place in the record
        bool yours;
        std::int64_t mtime;
    };
    std::string names;
    std::vector<Seen> recorded;
    std::uint64_t generation = 0;
    {
        std::lock_guard g(lock_);
        generation = record_.generation();
        recorded.reserve(record_.size());
        // The sizes are summed first so that names is allocated once. Both walks run under the
        // same hold of the lock, so the sum fits what is appended.
        std::size_t bytes = 0;
        record_.forEach([&bytes](const ImageRecord::View& e) { bytes += e.file.size(); });
        names.reserve(bytes);
        record_.forEachPlace([&](std::uint32_t place, const ImageRecord::View& e) {
            recorded.push_back({names.size(), place, e.yours, e.mtime});
            names += e.file;
        });
    }
    // With "ab" and "cde" recorded, names is "abcde" and the places are 0 and 2: entry 0 ends
    // where entry 1 begins, and the last one ends at the buffer's size, 5.
    const auto nameOf = [&names, &recorded](std::size_t i) {
        const auto end = i + 1 < recorded.size() ? recorded[i + 1].at : names.size();
        return std::string_view(names).substr(recorded[i].at, end - recorded[i].at);
    };
    std::vector<bool> present(recorded.size());
    std::size_t presentCount = 0;
    std::vector<std::size_t> changedFiles;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const auto& r = recorded[i];
        auto t = mtime(imagePath(std::string(nameOf(i))));
        if (!t) {
            continue;
        }
        present[i] = true;
        presentCount += 1;
        // An image that is the user's already needs no comparison, and a time of 0 gives nothing
        // to compare with. Both still count as present.
        if (r.yours || r.mtime == 0) {
            continue;
        }
        // Any difference counts, not just a later time: a file put back from an older copy has
        // changed too.
        if (*t != r.mtime) {
            changedFiles.push_back(i);
        }
    }
    auto added = scanAdded();
    auto sig = signature(added);
    {
        std::lock_guard g(lock_);
        // Entries found again by their place while none was added or erased meanwhile.
        const bool same = record_.generation() == generation;
        // Once the generation has moved on, a place may belong to another entry, so the lookup
        // goes by name instead.
        const auto isPresent = [&](std::size_t i) {
            return same ? record_.presentAt(recorded[i].place)
                        : record_.present(nameOf(i));
        };
        // The count is a cheap first test. It cannot settle the matter, since one file gone and
        // another back leaves it equal, so the loop then compares entry by entry.
        if (quiet && changedFiles.empty() && sig == addedSig_ &&
            record_.presentCount() == presentCount) {
            bool unchanged = true;
            for (std::size_t i = 0; i < recorded.size() && unchanged; ++i) {
                unchanged = isPresent(i) == present[i];
            }
            if (unchanged) {
                return;
            }
        }
        for (auto i : changedFiles) {
            const auto file = nameOf(i);
            // A download that replaced the entry meanwhile recorded its own time.
            if (const auto e = record_.view(file); e && e->mtime == recorded[i].mtime) {
                markYours(file);
            }
        }
        // The listed titles stay as they are unless a file came or went, or an added image.
        bool listing = added != addedTitles_;
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            // The comparison has to come before the update below, which overwrites the very flag
            // that isPresent reads.
            listing = listing || isPresent(i) != present[i];
            if (same) {
                record_.setPresentAt(recorded[i].place, present[i]);
            } else {
                record_.setPresent(nameOf(i), present[i]);
            }
        }
        addedTitles_ = std::move(added);
        addedSig_ = std::move(sig);
        if (listing) {
            dropListed();
        }
    }
    // Files that merely came or went do not cause a save; only changed file times do.
    if (!changedFiles.empty()) {
        saveRecord();
    }
    changed();
}

// Finds the regular files in the folder that have a disk image extension, are named by neither
// record nor titles, and are accepted by DiskImage::probe. Takes lock_ itself, in several short
// holds, so the folder is read and images are probed without it.
std::map<std::string, LocalTitle> LocalCatalog::scanAdded() {
    std::shared_ptr<const std::vector<LocalTitle>> titles;
    std::map<std::string, std::pair<std::string, LocalTitle>> seen;
    std::size_t recorded = 0;
    {
        std::lock_guard g(lock_);
        if (!hasCatalog_) {
            return {};
        }
        // Sharing the pointer keeps this list alive to the end of the scan, even if remove() puts
        // an empty one in its place; titleFiles below points into it.
        titles = titles_;
        seen = addedSeen_;
        recorded = record_.size();
    }
    // The images in the folder that may be added: what the record or a title names is not,
    // compared in composed form. The names are looked up where they are kept, never copied
    // into a set of their own, and the folder's names stand in one buffer: a mirror may know
    // millions.
    std::string names;
    std::vector<std::pair<std::size_t, std::size_t>> candidates; // each name's place and size
    std::map<std::size_t, std::string> keys; // the composed forms that differ, by candidate
    // The views point into names, which may move as it grows, so this is called only after the
    // folder has been read.
    const auto nameOf = [&names, &candidates](std::size_t i) {
        return std::string_view(names).substr(candidates[i].first, candidates[i].second);
    };
    const auto keyOf = [&](std::size_t i) {
        auto k = keys.find(i);
        return k == keys.end() ? nameOf(i) : std::string_view(k->second);
    };
    // Room for about as many names as the record holds, taken at once: its pages are only made
    // as it fills, where lists grown by doubling leave every smaller one in the heap.
    candidates.reserve(recorded + 64);
    // An estimate of 32 bytes a name: 1000 recorded images give room for 1064 names and 34048
    // bytes. Longer names only make the buffer grow.
    names.reserve((recorded + 64) * 32);
    std::error_code ec;
    std::filesystem::directory_iterator it(disksDir(), ec);
    // An unreadable folder yields no added images, but addedSeen_ stays, so a later scan can still
    // reuse earlier probes.
    if (ec) {
        return {};
    }
    const auto& extensions = DiskImage::extensions();
    for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.empty() || name[0] == '.') {
            continue;
        }
        auto ext = it->path().extension().string();
        // extension() includes the dot, so a size below 2 means no extension or a bare dot.
        // "Disk.IMG" is looked up as "img".
        if (ext.size() < 2 || !extensions.count(Text::lower(ext.substr(1)))) {
            continue;
        }
        if (auto key = composed(name); key != name) {
            // candidates.size() is the index this name is about to get, so the key must be stored
            // before the name is added.
            keys[candidates.size()] = std::move(key);
        }
        candidates.emplace_back(names.size(), name.size());
        names += name;
    }
    // The composed forms of the known names that are not composed already: few or none.
    std::unordered_set<std::string> oddKnown;
    // Candidates are looked up by composed form, which would miss a known name kept in another
    // form. The composed forms of such names are gathered here for a second lookup.
    const auto noteOdd = [&oddKnown](std::string_view file) {
        if (!isAscii(file)) {
            auto c = composed(std::string(file));
            if (c != file) {
                oddKnown.insert(std::move(c));
            }
        }
    };
    // The record, a slice of the names at a time: the lock is never held for long.
    constexpr std::size_t slice = 4096;
    std::vector<bool> known(candidates.size());
    {
        std::lock_guard g(lock_);
        record_.forEach([&](const ImageRecord::View& e) { noteOdd(e.file); });
    }
    // 10000 candidates take three holds of the lock, for 4096, 4096 and 1808 names; others can get
    // in between.
    for (std::size_t from = 0; from < candidates.size(); from += slice) {
        std::lock_guard g(lock_);
        for (std::size_t i = from; i < std::min(candidates.size(), from + slice); ++i) {
            known[i] = record_.contains(keyOf(i));
        }
    }
    // The titles' names, sorted once, only when some image is in no record.
    std::vector<std::string_view> titleFiles;
    if (std::find(known.begin(), known.end(), false) != known.end()) {
        for (const auto& t : *titles) {
            titleFiles.push_back(t.file());
            for (auto p : t.parts()) {
                titleFiles.push_back(p.file);
            }
        }
        // The binary search below relies on this order. A name listed twice does no harm.
        std::sort(titleFiles.begin(), titleFiles.end());
    }
    for (auto f : titleFiles) {
        noteOdd(f);
    }
    std::map<std::string, std::pair<std::string, LocalTitle>> cache;
    std::map<std::string, LocalTitle> answer;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (known[i]) {
            continue;
        }
        const auto key = keyOf(i);
        if (oddKnown.count(std::string(key)) ||
            std::binary_search(titleFiles.begin(), titleFiles.end(), key)) {
            continue;
        }
        const std::string name(nameOf(i));
        const auto path = disksDir() / name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link is passed over, as is a file that
        // vanished since the folder was read.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        // Modification time in seconds and size, such as "1200|819200". While both stay equal the
        // earlier probe is reused and the image is not opened again.
        auto stampKey = std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec)) + "|" +
                        std::to_string(static_cast<std::uint64_t>(st.st_size));
        LocalTitle title;
        if (auto s = seen.find(name); s != seen.end() && s->second.first == stampKey) {
            title = s->second.second;
        } else {
            auto image = DiskImage::probe(path, "");
            // A refused file is not cached, so one that is still being copied in gets another try
            // at the next scan.
            if (!image) {
                continue;
            }
            LocalTitle::Texts texts;
            texts.name = image->displayName;
            texts.lname = Text::lower(texts.name);
            texts.host = "any";
            texts.url = "added";
            // The name as it stands on disk, not its composed form, so that paths built from it
            // find the file.
            texts.file = name;
            title.setTexts(texts);
            title.bytes = image->bytes;
            title.blocks = image->blocks;
            title.boot = image->bootable;
            title.gsalso = true;
            title.added = true;
        }
        // The cache takes its copy before the title is moved into the answer on the next line.
        cache[name] = {stampKey, title};
        answer[name] = std::move(title);
    }
    std::lock_guard g(lock_);
    // The cache holds only what this scan found, so replacing the old one drops entries of files
    // that are gone.
    addedSeen_ = std::move(cache);
    return answer;
}

// Marks an image whose write needs no action here: the callback just reports success, so
// value_or's fallback is never reached.
bool LocalCatalog::noteWrite(const std::string& file) {
    return writeImage(file, [] { return true; }).value_or(false);
}

// Returns nothing when the write failed, false when it succeeded but the image has no entry or was
// the user's already, and true when this write made it the user's.
std::optional<bool> LocalCatalog::writeImage(const std::string& file,
                                             const std::function<bool()>& write) {
    {
        // The placement of a finished download takes this lock too: it either lands before
        // the write, which then goes into the new file, or sees the image as the user's.
        std::lock_guard g(lock_);
        // The callback runs with lock_ held, so it must not wait for a thread that needs this
        // lock. If it fails, nothing is marked.
        if (!write()) {
            return std::nullopt;
        }
        const auto e = record_.view(file);
        if (!e || e->yours) {
            return false;
        }
        markYours(file);
    }
    // saveRecord takes recordLock_ first and lock_ inside it; calling it with lock_ held would
    // reverse that order and could deadlock.
    saveRecord();
    log(file + " is yours now (written to); sync will leave it alone");
    changed();
    return true;
}

// Returns how many image files were deleted, or nothing when a job is running or the folder is
// taken. The lists are emptied before the first file goes, so nobody is shown titles whose images
// are disappearing.
std::optional<std::int64_t> LocalCatalog::remove() {
    std::vector<std::string> names;
    std::size_t addedCount = 0;
    {
        std::lock_guard g(lock_);
        if (job_) {
            return std::nullopt;
        }
        // The folder is claimed before job_ is set, so a refusal leaves no job behind.
        if (!folder_.take()) {
            log(std::string(name) + ": another Image Manager is working in this folder");
            return std::nullopt;
        }
        job_ = Job{};
        job_->what = "remove";
        // The names are copied because the record and the title list they come from are emptied in
        // this same block.
        record_.forEach([&names](const ImageRecord::View& e) { names.emplace_back(e.file); });
        for (const auto& t : *titles_) {
            names.emplace_back(t.file());
            for (auto p : t.parts()) {
                names.emplace_back(p.file);
            }
        }
        // Counted before the list is cleared, for the closing message. These files are not in
        // names, so they stay on disk.
        addedCount = addedTitles_.size();
        // A new empty list replaces the old one, so a scan that still holds the old pointer can
        // finish with it.
        titles_ = std::make_shared<const std::vector<LocalTitle>>();
        catalogDigest_.clear();
        catalogSkipped_ = {};
        record_.clear();
        addedTitles_.clear();
        addedSig_.clear();
        syncedAt_ = 0;
        hasCatalog_ = false;
        dropListed();
    }
    const auto disks = disksDir();
    std::int64_t count = 0;
    for (const auto& n : names) {
        if (!safeName(n)) {
            continue;
        }
        // Only a successful unlink counts: a title never downloaded adds nothing, and a name found
        // in both record and titles counts once.
        if (::unlink((disks / n).c_str()) == 0) {
            count += 1;
        }
        removeFile(disks / (n + ".part"));
    }
    std::error_code ec;
    std::vector<std::filesystem::path> leftovers;
    // Catches partial downloads whose image no list names any more. Paths are collected first
    // because the iterator need not cope with entries deleted during the walk.
    for (std::filesystem::directory_iterator it(disks, ec), end; !ec && it != end;
         it.increment(ec)) {
        auto n = it->path().filename().string();
        if (Text::endsWith(n, ".part") || n == ".DS_Store") {
            leftovers.push_back(it->path());
        }
    }
    for (const auto& p : leftovers) {
        removeFile(p);
    }
    for (const char* f : {"images.tsv", "images.tsv.tmp", journalName, "catalog.json",
                          "catalog.json.tmp", "kept.json"}) {
        removeFile(dir_ / f);
    }
    // Temporary files of record writes cut off by the end of a process.
    std::vector<std::filesystem::path> temps;
    // These names end in a process id and a counter, such as "images.tsv.tmp-812-3", so they can
    // only be found by their beginning.
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end;
         it.increment(ec)) {
        auto n = it->path().filename().string();
        if (n.starts_with("images.tsv.tmp-") || n.starts_with("catalog.json.tmp-") ||
            n.starts_with("kept.json.tmp-")) {
            temps.push_back(it->path());
        }
    }
    for (const auto& p : temps) {
        removeFile(p);
    }
    folder_.release();
    // In this order, since a folder that contains the other can only go once the inner one is
    // gone.
    removeFolderIfEmpty(disks);
    removeFolderIfEmpty(dir_);
    {
        // Taken after the deletions, so that they are not later mistaken for another instance's
        // change. With the record, catalog and journal gone the stamp is "-|-".
        auto stampNow = diskStamp();
        std::lock_guard g(lock_);
        stamp_ = stampNow;
        job_.reset();
    }
    auto dirText = dir_.string();
    log(std::string(name) + " removed: " + std::to_string(count) + " image file(s) deleted from " +
        dirText);
    if (addedCount > 0) {
        log(std::to_string(addedCount) + (addedCount == 1 ? " image" : " images") + " you added " +
            (addedCount == 1 ? "is" : "are") + " still in " + disks.string());
    }
    changed();
    return count;
}

// Begins with a space because it is appended to the warning's last sentence. One image gives " The
// 1 image you added to the folder stays where it is."; none gives an empty string.
std::string LocalCatalog::addedNote() const {
    std::size_t n = 0;
    {
        std::lock_guard g(lock_);
        n = addedTitles_.size();
    }
    if (n == 0) {
        return "";
    }
    return " The " + std::to_string(n) + " image" + (n > 1 ? "s" : "") +
           " you added to the folder stay" + (n == 1 ? "s" : "") + " where " +
           (n == 1 ? "it is" : "they are") + ".";
}

std::string LocalCatalog::removeWarning(const std::string& here) const {
    auto c = counts();
    // The phrase follows the count: 0 gives "any Yours (Local) copies", 1 gives "your 1 Yours
    // (Local) copy", 2 gives "your 2 Yours (Local) copies".
    std::string yoursPhrase = c.yours == 0
                                  ? std::string("any Yours (Local) copies")
                                  : "your " + std::to_string(c.yours) + " Yours (Local) cop" +
                                        (c.yours == 1 ? "y" : "ies");
    // Added images survive the removal, so they are taken off the number of titles: 120 titles
    // with 5 added are announced as 115.
    return "This deletes the entire local catalog from " + here + ", all " +
           std::to_string(c.images) + " image files (" + std::to_string(c.titles - c.added) +
           " titles, " + fmtMB(c.bytes) + "). That includes " + yoursPhrase +
           ", and changes made to them are lost. To get the catalog back you have to download "
           "all of it again." +
           addedNote();
}

} // namespace vusk

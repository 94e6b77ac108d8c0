#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "mirror/CopyMap.h"
#include "mirror/FolderLock.h"
#include "mirror/ImageDownloader.h"
#include "mirror/ImageRecord.h"
#include "mirror/LocalImage.h"
#include "mirror/LocalTitle.h"

struct stat;

namespace asio {
class thread_pool;
}

namespace vusk {

struct SyncPlan;

// The local read-write mirror of the maker's online disk catalog, kept in one folder: its
// titles, the record of the image files it fetched ("images.tsv"), the user's own and added
// images, the card's JSON for it, and the download, sync and reset jobs that fill it.
//
// Every operation may be called from any thread. One recursive lock guards the state; file
// work, network waits and the callbacks run without it. Only a job raises errors, and it
// reports them in the log.
class LocalCatalog {
public:
    // Hashes any text alike, so that a set of names is asked with a view without a copy.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    using FileSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
    using LogFn = std::function<void(const std::string&)>;
    using ChangeFn = std::function<void()>;
    // The time source and the pauses of the mirror's timer logic (host back-off, retries,
    // stale locks), injectable so that it is testable without waiting. Empty members use the
    // system clock and real sleeping.
    struct Clock {
        std::function<double()> now;       // Unix time in seconds, with fraction
        std::function<void(double)> sleep; // pauses the calling thread for so many seconds
    };

    // The progress of the running job.
    struct Job {
        std::string what; // "sync", "download", "reset", "remove"
        std::int64_t total = 0;
        std::int64_t done = 0;
        std::int64_t failed = 0;
        std::uint64_t bytes = 0;
        std::uint64_t bytesTotal = 0;
        std::string note;
        bool operator==(const Job&) const = default;
    };

    // What a job fetches again although the folder has it.
    struct Reset {
        enum class Kind { none, files, yours };
        Kind kind = Kind::none;
        std::vector<std::string> fileNames; // for Kind::files
        static Reset none() { return {}; }
        static Reset yours() { return {Kind::yours, {}}; }
        static Reset files(std::vector<std::string> names) {
            return {Kind::files, std::move(names)};
        }
        bool operator==(const Reset&) const = default;
    };

    struct Counts {
        std::int64_t added = 0;
        std::int64_t titles = 0;
        std::int64_t images = 0;
        std::int64_t yours = 0;
        std::int64_t newer = 0;
        std::uint64_t bytes = 0;
        bool operator==(const Counts&) const = default;
    };

    struct Category {
        std::string k;
        std::string name;
    };

    // The catalog or an image was not obtained; the text says why.
    using Failure = ImageDownloader::Failure;
    // What one image's download came to, passed from the downloader to the sync as a value:
    // fetched; its host set aside; the job stopped; no copy on the copy host; kept out because
    // it finished after the image became the user's; failed.
    using Fetched = ImageDownloader::Fetched;
    using HostAside = ImageDownloader::HostAside;
    using Stopped = ImageDownloader::Stopped;
    using NoCopy = ImageDownloader::NoCopy;
    using Kept = ImageDownloader::Kept;
    using Outcome = ImageDownloader::Outcome;

    // One catalog image to check or download.
    struct WorkItem {
        std::string file;
        std::string url;
        std::string src; // the copy host's URL when the catalog names one, else url
        bool fetch = false;
        bool update = false;
        bool operator==(const WorkItem&) const = default;
    };

    // The counters of one sync.
    struct Tally {
        std::int64_t fetched = 0;
        std::int64_t newer = 0;
        std::int64_t replaced = 0;
        std::int64_t failed = 0;
        std::int64_t left = 0;
        std::uint64_t bytes = 0;
        std::vector<WorkItem> later;
        std::map<std::string, std::int64_t> down;
    };

    static constexpr std::string_view name = "Vusk Catalog Local R/W";
    static constexpr std::string_view dirName = "Vusk Catalog Local";
    static constexpr std::string_view prefix = "/vusk-local";
    static constexpr std::string_view disksPath = "vusk-local/disks/";
    static constexpr std::int64_t perPage = 18;
    static constexpr std::int64_t syncEvery = 86400;
    static constexpr std::int64_t syncAtOpen = 3600;
    // The largest catalog reply taken, far above a real catalog's few megabytes: a reply that
    // goes on and on fails the job instead of filling the memory.
    static constexpr std::int64_t maxCatalogBytes = 64 * 1024 * 1024;
    // Never judged stale while its job runs: a running job touches it at least this often.
    static constexpr std::chrono::seconds lockTouchEvery{20};

    static std::string catalogURL(); // the built-in catalog address
    static const std::unordered_set<std::string>& headHosts();
    static double fetchTimeout(); // ZUM_LOCAL_TIMEOUT, default 30
    static double hostRest();     // ZUM_LOCAL_HOST_REST, default 15
    static const std::vector<Category>& cats();

    explicit LocalCatalog(std::filesystem::path dir,
                          std::optional<std::string> catalogURL = std::nullopt, Clock clock = {});
    // Stops a running job and waits for it, so that no job outlives its mirror.
    ~LocalCatalog();
    LocalCatalog(const LocalCatalog&) = delete;
    LocalCatalog& operator=(const LocalCatalog&) = delete;

    static std::filesystem::path defaultDir(const std::filesystem::path& library);

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path disksDir() const { return dir_ / "disks"; }
    std::filesystem::path imagePath(const std::string& file) const { return disksDir() / file; }

    void setOnLog(LogFn fn);
    void setOnChange(ChangeFn fn);
    LogFn onLog() const;
    ChangeFn onChange() const;

    // Record files.
    void load();
    void saveRecord();
    void saveKept(const std::vector<LocalTitle>& kept);
    std::string diskStamp() const;
    bool reloadIfChanged();

    // The titles of a catalog. A text nested deeper than any catalog gives none; a title
    // whose file name or address cannot be kept as it is, or that holds a text longer than any
    // catalog needs, is left out, and its name (cut short) and the reason are added to
    // skipped.
    static std::vector<LocalTitle> parseCatalog(std::string_view bytes,
                                                std::vector<std::string>* skipped = nullptr);
    static CopyMap parseMirror(std::string_view bytes);
    // The titles (as parseCatalog) and the copy map (as parseMirror) of a catalog, parsed once;
    // titles the same as those of previous share their texts. Given same, it is set when the
    // titles are all of previous, in its order, and then none are given.
    static std::pair<std::vector<LocalTitle>, CopyMap>
    readCatalog(std::string_view bytes, std::vector<std::string>* skipped,
                const std::vector<LocalTitle>* previous = nullptr, bool* same = nullptr);
    static std::vector<LocalTitle> merge(std::vector<LocalTitle> titles,
                                         const std::vector<LocalTitle>& kept);
    static std::string fileName(std::string_view url);
    static std::optional<std::int64_t> mtime(const std::filesystem::path& file);
    static double seconds(const char* variable, double fallback);
    // The record's text for these entries ("images.tsv").
    static std::string recordText(std::int64_t syncedAt,
                                  const std::unordered_map<std::string, LocalImage>& images);

    // Listing and counts.
    bool enabled() const;
    std::int64_t synced() const;
    std::vector<LocalTitle> listed() const;
    std::int64_t count() const;
    Counts counts() const;
    std::vector<LocalImage> imageRows(const std::string& which) const;
    std::string status(const std::string& file) const;
    std::vector<LocalTitle> filter(const std::string& q, const std::string& cat,
                                   const std::string& host) const;
    // The listing at one revision of the mirror's state: what the lists show of the titles of
    // listed(), in its order, and the status() of every file, read together under the lock.
    // It never changes once made, so any thread may keep and read it without a copy or the
    // lock; a later change of the mirror gives a new one, and while nothing changed the same
    // one is handed out again.
    struct Listing {
        // One listed title without its catalog object.
        struct Title {
            std::string name;
            std::string lname;
            std::string file;
            std::string cat;
            std::string host;
            std::uint64_t bytes = 0;
            std::uint64_t blocks = 0;
            bool boot = false;
            bool gsalso = false;
            std::optional<std::int64_t> featured;
            bool gsOnly() const { return host.empty() || host == "gs"; }
        };
        // Shared by the listings of one set of titles, whose statuses differ.
        std::shared_ptr<const std::vector<Title>> titles;
        // status() of each title's file, in the order of titles.
        std::vector<std::string> statuses;
        // Every file whose status() is not empty, with it, ordered by file name.
        std::vector<std::pair<std::string, std::string>> marked;

        // status() of any file at this revision.
        const std::string& status(const std::string& file) const;
        // The positions in titles of filter()'s titles, in filter()'s order.
        std::vector<std::size_t> filtered(const std::string& q, const std::string& cat,
                                          const std::string& host) const;
    };
    std::shared_ptr<const Listing> listing() const;
    // The recorded files present in "disks" (a copy).
    FileSet have() const;

    // The titles of listed(), in its order, at one revision of the state, without a copy of
    // any: where each stands among the catalog's titles (shared, never changed) or the added
    // ones. It never changes once made, so any thread may keep and read it without the lock;
    // while nothing changed the same one is handed out again.
    class Listed {
    public:
        Listed(std::shared_ptr<const std::vector<LocalTitle>> catalog,
               std::vector<LocalTitle> added, std::vector<std::uint32_t> order);
        std::size_t size() const { return order_.size(); }
        const LocalTitle& operator[](std::size_t i) const {
            const auto at = order_[i];
            return at < catalog_->size() ? (*catalog_)[at] : added_[at - catalog_->size()];
        }
        // What the hub counts of them, worked out when first asked for.
        struct Hub {
            std::int64_t total8 = 0;
            std::int64_t totalgs = 0;
            std::vector<std::pair<std::int64_t, std::int64_t>> cats; // n and n8, as cats()
        };
        const Hub& hub() const;
        // The places of filter()'s titles, in filter()'s order.
        std::vector<std::uint32_t> filtered(const std::string& q, const std::string& cat,
                                            const std::string& host) const;

    private:
        std::shared_ptr<const std::vector<LocalTitle>> catalog_;
        std::vector<LocalTitle> added_;
        std::vector<std::uint32_t> order_;
        mutable std::once_flag hubOnce_;
        mutable Hub hub_;
    };
    std::shared_ptr<const Listed> listedTitles() const;

    // The user's own images and removal.
    void markWritten(bool quiet);
    bool noteWrite(const std::string& file);
    // Runs the card's write into one image under the mirror's lock, so that no finished
    // download replaces the file between the write and its note; when write() succeeds the
    // image is noted as noteWrite() notes it. None when write() fails, else whether the image
    // became the user's just now.
    std::optional<bool> writeImage(const std::string& file, const std::function<bool()>& write);
    std::vector<LocalTitle> addedList() const;
    std::optional<std::int64_t> remove();
    std::string removeWarning(const std::string& here) const;
    std::string addedNote() const;

    // JSON for the card.
    std::string hubJSON() const;
    std::string pageJSON(std::int64_t page, const std::string& base, bool writable) const;
    std::string searchJSON(const std::string& q, std::int64_t page, const std::string& base,
                           bool writable, const std::string& cat, const std::string& host) const;
    static std::string rowJSON(const LocalTitle& title, const std::string& base, bool writable,
                               bool withBytes, const FileSet& have);
    static std::pair<std::int64_t, std::vector<LocalTitle>>
    paged(const std::vector<LocalTitle>& titles, std::int64_t page);
    static std::string pct(std::string_view file);
    static std::string fmtMB(std::uint64_t bytes);
    std::optional<std::filesystem::path> findFile(const std::string& file) const;

    // Jobs.
    bool busy() const;
    std::optional<Job> currentJob() const;
    std::string jobLine() const;
    std::string statusLine() const;
    bool start(const std::string& what, const Reset& reset, bool announce);
    void stop();
    bool autoSync(bool atOpen, std::int64_t now);

    // The lower-cased host part of a URL text.
    static std::string host(std::string_view url);

    // How often a running job touches its ".working" lock (tests shorten it).
    void setLockHeartbeat(std::chrono::milliseconds every);
    // The seconds this object spent writing the record files, its journal's entries included.
    double recordSeconds();

private:
    // Which file a placed download is: its inode, size and modification time to the
    // nanosecond, as the journal names it.
    struct Placed {
        std::uint64_t ino = 0;
        std::uint64_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const Placed&) const = default;
    };
    // The "images.tsv" that the journal extends: the digest of its text, and its identity on
    // disk when this object last read or wrote it.
    struct RecordBase {
        std::string digest; // empty when there is no record
        Placed file;
    };

    ImageDownloader::Parts downloaderParts(); // for the constructor
    double now() const;
    void pause(double seconds) const;
    void log(const std::string& line) const;
    void changed() const;
    // Forgets the listed titles after a change of the titles, the present files or the added
    // images; under the lock.
    void dropListed();
    // Whether a title is listed: its image is a recorded file present in "disks"; under the
    // lock.
    bool isListed(const LocalTitle& title) const;
    // The present files among the parts of these titles; under the lock.
    FileSet presentParts(const Listed& titles, std::size_t from, std::size_t to) const;

    // The record's journal ("images.journal"). Both run with recordLock_ held; journalEntry
    // also with lock_ held. False when the entry could not be written.
    bool journalEntry(const LocalImage& entry, const Placed& placed);
    void compactLocked(); // rewrites "images.tsv" from the state and ends the journal
    // Writes "images.tsv" from the state: the digest of its text and its bytes, and the file's
    // status in written; none when it could not be written. With recordLock_ held.
    std::optional<std::pair<std::string, std::uint64_t>> writeRecord(struct ::stat& written);
    void compactIfDue(); // compacts once the journal has outgrown the record
    void closeJournal(); // with recordLock_ held
    static std::optional<Placed> placedFile(const std::filesystem::path& file);
    static Placed placedOf(const struct ::stat& status);

    std::map<std::string, LocalTitle> scanAdded();
    void markYours(std::string_view file); // under the lock

    // Downloader.
    // The titles of a catalog that cannot be mirrored, as the log names them: the first few,
    // and how many more.
    struct Skipped {
        std::vector<std::string> shown;
        std::size_t more = 0;
    };
    // A catalog fetched and read. Its titles are the very list held when it came back
    // unchanged, and then it has no copy map of its own: the one held stays.
    struct FetchedCatalog {
        std::shared_ptr<const std::vector<LocalTitle>> titles;
        std::shared_ptr<const CopyMap> mirror;
        std::string digest; // of its text
        Skipped skipped;
    };
    FetchedCatalog fetchCatalog();
    static Skipped firstSkipped(std::vector<std::string> skipped);
    // Writes the catalog's text as "catalog.json", or throws.
    void writeCatalog(std::string_view text) const;
    void logSkipped(const Skipped& skipped) const;
    // The catalog's own titles among those held: titles_ itself unless it holds retired ones.
    std::shared_ptr<const std::vector<LocalTitle>> catalogTitles() const; // under the lock
    std::optional<std::uint64_t> freeBytes() const;

    // Sync.
    void runJob(std::string what, Reset reset);
    // A sync's steps: the plan from the record and the fetched catalog, applied to the state
    // under the lock; the removal of the gone images; the room check; the pool's work; the
    // finish with the hosts set aside.
    void sync(const std::string& what, const Reset& reset);
    SyncPlan planAndApply(const Reset& reset);
    void applyPlan(SyncPlan& plan); // under the lock; takes the plan's titles
    std::int64_t removeGone(const SyncPlan& plan);
    void checkRoom(std::uint64_t need) const;
    void startFetching(const SyncPlan& plan); // the job's totals; every host answering
    void pool(std::vector<WorkItem> items, bool final, Tally& tally, std::mutex& poolLock);
    // The same for count items, each made when a worker takes it.
    void pool(std::size_t count, const std::function<WorkItem(std::size_t)>& items, bool final,
              Tally& tally, std::mutex& poolLock);
    void finish(const std::string& what, Tally& tally, std::mutex& poolLock, std::int64_t removed);

    // One work item: an image present is checked and fetched again when its copy changed;
    // the download's outcome is booked in the tally.
    void one(WorkItem item, bool final, bool again, Tally& tally, std::mutex& poolLock);
    bool recheck(WorkItem& item, Tally& tally); // true: it is to be fetched again
    bool copyChanged(const WorkItem& item, const LocalImage& entry);
    Outcome fetchItem(WorkItem& item, bool again, Tally& tally, std::string& failedURL);
    void book(const WorkItem& item, bool final, const Outcome& outcome,
              const std::string& failedURL, Tally& tally, std::mutex& poolLock);
    // Moves a checked download of the item into place and books it, under the locks.
    ImageDownloader::Placement placeDownload(const WorkItem& item, bool fromCopy, Tally& tally,
                                             const std::filesystem::path& part,
                                             const std::filesystem::path& target,
                                             const Fetched& fetched);

    // The finish: the set-aside hosts tried again once they rested, the job's note, and the
    // line that sums the sync up.
    void retrySilentHosts(Tally& tally, std::mutex& poolLock);
    void setNote(const std::string& note);
    static std::string summaryLine(const std::string& what, bool stopped, const Tally& tally,
                                   std::int64_t removed, std::int64_t notYet);

    const std::filesystem::path dir_;
    const std::string source_;
    const Clock clock_;
    // The ".working" lock a job holds.
    FolderLock folder_;
    // The image downloads, their stop and the hosts' back-off.
    ImageDownloader downloader_;

    mutable std::recursive_mutex lock_;
    // The catalog's titles: never changed in place, so that a job and the listings share them
    // without a copy. Never null.
    std::shared_ptr<const std::vector<LocalTitle>> titles_ =
        std::make_shared<const std::vector<LocalTitle>>();
    // The record, with which of its images are present in "disks" (have) and when each
    // became the user's.
    ImageRecord record_;
    std::map<std::string, LocalTitle> addedTitles_;
    std::map<std::string, std::pair<std::string, LocalTitle>> addedSeen_;
    std::string addedSig_;
    // The listed titles, where they stand and as the lists show them, each made when first
    // asked for; every change of the titles, the present files or the added images drops
    // both.
    struct ListedCache {
        std::shared_ptr<const Listed> listed;
        std::shared_ptr<const std::vector<Listing::Title>> shown;
    };
    mutable std::optional<ListedCache> listedCache_;
    // The listed titles as last made, read without lock_ (count() for the card's catalog
    // pages), so that a job holding lock_ for a while holds no page up; under listedLock_.
    mutable std::mutex listedLock_;
    mutable std::shared_ptr<const Listed> listedNow_;
    mutable std::shared_ptr<const Listing> listingCache_;
    std::int64_t syncedAt_ = 0;
    bool hasCatalog_ = false;
    // Never changed in place, so that a sync plans with it without a copy. Never null.
    std::shared_ptr<const CopyMap> mirror_ = std::make_shared<const CopyMap>();
    // The SHA-256 of the catalog text that titles_ and mirror_ were read from (empty when
    // none was), and the titles of it that cannot be mirrored: a catalog fetched again with
    // the same text is the one held, and is not read again.
    std::string catalogDigest_;
    Skipped catalogSkipped_;
    std::optional<Job> job_;
    std::string stamp_;
    std::int64_t autoTried_ = 0;
    bool short_ = false;
    // Counts the images becoming the user's; the record keeps when each did, so that a
    // download finishing later can tell.
    std::uint64_t yoursEpoch_ = 0;
    std::uint64_t planEpoch_ = 0; // yoursEpoch_ when the running sync planned its work
    // A load found finished downloads whose move into place was cut off; the next sync, which
    // holds the folder, loads again and completes them.
    bool placementsWaiting_ = false;
    std::chrono::milliseconds heartbeat_{lockTouchEvery};

    // Wakes the pauses of a job (between attempts, while a host rests) at a stop.
    mutable std::mutex pauseLock_;
    mutable std::condition_variable pauseWake_;

    mutable std::mutex callbackLock_;
    LogFn onLog_;
    ChangeFn onChange_;

    // Taken before lock_ when both are needed. Orders the record's saves, the journal's
    // entries and the moves of downloads into place, so that a save never falls between an
    // entry and the move it announces.
    std::mutex recordLock_;
    RecordBase base_; // under recordLock_
    // What the next journal entry may do: start a new journal (base_ was just read or written
    // and no entry on disk is needed), append to the one of journalBytes_, or neither, so that
    // the whole record is written first.
    enum class Journal { rewrite, start, append };
    Journal journal_ = Journal::rewrite; // under recordLock_
    std::uint64_t journalBytes_ = 0;     // under recordLock_
    int journalFd_ = -1; // open for appending while the journal is ours, under recordLock_
    std::uint64_t recordBytes_ = 0; // the size of base_'s text, under recordLock_
    double recordSeconds_ = 0;      // time spent writing the record, under recordLock_

    // Runs the jobs one after another on a thread of its own, made at the first start.
    std::mutex jobsLock_;
    std::unique_ptr<asio::thread_pool> jobs_;
};

} // namespace vusk

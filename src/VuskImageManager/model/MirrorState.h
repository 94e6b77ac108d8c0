#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mirror/LocalCatalog.h"

#include "model/ModelAlert.h"
#include "model/ModelClock.h"
#include "model/ModelWork.h"

namespace vusk {

// The library's read-write mirror of the online disk catalog as the window shows it: the mirror
// held, its counts and job state, the sidebar's rows and the panel's list with the panel's
// choices, the jobs, the removal and the timed checks. The mirror's own callbacks and reads come
// back here on the main thread; what changed is announced by changed(), a change of the panel's
// choice by selChanged(). Main thread only; its background work runs on the ModelWork lanes it
// is given.
class MirrorState : public QObject {
    Q_OBJECT

public:
    // What the panel shows: one category ("F" for the featured titles), the titles of one host
    // ("gs" or "8"), or one of the mirror's lists.
    struct Sel {
        enum class Kind { cat, host, all, images, yours, newer, added };
        Kind kind = Kind::all;
        std::string value; // the category key or the host; empty for the lists

        static Sel cat(std::string key) { return {Kind::cat, std::move(key)}; }
        static Sel host(std::string machine) { return {Kind::host, std::move(machine)}; }
        static Sel of(Kind kind) { return {kind, {}}; }
        bool operator==(const Sel&) const = default;
    };

    // One row of the sidebar's mirror section.
    struct SideRow {
        Sel sel;
        std::string label;
        std::optional<std::int64_t> count;
        std::string mark; // "*", "+", "!" or " "
        bool operator==(const SideRow&) const = default;
    };

    // One row of the panel's list.
    struct Row {
        std::int64_t id = 0;
        std::string name;
        std::string file;
        bool boot = false;
        std::optional<std::uint64_t> blocks;
        std::uint64_t bytes = 0;
        std::string status; // "newer", "yours", "added" or empty
        bool operator==(const Row&) const = default;
    };

    // What the mirror objects are made with and how they are shown; empty members take the
    // application's own: the built-in catalog address, the desktop's file manager, Qt's folder
    // chooser.
    struct Hooks {
        std::optional<std::string> catalogURL;
        std::function<void(const std::filesystem::path&)> reveal;
        // Shown with the chooser's button text and message; the chosen folder, or none.
        std::function<std::optional<std::string>(const std::string& prompt,
                                                 const std::string& message)>
            pickDir;
    };

    // The mirror's jobs the window starts.
    enum class Job { download, sync, reset };

    // What the part takes from its surroundings.
    struct Given {
        ModelClock clock;
        // The lanes its reads, attaches, checks and removals run on; outlives nothing of the
        // part's work (its owner waits for it before the part ends).
        ModelWork* work = nullptr;
        // Shows the alert and answers on the main thread; without it nothing is confirmed.
        std::function<void(const ModelAlert&, std::function<void(bool proceed)>)> confirm;
        // Adds a line to the share's log.
        std::function<void(const std::string& line)> log;
        // Hands the mirror held (or none) to the share server held, if any.
        std::function<void(const std::shared_ptr<LocalCatalog>&)> linkServer;
    };

    explicit MirrorState(Given given, QObject* parent = nullptr);
    ~MirrorState() override;
    MirrorState(const MirrorState&) = delete;
    MirrorState& operator=(const MirrorState&) = delete;

    // --- The panel's choices; each is announced only when it changes ---

    const std::optional<Sel>& sel() const { return sel_; }
    void setSel(std::optional<Sel> sel);
    bool sortStatus() const { return sortStatus_; }
    void setSortStatus(bool byStatus);
    const std::optional<std::string>& picked() const { return picked_; }
    void setPicked(std::optional<std::string> file);

    // --- The mirror's state, as last read ---

    const LocalCatalog::Counts& counts() const { return counts_; }
    bool enabled() const { return enabled_; }
    bool busy() const { return busy_; }
    const std::string& jobLine() const { return jobLine_; }
    std::int64_t synced() const { return synced_; }
    // Moves on whenever the counts, the sync time, enabled() or busy() change.
    std::int64_t rev() const { return rev_; }
    // The mirror's files are being deleted.
    bool removing() const { return removing_; }
    const std::shared_ptr<LocalCatalog>& local() const { return local_; }
    // Puts a mirror object in place of the held one without attaching it.
    void setLocal(std::shared_ptr<LocalCatalog> mirror);

    // --- Attaching ---

    // Takes effect for the mirror objects made from then on.
    void setHooks(Hooks hooks);
    // Makes the mirror object of the folder and wires it up, replacing any earlier one; without
    // a folder, none is held and the panel's choice goes.
    void attach(const std::optional<std::filesystem::path>& dir);
    // Lets go of the held mirror and opens the folder's on a worker (attach lane) together with
    // its first read; the newest call's mirror is attached on the main thread, an earlier one's
    // is dropped. The mirror let go of ends on the worker too.
    void attachOffMain(const std::optional<std::filesystem::path>& dir);
    // Copies the mirror's state into the published properties.
    void refresh();
    // Sends the held mirror's log lines to the share's log again (the share server takes them
    // while it holds the mirror).
    void takeLog();
    // Asks the held mirror, off the main thread, whether its sync is due; atOpen for the check
    // made when the window opens.
    void autoSync(bool atOpen);

    // --- Rows ---

    // The sidebar's mirror rows; built once per rev().
    const std::vector<SideRow>& sideRows() const;
    // The label of the side row of that selection; "All titles" when there is none.
    std::string label(const Sel& sel) const;
    // The panel's list as held: the one requestRows() last brought in, or none without a
    // selection or a mirror. Reading it builds and reads nothing.
    const std::vector<Row>& rows() const;
    // Brings rows() to the list for sel(), built once per rev(), selection and sort, and
    // returns it. A long one is built on a worker thread with a read of the mirror and published
    // as a change when done; until then the list shown before stays. The panel asks at each
    // change of the mirror it shows.
    const std::vector<Row>& requestRows();
    // Whether rows() is the list of sel() in force, not the one shown before it.
    bool rowsCurrent() const;
    // The list's cache key of a selection.
    static std::string selKey(const Sel& sel);

    // --- Actions ---

    // The job's name as the mirror knows it: "download", "sync" or "reset".
    static std::string rawValue(Job job);
    // Starts the job on the held mirror, announced, then reads the mirror again; false without
    // a mirror or when the mirror does not start it (a job runs).
    bool start(Job job, const LocalCatalog::Reset& reset = LocalCatalog::Reset::none());
    // Stops the held mirror's job; what it leaves comes back through the mirror's callbacks.
    void stop();
    // Asks twice, through the alert hook, then deletes the mirror's files on a worker thread;
    // the result is published on the main thread.
    void removeAsk();
    // Reveals the image of that name in the mirror's "disks" folder, or the mirror folder (its
    // parent while it does not exist).
    void reveal(const std::optional<std::string>& file) const;
    // Asks for another mirror folder through the hooks; the chosen one, or none.
    std::optional<std::string> pickDir() const;

    // The catalog web site's host name, taken from the built-in catalog address.
    static const std::string& siteHost();

Q_SIGNALS:
    // The mirror's state, its rows or the panel's sort or pick changed.
    void changed();
    // sel() changed, or the mirror went away with it; the rest may have changed with it.
    void selChanged();

private:
    struct Read;
    using CatCounts = std::vector<std::pair<Sel, std::pair<std::string, std::int64_t>>>;
    static Read readOf(const LocalCatalog& mirror, bool removing, std::int64_t removingImages);
    static CatCounts countCats(const LocalCatalog& mirror);
    static std::vector<Row> buildRows(const LocalCatalog& mirror, const Sel& sel, bool sortStatus);
    void attached(std::uint64_t serial, std::shared_ptr<LocalCatalog> mirror,
                  std::shared_ptr<Read> read);
    // Takes the mirror over: its callbacks, its timed checks, the share's link to it.
    void adopt(std::shared_ptr<LocalCatalog> mirror);
    void detach(LocalCatalog& mirror);
    // The refreshes of the debounce and the poll: read on a worker thread, applied here.
    void refreshOffMain();
    void apply(Read read);
    void poll();
    void mirrorChanged();
    void startWatch();
    void watchFired(std::uint64_t serial);
    void remove(std::int64_t images);
    void removeDone(const std::shared_ptr<LocalCatalog>& mirror,
                    std::optional<std::int64_t> removed);
    void ask(const ModelAlert& alert, std::function<void(bool proceed)> answered);
    // What the row lists are made of apart from rev(): while it stays the same (a download
    // only adds image files), the lists are taken over by the next revision instead of being
    // read from the mirror again.
    std::string contentKey(const std::optional<Sel>& sel) const;
    std::string rowsKey() const;

    Given given_;
    Hooks hooks_;

    std::optional<Sel> sel_;
    bool sortStatus_ = false;
    std::optional<std::string> picked_;
    LocalCatalog::Counts counts_;
    bool enabled_ = false;
    bool busy_ = false;
    std::string jobLine_;
    std::int64_t synced_ = 0;
    std::int64_t rev_ = 0;
    std::shared_ptr<LocalCatalog> local_;
    // Another mirror was taken over and its state is not published yet: its folder is news to
    // the views even when its counts and flags are those shown before (two mirrors not
    // downloaded).
    bool replaced_ = false;

    // The derived rows: the side rows of a revision and the category and host rows' counts over
    // the listed titles with the content they count, memos filled by the const reads; the list
    // of a revision, selection and sort with the content it was made of, filled by
    // requestRows() and by the reads of the mirror.
    mutable std::optional<std::pair<std::int64_t, std::vector<SideRow>>> sideCache_;
    std::optional<std::pair<std::string, std::vector<Row>>> rowsCache_;
    std::string rowsContent_;
    mutable std::string catCountsKey_;
    mutable CatCounts catCounts_;

    bool removing_ = false;
    std::int64_t removingImages_ = 0;
    bool refreshPending_ = false;
    bool pollScheduled_ = false;
    bool reading_ = false;
    bool readAgain_ = false;
    // Counts the refreshes read on the main thread; a worker's read taken before the last of
    // them is dropped.
    std::uint64_t readSerial_ = 0;
    // The running watch timer's serial; a timer of an earlier mirror stops at its next turn.
    std::uint64_t watchSerial_ = 0;
    // Counts the mirrors asked for; only the last one asked for is attached.
    std::uint64_t attachSerial_ = 0;
};

} // namespace vusk

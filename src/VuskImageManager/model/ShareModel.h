#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/Time.h"
#include "library/DiskImage.h"
#include "library/HubConfig.h"
#include "media/AudioTrack.h"
#include "media/ConversionTools.h"
#include "media/StillPic.h"
#include "mirror/LocalCatalog.h"
#include "server/ShareServer.h"

#include "model/AddressWatch.h"
#include "model/AppSettings.h"
#include "model/ColumnLayout.h"
#include "model/ConversionState.h"
#include "model/FolderIndex.h"
#include "model/FolderTree.h"
#include "model/FolderWatcher.h"
#include "model/LibraryState.h"
#include "model/MirrorState.h"
#include "model/ModelAlert.h"
#include "model/ModelClock.h"
#include "model/ModelWork.h"
#include "model/SettingsStore.h"
#include "model/ShareState.h"
#include "model/StatusSlot.h"
#include "model/TableState.h"
#include "model/Theme.h"

namespace vusk {

struct LibraryScan;

// The application's state for every view: the settings, the library's scanned contents, the
// share server's status and the mirror's state. Used on the main thread only: what the core
// reports from its own threads is queued onto the main thread, and a model that is gone by then
// is left alone.
//
// The state lives in parts by concern, each with its own change signals: the share
// (ShareState), the library's lists (LibraryState), the folder tree and the category choice
// (FolderTree), the library table's rows and columns (TableState), the mirror (MirrorState), the
// converters (ConversionState) and the typed settings (AppSettings). This class owns them and
// hands them to the views to read, const (library(), table(), mirror(), ...); every change a
// view makes is one of this class's steps, which calls the parts' own operations: a click on a
// sidebar row, a column drag, a pick in the mirror's list. This class holds the stored settings
// of the share and the look, and runs the steps that span several parts or need its own: a
// library switch, a rescan, a look switch, sharing, the category edits, storing a choice and
// handing it to the server. Each part's change is
// published as a change of its aspects: aspectsChanged() with them, and changed(); a view
// redraws only for the aspects it shows (onChange()). The share's reports and the activity tick
// reach the views through ShareState's signals alone.
//
// The stored settings have a getter of their name and a setter, which runs the property's
// observer on every assignment, also of an equal value; the parts' choices (the folds, the
// category choice, the table's choices and columns, the mirror panel's selection, the
// converters) publish only a real change.
class ShareModel : public QObject {
    Q_OBJECT

public:
    // The aspects of the published state. A mirror's download redraws neither the
    // table nor the sidebar's tree, a column drag neither the mirror nor the sharing card.
    enum class Aspect : unsigned {
        look = 1u << 0,       // uiTheme()
        sharing = 1u << 1,    // folderPath(), writable(), advertise(), port()
        library = 1u << 2,    // library(): scanned(), the scan's lists and counts, folders()
        columns = 1u << 3,    // table().cols()
        tree = 1u << 4,       // the folder tree's folds
        categories = 1u << 5, // the hub, its choice, folderTree().showCategories()
        mirror = 1u << 6,     // the mirror's state, its rows and the panel's choices
        panel = 1u << 7,      // mirror().sel(): the library's table or the mirror's panel
        conversion = 1u << 8, // conversionState(): the converters, the copied command, the
                              // converters' sheet and the picture preview
        order = 1u << 9,      // table().sortKey(), sortAscending(): the rows in another order
        filter = 1u << 10,    // table().kindFilter(), selectedFolder(): which rows the table
                              // shows, and the counts inside the folder (count(), bootableCount())
    };
    Q_DECLARE_FLAGS(Aspects, Aspect)
    static constexpr Aspects allAspects = Aspects::fromInt(0x7ff);

    // What the model takes from its surroundings. Empty members take the application's own:
    // the process's settings store, the system clock with Qt's timers, the converters' search,
    // the host name, and the folder chooser. Without `confirm` nothing is confirmed.
    struct Environment {
        std::optional<SettingsStore> settings;
        ModelClock clock;
        std::function<ConversionTools::Status()> probeTools;
        std::function<std::string()> hostName;
        std::function<std::optional<std::string>()> pickFolder;
        // Called on the scan's worker thread before each walk of a library folder.
        std::function<void(const std::string& folder)> beforeScan;
        // Called on the thread that makes share servers, before the folder watches of the
        // library folder being shared are armed.
        std::function<void(const std::string& folder)> beforeWatch;
        // Shows the alert and answers on the main thread, true when its button that goes ahead
        // was chosen. The application's shows it and returns at once: the model never waits in
        // an event loop of its own for the answer.
        std::function<void(const ModelAlert&, std::function<void(bool proceed)>)> confirm;
        // Called on the main thread with each share server the model starts, once it listens;
        // a test hands reports in through its onStatus.
        std::function<void(ShareServer& server)> serverStarted;
        // What the mirror objects are made with and how they are shown; empty members take the
        // application's own (MirrorState::Hooks).
        MirrorState::Hooks localHooks;
    };

    // The application's model: reads the settings, probes the converters, loads the category
    // choice, rescans a chosen library and attaches its mirror.
    explicit ShareModel(QObject* parent = nullptr);
    explicit ShareModel(Environment environment, QObject* parent = nullptr);
    ~ShareModel() override;
    ShareModel(const ShareModel&) = delete;
    ShareModel& operator=(const ShareModel&) = delete;

    // --- The parts ---
    //
    // Each part announces its own changes; the model turns them into aspects (onChange()). The
    // views read the parts they show, as they are handed out here: const. A view acts through
    // the model's steps below, each of which publishes once.

    // The library's lists from the last rescan, their folders and the counts over them.
    const LibraryState& library() const { return library_; }
    // The folder tree's folds and the category choice (Aspect::tree, Aspect::categories).
    const FolderTree& folderTree() const { return tree_; }
    // The library table (rows, orders, columns): its order as Aspect::order, its kind and
    // folder as Aspect::filter, its columns as Aspect::columns; new lists come as
    // Aspect::library.
    const TableState& table() const { return table_; }
    // The share: a server's report and the activity tick announce themselves there only, never
    // through changed().
    const ShareState& share() const { return share_; }
    // The mirror, its rows and the panel's choices (Aspect::mirror, Aspect::panel).
    const MirrorState& mirror() const { return *mirror_; }
    // The converters, their sheet and the picture preview (Aspect::conversion).
    const ConversionState& conversionState() const { return conversionState_; }
    // The settings by type, to read; the window's pane sizes are stored through the model.
    const AppSettings& appSettings() const { return settings_; }

    // --- Settings and choices (stored properties, in their order) ---

    const std::string& folderPath() const { return folderPath_; }
    // Stores "folder"; the callers that switch libraries do the rest (useFolder()).
    void setFolderPath(std::string path);
    bool writable() const { return writable_; }
    // Stores "writable", hands the flag to a held server, then rescans.
    void setWritable(bool on);
    bool advertise() const { return advertise_; }
    // Stores "advertise"; taken at the next start().
    void setAdvertise(bool on);
    std::uint16_t port() const { return port_; }
    // Stores "port"; taken at the next start(), shown by shareURL() at once.
    void setPort(std::uint16_t port);
    UITheme uiTheme() const { return uiTheme_; }
    // Stores "theme" ("gs" or "8bit") and lays the table's columns out again.
    void setUiTheme(UITheme theme);
    // Publishes, stores the choice under the library's key and hands it to a held server.
    void setHubOverride(std::optional<HubConfig> hub);

    // --- The window's pane sizes, stored as the window changes them ---

    // "sidebarWidth", in points.
    void setSidebarWidth(double width);
    // "logOpen".
    void setLogOpen(bool open);
    // "logHeight", in points; 0 for a third of the pane column.
    void setLogHeight(double height);

    // --- The sidebar ---
    //
    // A click on a row of the sidebar is one step: the library's table comes back in place of
    // the mirror's panel, the table shows the kind or folder chosen, and its columns are laid out
    // again for the rows it shows; the views redraw once. Only a real change is published.

    // A kind row: the table shows that kind; the same kind again lays the columns out again.
    void selectKind(TableState::KindFilter kind);
    // A folder row, or the library's root row for none.
    void selectFolder(std::optional<std::string> folder);
    // A row of the mirror's section: the panel shows that part of the mirror, nothing picked in
    // its list.
    void selectLocal(MirrorState::Sel sel);
    // The folder's triangle.
    void toggleCollapsed(const std::string& folder);
    // Collapses or expands every folder that has children, all of them or those of the given
    // folder's subtree.
    void setCollapsed(bool collapse, const std::optional<std::string>& below = std::nullopt);
    // Shows or hides the categories sheet.
    void setShowCategories(bool show);

    // --- The library table ---

    // The same key again flips the direction; another key sorts by it ascending.
    void setSort(TableState::SortKey key);
    // A dragged width, held to the column's minimum and 640; the column counts as hand-sized.
    void setColumnWidth(TableColumn column, double width);
    // Fits one column to its texts (the folder up to 360); it counts as hand-sized.
    void fitColumn(TableColumn column);
    // Every column counts as not hand-sized again, and all are laid out.
    void fitAllColumns();
    // The table's width, as its header reports it (see TableState::noteTableWidth()).
    void noteTableWidth(double width);
    // Fits the columns to the rows shown now and the table's width, at once.
    void autoLayoutColumns();
    // Shows the picture in the preview sheet, or closes the sheet for none.
    void setPreviewPic(std::optional<StillPic> pic);

    // --- Start-up ---

    // Looks for the converters on a worker thread, so that the window stays live: the result
    // is published on the main thread, then done runs there (neither once the model is gone).
    void probeConversionToolsThen(std::function<void()> done);

    // --- Sharing, rescans and the log ---

    // Rebuilds the library lists from the library folder and hands folder and Writable flag to
    // a held server. The walk, the probes and the catalogs run on a worker thread; the result
    // is published on the main thread in one step, in the order of the calls.
    void rescan();
    // A rescan is running or waiting for its turn.
    bool scanning() const;
    // Adds one log line, stamped with the local time; keeps the last 200.
    void appendLog(const std::string& text);
    // Lets the user pick the library folder and switches to it.
    void chooseFolder();
    // Asks through the environment's alert; the answer comes later or at once, on the main
    // thread, and is false when there is nobody to ask.
    void ask(const ModelAlert& alert, std::function<void(bool proceed)> answered);
    // Switches to the library folder: stops a running share, stores the folder, clears the
    // selected folder, loads its categories, rescans, attaches its mirror and shares again if
    // it was on.
    void useFolder(const std::string& path);
    // "http://", the preferred LAN address, ":", the port, "/". Worked out at every call, which
    // lists the machine's network interfaces.
    std::string shareURL() const;
    // Works shareURL() out for share().shownURL(), which the sharing card shows: done when
    // sharing starts or stops, when the port changes, when the address is copied and when the
    // machine's interfaces or addresses change (where the system does not say so, each second
    // while sharing), never for a server's report. The card redraws only for another address.
    void refreshAddress();
    // Puts shareURL() on the clipboard and pulses the share's copiedPulse() for 1.2 seconds.
    void copyURL();
    // Starts sharing the library folder, stopping a running share first. The server is made
    // (and scans the library) on a worker thread; it listens once it is back on the main
    // thread. Nothing happens without a library folder.
    void start();
    // Stops sharing at once.
    void stop();

    // The Bonjour instance name for a host name: "Vusk Images on " and the name, or "Mac" when
    // there is none.
    static std::string shareNameFor(const std::string& hostName);

    // --- Library folder ---

    std::optional<std::filesystem::path> folderURL() const;

    // --- Conversion tools sheet ---

    // Shows or hides the conversion tools sheet.
    void setShowConversionHelp(bool show);
    // The sheet's Done: closes it and stores "zum.conversionHelpDismissed".
    void dismissConversionHelp();
    // Shows the sheet when the window opens, unless it was dismissed or nothing is missing;
    // until the launch's search for the converters is in, waits for it.
    void offerConversionHelpIfNeeded();

    // Looks for the converters again, off the main thread, and rescans once they are published
    // when a library folder is set, so that files that waited for a converter start converting.
    void recheckConversionTools();
    // Puts an install command on the clipboard as plain text; the converters' copiedCommand()
    // holds it for 1.2 seconds, unless another command is copied meanwhile.
    void copyCommand(const std::string& command);

    // --- File actions ---

    // A dated copy of the disk image beside it ("Game 2024-03-02 1405.po", then "-2", "-3"
    // within the same minute); its location, or none with the reason in the share's
    // lastError().
    std::optional<std::filesystem::path> snapshot(const DiskImage& image);

    // --- Category editing (sidebar and categories sheet) ---

    // The category choice stored for the library folder.
    void loadHub();
    // Each edit starts from the tree's hub() in force, so the first one turns the defaults into
    // the user's own list; the result is published, stored and handed to a held server as
    // setHubOverride() does.
    void setPrefixSubfolder(bool on);
    // The text trimmed; no label when that is empty or the folder's own name. Nothing happens
    // for a path that is no category.
    void setCategoryLabel(const std::string& path, const std::string& text);
    // The categories at the positions, in their order, go before the one that stood at `to`
    // (at the end for the number of categories).
    void moveCategories(const std::set<std::size_t>& from, std::size_t to);
    // Takes the folder's category off, or adds one without a label at the end.
    void toggleCategory(const std::string& path);
    // Items of a table kind in the folder and below it (all kinds: the library's count()).
    std::int64_t hubCount(const std::string& path, TableState::KindFilter kind) const;

    // --- The mirror (MirrorState, ShareModelLocal.cpp) ---

    // The mirror folder of the library: the user's pick, else the one beside the library.
    std::optional<std::filesystem::path> localDir() const;
    // Makes the mirror object of localDir() and wires it up, replacing any earlier one.
    void attachLocal();
    // Lets the user pick another mirror folder for this library, stores it and attaches it.
    void chooseLocalDir();
    // Puts a mirror object in place of the held one without attaching it (its callbacks stay
    // unset, its log lines go nowhere) and reads it: the snapshot mode's mirror of a folder.
    void setLocal(std::shared_ptr<LocalCatalog> mirror);
    // Copies the mirror's state into what the views show.
    void refreshLocal();
    // Starts the job on the held mirror, announced, then reads the mirror again; false without
    // a mirror or when the mirror does not start it (a job runs).
    bool startLocal(MirrorState::Job job,
                    const LocalCatalog::Reset& reset = LocalCatalog::Reset::none());
    // Stops the mirror's running job.
    void stopLocal();
    // Asks twice, then deletes the mirror's files (MirrorState::removeAsk()).
    void localRemoveAsk();
    // The row picked in the panel's list, or none.
    void setLocalPicked(std::optional<std::string> file);
    // The panel's list sorted by status, or in the mirror's order.
    void setLocalSortStatus(bool byStatus);
    // Brings the panel's list to the one of its selection, and returns it
    // (MirrorState::requestRows()).
    const std::vector<MirrorState::Row>& requestLocalRows();
    // Two seconds from now, asks the mirror held then whether its sync at launch is due.
    void localAutoSyncAtOpen();

    // --- Changes, as the views hear of them ---

    // Runs `slot` (a member of `receiver`, or a callable taking nothing) after each change that
    // concerns one of `aspects`, in the order the views connected, as changed() does.
    template <typename Receiver, typename Slot>
    QMetaObject::Connection onChange(Aspects aspects, Receiver* receiver, Slot slot) {
        return connect(this, &ShareModel::aspectsChanged, receiver,
                       [aspects, receiver, slot = std::move(slot)](Aspects what) {
                           if (!(what & aspects))
                               return;
                           if constexpr (std::is_member_function_pointer_v<Slot>)
                               (receiver->*slot)();
                           else
                               slot();
                       });
    }

Q_SIGNALS:
    // The published state changed; views repaint.
    void changed();
    // The same change, with the aspects of the state it concerns.
    void aspectsChanged(vusk::ShareModel::Aspects aspects);

private:
    // ShareModel.cpp
    void readSettings();
    void publish(Aspects aspects = allAspects);
    // Runs steps that each publish as one change: the views redraw once, after the last step.
    void publishOnce(const std::function<void()>& steps);
    int publishHeld_ = 0;
    Aspects publishOwed_;

    // ShareModelSharing.cpp
    // The folder watches armed beside a server being made, for the folder it shares.
    struct Armed {
        std::filesystem::path folder;
        std::optional<FolderWatcher::Watches> watches;
        std::uint64_t at = 0; // the work's stamp once they were armed
    };
    // start(); scanAsked when the caller has asked for a rescan of the library already, in the
    // same step (a library switch), so that the start asks for none of its own.
    void startSharing(bool scanAsked);
    void serverMade(std::uint64_t serial, std::shared_ptr<ShareServer> made,
                    const std::optional<HubConfig>& hub, std::uint16_t port, Armed armed,
                    bool scanAsked);
    // The hop a server's report queues: takes the latest reports from the slot and copies them.
    // The server bounds its reports to one a frame (ShareServer::statusInterval), so the hop
    // adds no wait of its own.
    void statusHop();
    void copyStatus(std::uint64_t serial, ShareServer::Status status);
    // Stops sharing; the server's listener is closed before this returns, or, when not
    // closeNow, on the thread that makes servers ahead of any server asked for afterwards.
    void endShare(bool closeNow);
    // Lets a server and watches no longer wanted end on the thread that makes servers; a server
    // still listening is stopped there first when stopFirst.
    void closeAside(std::shared_ptr<ShareServer> server,
                    std::optional<FolderWatcher::Watches> watches, bool stopFirst = false);
    // Watches the folder with the watches given, or with new ones when none are.
    void watchFolder(const std::filesystem::path& folder,
                     std::optional<FolderWatcher::Watches> watches = std::nullopt);
    void startTick();
    void tickFired(std::uint64_t serial);
    std::string shareName() const;
    std::function<void()> converterCompletion();

    // ShareModelRescan.cpp
    void runScan();
    void scanDone(std::uint64_t serial, std::uint64_t walked, std::shared_ptr<LibraryScan> result,
                  std::shared_ptr<TableState::Seed> table,
                  std::shared_ptr<const FolderIndex> index);

    // ShareModelCategories.cpp
    void saveHub();
    void hubChosen();
    void storeEdit(const std::function<bool()>& edit);

    // ShareModelLocal.cpp
    // Lets go of the held mirror and opens the library's own off the main thread
    // (MirrorState::attachOffMain()).
    void attachLocalOffMain();

    // Stored properties, in their order.
    std::string folderPath_;
    bool writable_ = true;
    bool advertise_ = true;
    std::uint16_t port_ = ShareServer::defaultPort;
    UITheme uiTheme_ = UITheme::eightBit;
    std::uint64_t tick_ = 0; // the running tick's serial; 0 for none
    // The library's lists and the folder tree over them.
    LibraryState library_;
    FolderTree tree_{library_};
    // The mirror's part; made in the constructor, once the work it is given exists.
    std::unique_ptr<MirrorState> mirror_;
    std::shared_ptr<ShareServer> server_;
    std::unique_ptr<FolderWatcher> watcher_;
    // What the held server changed in the library for uploads, as it last reported, beside the
    // block writes and documents of ShareState::lastWrite: the watcher takes both for its own.
    std::map<std::string, Date> shareChanges_;
    // The watcher's judgements waiting for the held server's report, each with the number of
    // the report asked for.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> reportWaits_;
    // Tells of the machine's address changes; none where the system refuses.
    std::unique_ptr<AddressWatch> addressWatch_;

    // What the model was given.
    AppSettings settings_;
    ModelClock clock_;
    std::function<std::string()> hostName_;
    std::function<std::optional<std::string>()> pickFolder_;
    std::function<void(const std::string& folder)> beforeScan_;
    std::function<void(const std::string& folder)> beforeWatch_;
    std::function<void(const ModelAlert&, std::function<void(bool)>)> confirm_;
    std::function<void(ShareServer&)> serverStarted_;

    // The converters, the sheet that helps install them and the picture preview.
    ConversionState conversionState_;

    // Sharing: every server made gets a serial; statuses count only from the server whose
    // serial is accepted, so that a stopped server's late report never overwrites a newer one.
    std::uint64_t serverSerial_ = 0;
    std::uint64_t startingSerial_ = 0; // the start() whose server is being made; 0 for none
    std::uint16_t listenPort_ = 0;     // the port the held or coming server was started on
    std::uint64_t acceptedStatus_ = 0;
    // The servers' reports on their way to the main thread.
    std::shared_ptr<StatusSlot> statusSlot_ = std::make_shared<StatusSlot>();
    ShareState share_;
    std::uint64_t tickSerial_ = 0;

    // Rescans: one runs at a time on the scan lane; calls meanwhile leave one more to run.
    struct ScanWorker;
    std::unique_ptr<ScanWorker> scanWorker_;
    std::uint64_t scanSerial_ = 0;
    bool scanRunning_ = false;
    bool scanAgain_ = false;
    // The work's stamp as the walk of the lists shown began. A file added before the folder
    // watches were armed and after the walk passed its folder is in neither: while sharing, the
    // lists count only from a walk that began after the watches' stamp (walkAfter_; 0 for none).
    std::uint64_t listedWalk_ = 0;
    std::uint64_t walkAfter_ = 0;
    // The library table: its rows over the library's lists, in the look shown, and its columns.
    TableState table_{library_, clock_, [this] {
                          return uiTheme_;
                      }};

    // Every piece of the model's background work runs here. Declared last, it is destroyed
    // first: the model's end waits for that work while everything else still exists.
    std::unique_ptr<ModelWork> work_ = std::make_unique<ModelWork>();
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ShareModel::Aspects)

} // namespace vusk

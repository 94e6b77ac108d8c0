#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/Time.h"
#include "library/Catalog.h"
#include "library/HubConfig.h"
#include "library/YourHub.h"
#include "media/AudioCatalog.h"
#include "media/PictureCatalog.h"
#include "server/HttpRequest.h"

namespace vusk {

class HeldImage;
class LocalCatalog;
namespace FilesFolder {
class Pieces;
}
class ShareDocuments;
struct ShareLibrary;
struct ShareReply;
class ShareRoutes;
struct ShareTransport;

// The LAN share: one HTTP/1.1 server on one TCP port serving one library folder to the card.
// Its state lives on its own serial queue (one thread running one event loop); the view model
// makes a new server for every start and drops it after stop().
class ShareServer {
public:
    static constexpr std::uint16_t defaultPort = 8271;

    // The observable state of the share, handed to onStatus after changes, at most once a frame.
    struct Status {
        bool running = false;
        std::uint16_t port = 0;
        std::uint64_t requests = 0;
        std::uint64_t bytesServed = 0;
        std::optional<std::string> lastError;
        std::vector<std::string> recentLines; // the last 200 log lines, oldest first
        // Activity key -> last read, and -> last write: the recent ones only (Limits::activityKept,
        // Limits::activityKeys), which is all that the window lights rows by.
        std::map<std::string, Date> lastRead;
        std::map<std::string, Date> lastWrite;
        int files = 0; // documents in the "files" folder
        // The files and folders of the library that the share itself created, wrote, moved or
        // removed for an upload into "files" (the document, its part file, the folder), by
        // their paths relative to the library folder, each with the time of its last change:
        // the recent ones only, as for lastWrite. A part file shows nowhere else; the window's
        // folder watcher takes these for the share's own changes.
        std::map<std::string, Date> ownChanges;
        // The latest number handed out by askReport() whose asking this status answers.
        std::uint64_t reported = 0;

        bool operator==(const Status&) const = default;
    };

    using Request = HttpRequest;

    // The listener could not be created; the message is the system's.
    struct StartError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static constexpr std::size_t maxLogLines = 200;
    // The most bytes of one log line's message: a longer one keeps its beginning and its end
    // with "…" between them, so that a peer's long path or query costs the log no more than
    // this.
    static constexpr std::size_t maxLogMessage = 400;
    // Status reports are at least this far apart while changes stream (one frame of the
    // window), and the last change is always reported within this time.
    static constexpr std::chrono::milliseconds statusInterval{16};

    // Scans the library on the caller's thread; never fails.
    ShareServer(std::filesystem::path folder, bool writable, bool advertise, std::string shareName,
                std::optional<HubConfig> hub);
    ~ShareServer();
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    // Called on the server's queue with the whole status; install it before start(). Changes are
    // gathered: it is called at most once every statusInterval while they stream, and always
    // with the state after the last change within statusInterval of it; nothing is lost but the
    // states in between. It may be called until the server is destroyed, so what it touches
    // must outlive the server; it may also drop the last reference to the server.
    std::function<void(const Status&)> onStatus;

    // Creates the listener and returns at once: readiness or failure arrives through onStatus,
    // and the LAN announcement is made afterwards, on a thread of its own that neither the
    // queue nor stop() waits for. Throws StartError when the listening socket cannot be made.
    void start(std::uint16_t port);
    // Closes the listener before returning; the connections end on the queue.
    void stop();
    // Replaces the user's category list; none means the defaults of the shared folders.
    void setHub(std::optional<HubConfig> hub);
    // Rescans the library, optionally with another folder or writable flag. The scan runs on a
    // thread of its own; requests meanwhile are answered from the catalogs as they were, which
    // the scan's result replaces in one step on the queue. A rescan asked for while one runs
    // runs once more after it, with the newest folder and flag. A new writable flag holds for
    // the share's writes at once, a new folder once its scan is in.
    void refresh(std::optional<std::filesystem::path> folder, std::optional<bool> writable);
    // Attaches the local catalog mirror, whose log lines then go to the share's log, or
    // detaches it (null); the change is made on the queue.
    void setLocal(std::shared_ptr<LocalCatalog> local);

    // Read on the server's queue, the caller waiting; never call them from the queue itself.
    HubConfig currentHub();
    Catalog currentCatalog();
    AudioCatalog currentAudioCatalog();
    PictureCatalog currentPictureCatalog();
    std::shared_ptr<LocalCatalog> currentLocal();

    // The status as last handed to onStatus: the latest, within statusInterval of a change.
    Status status() const;
    // Hands a change still waiting for its frame to onStatus at once, on the queue, the caller
    // waiting: for a caller that must see what it caused reported before it goes on. Never call
    // it from onStatus or the queue itself with the last reference to the server.
    void flushStatus();
    // Asks for a report of everything the share has done up to now, and returns at once, from
    // any thread: the first status whose reported is the number returned, or a later one,
    // holds every change the share made before this call (the writes that a watcher of the
    // library has seen among them).
    std::uint64_t askReport();

    // The bytes that the requests being read hold together, as they count against
    // Limits::bodyBudget: their bodies, and what long heads hold. Read on the queue, the caller
    // waiting.
    std::uint64_t bodyBytesHeld();
    // The bytes that large replies held in memory hold together, as they count against
    // Limits::replyBudget. Read on the queue, the caller waiting.
    std::uint64_t replyBytesHeld();
    // Runs on the scanning thread at the start of every rescan of the library, before the
    // folder is walked; stopping turns true when the share goes. It lets a caller hold rescans
    // back or watch them; it holds for the rescans asked for after it.
    void setScanHook(std::function<void(const std::atomic<bool>& stopping)> hook);
    // Runs on the thread that builds the share's large documents (the status page) before each
    // build; stopping turns true when the share goes. It lets a caller hold builds back or
    // watch them; it holds for the builds begun after it.
    void setBuildHook(std::function<void(const std::atomic<bool>& stopping)> hook);

    // Replies held in memory up to this size are neither counted in nor held back by
    // Limits::replyBudget: the card's catalog pages, searches and hub documents are all far
    // smaller.
    static constexpr std::uint64_t smallReply = 131072;

    // Bodies larger than these are refused before they are read.
    static constexpr std::uint64_t maxQueryBody = 65536;
    static constexpr std::uint64_t maxDocumentBody = 4194304;
    // The largest disk the card writes, 65536 blocks of 512 bytes, with room for what lies
    // around them in a 2MG image (its header, comment and creator chunks): no write into a
    // disk image needs more, whatever the size of the file it names.
    static constexpr std::uint64_t maxImageBody = 65536 * 512 + 65536;
    // What the head of a request may hold, as its bytes arrive and once parsed, without holding
    // part of Limits::bodyBudget: far more than the card's heads, its longest addresses among
    // them. Below this, heads are bounded by the connection limits alone.
    static constexpr std::uint64_t freeHead = 65536;

    // How long and how much peers may hold the share. The defaults are what a share runs with;
    // tests shorten them.
    struct Limits {
        // A connection is closed when a whole request head has not arrived this long after its
        // first byte (or, on a new connection, after it was accepted), or when a body or a reply
        // has made no progress for this long: a reply that goes out, however slowly, is never
        // cut, whether it is a file or held in memory. A reply waiting for room in the socket
        // looks at what its peer acknowledged every sixty-fourth of this time, so one that makes
        // no progress is cut at most that much later. A kept-alive connection waiting quietly for
        // its next request, or one waiting for a document the share is still building, has no
        // time limit.
        std::chrono::milliseconds idle{60000};
        // A connection that closes after its reply first reads and drops what the peer still
        // sends, so that the peer sees the reply rather than a reset: until the peer has been
        // silent this long, and for this long at most in all. Only time bounds it: a peer may
        // still be sending a body of any size when its refusal goes out.
        std::chrono::milliseconds lingerQuiet{5000};
        std::chrono::milliseconds linger{30000};
        // The most connections at once; fewer when the process may open few descriptors. A
        // newcomer past it closes a connection of an address that holds more than its own would,
        // else the connection that has waited longest for its next request after a reply, else
        // one that never completed a request; when all are busy with requests, it is closed
        // itself.
        std::size_t maxConnections = 256;
        // The most connections one peer address may hold: a newcomer past it closes the
        // address's oldest connection that never completed a request, else the one that has
        // waited longest for its next request, or is closed itself.
        std::size_t maxConnectionsPerAddress = 32;
        // The most body bytes that the requests being read may hold together, counted as they
        // arrive, not as announced. Bodies larger than a query leave the last sixteenth of it
        // to the small ones, a block write of the card among them. A small body that does not
        // fit whole in what is left is refused with 503 before it is read; a larger one is
        // refused with 503 when it runs out of room on its way. Once several addresses send
        // bodies, each may hold its equal part; an address that holds nothing may always send
        // one small body, even past the budget. A long head holds part of it too, as it arrives
        // and once parsed (a head of many short lines parses into far more than its bytes); one
        // that does not fit is refused with 503.
        std::uint64_t bodyBudget = 67108864;
        // The most that replies held in memory and not yet sent may hold together, a document
        // shared by several connections counted once. Replies up to smallReply always go out
        // and are not counted. A larger one that finds no room is answered 503 instead, unless
        // its address, this reply counted, holds no more than its equal part of the budget
        // among the addresses holding replies: then the replies of addresses past their parts
        // are cut, the slowest first, until it fits.
        std::uint64_t replyBudget = 33554432;
        // How long and how many of the read and write times the status keeps: the window lights a
        // row while its time is under three seconds old and takes the share's own writes for
        // a second after them, so older times show nothing and go.
        std::chrono::milliseconds activityKept{10000};
        std::size_t activityKeys = 1024;
    };
    // Replaces the limits; call it before start().
    void setLimits(const Limits& limits);

private:
    struct Scanner;  // the thread that scans for rescans, and the rescans asked for
    struct Reporter; // the status reports waiting for their frame

    // Life cycle and status (ShareServer.cpp)
    // Takes a scan of everything in.
    void adopt(ShareLibrary scanned);
    // Puts the library in place of the one held, which goes away from the queue.
    void replaceLibrary(std::shared_ptr<const ShareLibrary> library);
    // Starts a rescan of everything, or marks one to follow the rescan that runs.
    void rescan();
    void rescanDone(ShareLibrary scanned);
    // Runs the scan on the scanner's thread, then the hand-over on the queue while the server
    // lives; scans run one at a time, in the order asked.
    void scanOffQueue(std::function<ShareLibrary(const std::atomic<bool>& stopping)> scan,
                      std::function<void(ShareServer&, ShareLibrary)> handOver);
    // Frees what a scan replaced on the scanner's thread, away from the queue, unless a build
    // still reads it, which then frees it.
    void dispose(std::shared_ptr<const ShareLibrary> replaced);
    // The user's categories, else the defaults of the shared folders: never changed, so that
    // work off the queue may read them while the share takes others.
    std::shared_ptr<const HubConfig> hubInEffect() const;
    void log(const std::string& message);
    // Appends a line whose message is already escaped, as the mirror's lines come.
    void logEscaped(const std::string& message);
    // Something the status shows has changed: it is reported within statusInterval.
    void reportStatus();
    // Hands the status over, the last thing its caller does: onStatus may destroy the server.
    void publish();
    // Stamps a read or a write time, and lets the times that show nothing any more go.
    using ActivityOrder = std::deque<std::pair<Date, std::string>>;
    void stamp(std::map<std::string, Date>& times, ActivityOrder& order, const std::string& key);
    void pruneActivity(std::map<std::string, Date>& times, ActivityOrder& order, Date now);
    // Something the share's documents show has changed: they are built anew.
    void documentsChanged();
    void listenerReady(std::uint16_t port);
    void listenerFailed(const std::string& description);

    // Documents built off the queue (ShareServer.cpp)
    // Runs a document's build on the documents' thread and hands its outcome to done on the
    // queue. A build holds what it reads (the library, the categories, the mirror), none of
    // which the share changes: a change puts new ones in place, and the build goes on with
    // those it was given.
    void buildOffQueue(std::function<std::optional<std::string>(const std::atomic<bool>&)> build,
                       std::function<void(std::optional<std::string>)> done);

    // Requests, as the transport hands them over (ShareServer.cpp)
    // The routes as the share stands now; held is the file kept open by the connection asking,
    // asker its peer's address.
    ShareRoutes routes(HeldImage* held = nullptr, const std::string& asker = {});
    bool admit(const std::string& hostText);
    std::optional<ShareReply> screen(const Request& head, bool bodyFits);
    ShareReply answer(Request& req, std::string body, HeldImage& held);
    // A reply held in memory past what replies may hold is refused; the reply is counted.
    ShareReply settle(const Request& req, ShareReply reply);
    // Applies what a reply to the request says to the status, and reports it: the one place
    // where requests are counted and their log lines kept.
    void account(const Request& req, const ShareReply& reply);

    // Audio and pictures (ShareServerMedia.cpp)
    // How the converters' completions, the mirror's log lines and the scans' results reach the
    // server while it lives.
    struct MediaLink;
    // Runs the work on the server's queue, unless the server has gone before it runs.
    static void postWhileAlive(const std::weak_ptr<MediaLink>& link,
                               std::function<void(ShareServer&)> work);
    void kickTranscodes();
    void cutMediaLink();

    // The catalogs held, and their folder: replaced whole by each scan, never changed.
    std::shared_ptr<const ShareLibrary> library_;
    bool writable_;
    bool advertise_;
    std::string shareName_;
    std::shared_ptr<const HubConfig> hubOverride_; // none: the defaults of the shared folders
    std::filesystem::path scanFolder_;             // the folder that the next scan walks
    std::shared_ptr<LocalCatalog> local_;
    Status status_;
    // The read and write times in the order they were stamped, oldest first, for pruning.
    ActivityOrder readOrder_;
    ActivityOrder writeOrder_;
    ActivityOrder changeOrder_;
    std::atomic<std::uint64_t> reportsAsked_{0};
    // What has arrived of the uploads in pieces under way.
    std::unique_ptr<FilesFolder::Pieces> pieces_;

    mutable std::mutex publishedMutex_;
    std::shared_ptr<const Status> published_;

    std::unique_ptr<ShareDocuments> documents_;
    // Shared with the queue's thread, which keeps it until its loop has returned.
    std::shared_ptr<ShareTransport> transport_;
    std::unique_ptr<Scanner> scanner_;
    std::unique_ptr<Reporter> reporter_;
    std::shared_ptr<MediaLink> mediaLink_;
};

} // namespace vusk

#pragma once

#include <atomic>
#include <chrono>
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

class LocalCatalog;

// The LAN share: one HTTP/1.1 server on one TCP port serving one library folder to the card.
// Its state lives on its own serial queue (one thread running one event loop); the view model
// makes a new server for every start and drops it after stop().
class ShareServer {
public:
    static constexpr std::uint16_t defaultPort = 8271;

    // The observable state of the share, pushed through onStatus after every change.
    struct Status {
        bool running = false;
        std::uint16_t port = 0;
        std::uint64_t requests = 0;
        std::uint64_t bytesServed = 0;
        std::optional<std::string> lastError;
        std::vector<std::string> recentLines;  // the last 200 log lines, oldest first
        std::map<std::string, Date> lastRead;  // activity key -> last read
        std::map<std::string, Date> lastWrite; // activity key -> last write
        int files = 0;                         // documents in the "files" folder

        bool operator==(const Status&) const = default;
    };

    using Request = HttpRequest;

    // The listener could not be created; the message is the system's.
    struct StartError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static constexpr std::size_t maxLogLines = 200;

    // Scans the library on the caller's thread; never fails.
    ShareServer(std::filesystem::path folder, bool writable, bool advertise, std::string shareName,
                std::optional<HubConfig> hub);
    ~ShareServer();
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    // Called on the server's queue with the whole status; install it before start(). It may be
    // called until the server is destroyed, so what it touches must outlive the server.
    std::function<void(const Status&)> onStatus;

    // Creates the listener and returns at once: readiness or failure arrives through onStatus.
    // Throws StartError when the listening socket cannot be made.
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

    // The status as last reported.
    Status status() const;

    // Bodies larger than these are refused before they are read.
    static constexpr std::uint64_t maxQueryBody = 65536;
    static constexpr std::uint64_t maxDocumentBody = 4194304;
    // The largest ProDOS volume (65535 blocks of 512 bytes) behind a 2MG header: no write into
    // a disk image needs more, whatever the size of the file it names.
    static constexpr std::uint64_t maxImageBody = 65535 * 512 + 64;

    // How long and how much peers may hold the share. The defaults are what a share runs with;
    // tests shorten them.
    struct Limits {
        // A connection is closed when a whole request head has not arrived this long after it
        // began waiting for one, or when a body or a reply has made no progress for this long.
        std::chrono::milliseconds idle{60000};
        // A connection that closes after its reply first reads and drops what the peer still
        // sends, for at most this long and this many bytes, so that the peer sees the reply.
        std::chrono::milliseconds linger{3000};
        std::uint64_t lingerBytes = 1048576;
        // The most connections at once; fewer when the process may open few descriptors.
        std::size_t maxConnections = 256;
        // The most body bytes that the requests being read may announce together; a body
        // beyond what is left is refused with 503.
        std::uint64_t bodyBudget = 67108864;
    };
    // Replaces the limits; call it before start().
    void setLimits(const Limits& limits);

private:
    friend struct ShareServerTestAccess;

    class Connection; // one accepted peer: its reads and writes
    struct Transport; // the queue, the listener and the live connections
    struct Scanner;   // the thread that scans for rescans, and the rescans asked for

    // What one scan of the library found, with what the requests need from it worked out: made
    // off the queue and handed to it whole. A conversion's rescan fills its own kind only.
    struct Scanned {
        std::filesystem::path folder;
        Catalog catalog;
        AudioCatalog audio;
        PictureCatalog pictures;
        YourHub::FolderCounts diskCounts;
        YourHub::FolderCounts audioCounts;
        YourHub::FolderCounts pictureCounts;
        Catalog::Covers coverPaths; // cover key -> "pictures/" and the picture's encoded name
        HubConfig defaultHub;
        int files = 0;
    };

    // Life cycle and status (ShareServer.cpp)
    // Walks the folder and makes every catalog; gives up early, with a part made, once
    // stopping is set.
    static Scanned scanLibrary(const std::filesystem::path& folder, bool writable,
                               const std::atomic<bool>* stopping);
    // Swaps the scan's catalogs in; the scan then holds the ones replaced.
    void adopt(Scanned& scanned);
    // Starts a rescan of everything, or marks one to follow the rescan that runs.
    void rescan();
    void rescanDone(Scanned scanned);
    // Runs the scan on the scanner's thread, then the hand-over on the queue while the server
    // lives; scans run one at a time, in the order asked.
    void scanOffQueue(std::function<Scanned(const std::atomic<bool>& stopping)> scan,
                      std::function<void(ShareServer&, Scanned)> handOver);
    // Frees what a scan replaced on the scanner's thread, away from the queue.
    void dispose(Scanned replaced);
    std::vector<std::string> sharedFolders() const;
    const HubConfig& hubInEffect() const;
    void log(const std::string& message);
    void reportStatus();
    void listenerReady(std::uint16_t port);
    void listenerFailed(const std::string& description);
    void acceptNext();
    void accept(int fd, int family, std::string hostText);

    // Replies (ShareServerConnection.cpp)
    void send(const std::shared_ptr<Connection>& conn, const Request& req, int code,
              std::string_view mime, std::string body);
    void serveFile(const std::shared_ptr<Connection>& conn, const Request& req,
                   const std::optional<std::filesystem::path>& url,
                   const std::optional<std::string>& key);

    // Routing (ShareServerRoutes.cpp)
    std::optional<int> refuseBeforeBody(const Request& req);
    void refuse(const std::shared_ptr<Connection>& conn, const Request& req, int code);
    void handle(const std::shared_ptr<Connection>& conn, const Request& req, std::string body);
    void route(const std::shared_ptr<Connection>& conn, const Request& req, const std::string& base,
               const std::string& body);
    std::string baseURL(const Request& req) const;
    // A page number as the card writes it; unreadable text counts as 1.
    static std::int64_t pageNumber(std::string_view text);
    // The page a JSON document's path asks for: 1 for stem + ".json", the number between
    // stem + "-" and ".json" for a paged one (unreadable text counting as 1), none for others.
    static std::optional<std::int64_t> pageOf(std::string_view path, std::string_view stem);
    std::vector<std::string> itemFolders(YourHub::Kind kind) const;
    const YourHub::FolderCounts& countsOf(YourHub::Kind kind) const;
    std::string yourHubJSON(YourHub::Kind kind) const;
    void search(const std::shared_ptr<Connection>& conn, const Request& req,
                const std::string& base);
    void serveImage(const std::shared_ptr<Connection>& conn, const Request& req);

    // Writes and the "files" folder (ShareServerFiles.cpp)
    struct ImageWrite {
        std::filesystem::path file;
        std::optional<std::string> key;
        std::optional<std::string> mirrorName;
        std::uint64_t offset = 0;
    };
    // Where count bytes of the request go, or the status code that refuses them.
    std::variant<int, ImageWrite> planImageWrite(const Request& req, std::uint64_t count) const;
    void putImage(const std::shared_ptr<Connection>& conn, const Request& req,
                  const std::string& body);
    void putFile(const std::shared_ptr<Connection>& conn, const Request& req,
                 const std::string& body);
    void serveFiles(const std::shared_ptr<Connection>& conn, const Request& req,
                    const std::string& base);
    static std::string storedName(std::string_view requested);

    // Audio and pictures (ShareServerMedia.cpp)
    // How the converters' completions, the mirror's log lines and the scans' results reach the
    // server while it lives.
    struct MediaLink;
    // Runs the work on the server's queue, unless the server has gone before it runs.
    static void postWhileAlive(const std::weak_ptr<MediaLink>& link,
                               std::function<void(ShareServer&)> work);
    static void scanMedia(const std::vector<WalkedFile>& files, Scanned& into);
    static void countAudio(Scanned& scanned);
    static void countPictures(Scanned& scanned);
    void kickTranscodes();
    void cutMediaLink();
    static std::optional<std::string> servedPath(std::string_view path, std::string_view prefix);
    std::vector<std::string> audioFolders() const;
    std::vector<std::string> pictureFolders() const;
    Catalog::Covers coverMap(const std::string& base) const;
    std::string audioPageJSON(std::int64_t page, const std::string& base) const;
    std::string picturesPageJSON(std::int64_t page, const std::string& base) const;
    std::string audioSearchJSON(const std::string& query, std::int64_t page,
                                const std::string& base, const std::optional<std::string>& cat,
                                bool prefixSub) const;
    std::string picturesSearchJSON(const std::string& query, std::int64_t page,
                                   const std::string& base, const std::optional<std::string>& cat,
                                   bool prefixSub) const;
    static std::string emptyStationsJSON();
    void serveAudio(const std::shared_ptr<Connection>& conn, const Request& req);
    void servePicture(const std::shared_ptr<Connection>& conn, const Request& req);

    // The local catalog mirror (ShareServerLocal.cpp)
    std::int64_t localCount() const;
    // The mirror image a request path names: its file name and file.
    std::optional<std::pair<std::string, std::filesystem::path>>
    localImage(const std::string& path) const;
    // Runs the write into the mirror image so that the mirror notes it as the user's; false
    // when the write failed.
    bool writeLocalImage(const std::string& name, const std::function<bool()>& write);
    void serveLocalJSON(const std::shared_ptr<Connection>& conn, const Request& req,
                        const std::string& base);
    void serveLocalImage(const std::shared_ptr<Connection>& conn, const Request& req);

    // The status page (ShareServerStatusPage.cpp)
    std::string indexHTML(const std::string& base) const;

    std::filesystem::path folder_; // the folder of the catalogs held
    bool writable_;
    bool advertise_;
    std::string shareName_;
    std::optional<HubConfig> hubOverride_;
    HubConfig defaultHub_; // the categories of the shared folders, when the user chose none
    Catalog catalog_;
    AudioCatalog audio_;
    PictureCatalog pictures_;
    YourHub::FolderCounts diskCounts_;
    YourHub::FolderCounts audioCounts_;
    YourHub::FolderCounts pictureCounts_;
    Catalog::Covers coverPaths_;
    std::filesystem::path scanFolder_; // the folder that the next scan walks
    std::shared_ptr<LocalCatalog> local_;
    Status status_;

    mutable std::mutex publishedMutex_;
    Status published_;

    std::unique_ptr<Transport> transport_;
    std::unique_ptr<Scanner> scanner_;
    std::shared_ptr<MediaLink> mediaLink_;
};

} // namespace vusk

#include "server/ShareServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <asio/thread_pool.hpp>

#include <arpa/inet.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "library/FilesFolder.h"
#include "library/FolderWalk.h"
#include "server/LanIP.h"
#include "server/ShareServerConnection.h"

namespace vusk {

namespace {

std::string systemMessage(int error) {
    return std::system_category().message(error);
}

// The peer's host as text: dotted IPv4, or IPv6 in its usual lower-case form (an IPv4 peer of
// the dual-stack listener reads "::ffff:a.b.c.d"), with "%" and the zone when it has one.
std::string hostText(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return text;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    std::string host = text;
    if (v6.sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        host += '%';
        host += if_indextoname(v6.sin6_scope_id, name) ? std::string(name)
                                                       : std::to_string(v6.sin6_scope_id);
    }
    return host;
}

std::string timeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::vector<std::string> foldersOf(const std::vector<DiskImage>& images) {
    std::vector<std::string> folders;
    folders.reserve(images.size());
    for (const auto& image : images)
        folders.push_back(image.folder);
    return folders;
}

// The folders that hold an item of any kind, with their ancestors.
std::vector<std::string> sharedFoldersOf(const YourHub::FolderCounts& disks,
                                         const YourHub::FolderCounts& audio,
                                         const YourHub::FolderCounts& pictures) {
    std::vector<std::string> dirs;
    for (const auto* counts : {&disks, &audio, &pictures})
        dirs.insert(dirs.end(), counts->folders.begin(), counts->folders.end());
    return FolderWalk::folders(dirs);
}

// A scan leaves the memory of the walk and of the catalogs it replaced free in the heap; given
// back, the share's resident memory stays near what its catalogs hold after any number of
// rescans of a large library.
void giveBackFreedMemory() {
    ::malloc_trim(0);
}

} // namespace

// One thread for the scans, so that the walk and the probes of a large library never hold up the
// queue, and at most one rescan of everything running with one more waiting.
struct ShareServer::Scanner {
    asio::thread_pool pool{1};
    std::atomic<bool> stopping{false}; // the server is going: the scan in progress gives up
    // On the queue only.
    bool rescanning = false;
    bool rescanAgain = false;
};

ShareServer::ShareServer(std::filesystem::path folder, bool writable, bool advertise,
                         std::string shareName, std::optional<HubConfig> hub)
    : folder_(std::move(folder)), writable_(writable), advertise_(advertise),
      shareName_(std::move(shareName)), hubOverride_(std::move(hub)),
      transport_(std::make_unique<Transport>()), scanner_(std::make_unique<Scanner>()) {
    scanFolder_ = folder_;
    {
        auto scanned = scanLibrary(folder_, writable_, nullptr);
        adopt(scanned);
    }
    giveBackFreedMemory();
    // Also makes the link through which the later scans and the conversions report.
    kickTranscodes();
    {
        std::lock_guard lock(publishedMutex_);
        published_ = status_;
    }
    transport_->thread = std::thread([transport = transport_.get()] { transport->io.run(); });
}

ShareServer::~ShareServer() {
    cutMediaLink();
    // A scan in progress gives up at its next step and its result is dropped; scans not yet
    // begun never run.
    scanner_->stopping = true;
    scanner_->pool.stop();
    scanner_->pool.join();
    transport_->bonjour.reset();
    transport_->runOnQueue([this] {
        asio::error_code ignored;
        if (transport_->acceptor)
            transport_->acceptor->close(ignored);
        transport_->acceptRetry.cancel();
        auto live = std::move(transport_->live);
        transport_->live.clear();
        for (auto& [id, conn] : live)
            conn->cancel();
    });
    transport_->work.reset();
    if (transport_->thread.joinable()) {
        if (transport_->thread.get_id() == std::this_thread::get_id())
            transport_->thread.detach();
        else
            transport_->thread.join();
    }
}

ShareServer::Scanned ShareServer::scanLibrary(const std::filesystem::path& folder, bool writable,
                                              const std::atomic<bool>* stopping) {
    const auto stopped = [stopping] {
        return stopping && stopping->load();
    };
    Scanned scanned;
    scanned.folder = folder;
    const auto files = FolderWalk::files(folder);
    if (stopped())
        return scanned;
    scanned.catalog = Catalog::scan(files, writable);
    if (stopped())
        return scanned;
    scanMedia(files, scanned);
    scanned.diskCounts = YourHub::FolderCounts(foldersOf(scanned.catalog.images));
    // Worked out once per scan: the localized sort of every shared folder is too slow to
    // repeat for each request of a large library.
    scanned.defaultHub = HubConfig::defaults(
        sharedFoldersOf(scanned.diskCounts, scanned.audioCounts, scanned.pictureCounts));
    scanned.files = static_cast<int>(FilesFolder::list(folder).size());
    return scanned;
}

void ShareServer::adopt(Scanned& scanned) {
    std::swap(folder_, scanned.folder);
    std::swap(catalog_, scanned.catalog);
    std::swap(audio_, scanned.audio);
    std::swap(pictures_, scanned.pictures);
    std::swap(diskCounts_, scanned.diskCounts);
    std::swap(audioCounts_, scanned.audioCounts);
    std::swap(pictureCounts_, scanned.pictureCounts);
    std::swap(coverPaths_, scanned.coverPaths);
    std::swap(defaultHub_, scanned.defaultHub);
    std::swap(status_.files, scanned.files);
}

void ShareServer::rescan() {
    if (scanner_->rescanning) {
        scanner_->rescanAgain = true;
        return;
    }
    scanner_->rescanning = true;
    scanOffQueue(
        [folder = scanFolder_, writable = writable_](const std::atomic<bool>& stopping) {
            return scanLibrary(folder, writable, &stopping);
        },
        [](ShareServer& server, Scanned scanned) { server.rescanDone(std::move(scanned)); });
}

void ShareServer::rescanDone(Scanned scanned) {
    adopt(scanned);
    kickTranscodes();
    log("rescan: " + std::to_string(catalog_.images.size()) + " disk image(s), " +
        std::to_string(audio_.tracks.size()) + " track(s), " +
        std::to_string(pictures_.pictures.size()) + " picture(s), " +
        std::to_string(status_.files) + " file(s)");
    reportStatus();
    dispose(std::move(scanned));
    scanner_->rescanning = false;
    if (scanner_->rescanAgain) {
        scanner_->rescanAgain = false;
        rescan();
    }
}

void ShareServer::scanOffQueue(std::function<Scanned(const std::atomic<bool>& stopping)> scan,
                               std::function<void(ShareServer&, Scanned)> handOver) {
    asio::post(scanner_->pool,
               [link = std::weak_ptr<MediaLink>(mediaLink_), stopping = &scanner_->stopping,
                scan = std::move(scan), handOver = std::move(handOver)] {
                   // The scanner's thread is joined before the server's fields go, so stopping
                   // stands.
                   if (stopping->load())
                       return;
                   auto scanned = std::make_shared<Scanned>(scan(*stopping));
                   if (stopping->load())
                       return;
                   postWhileAlive(link, [scanned, handOver](ShareServer& server) {
                       handOver(server, std::move(*scanned));
                   });
               });
}

void ShareServer::dispose(Scanned replaced) {
    // Freeing a large catalog takes a while too, and so does giving its memory back.
    asio::post(scanner_->pool,
               [replaced = std::make_shared<Scanned>(std::move(replaced))]() mutable {
                   replaced.reset();
                   giveBackFreedMemory();
               });
}

std::vector<std::string> ShareServer::sharedFolders() const {
    return sharedFoldersOf(diskCounts_, audioCounts_, pictureCounts_);
}

const HubConfig& ShareServer::hubInEffect() const {
    return hubOverride_ ? *hubOverride_ : defaultHub_;
}

void ShareServer::log(const std::string& message) {
    status_.recentLines.push_back(timeOfDay() + "  " + message);
    if (status_.recentLines.size() > maxLogLines)
        status_.recentLines.erase(status_.recentLines.begin(),
                                  status_.recentLines.end() - maxLogLines);
}

void ShareServer::reportStatus() {
    {
        std::lock_guard lock(publishedMutex_);
        published_ = status_;
    }
    if (onStatus)
        onStatus(status_);
}

ShareServer::Status ShareServer::status() const {
    std::lock_guard lock(publishedMutex_);
    return published_;
}

void ShareServer::start(std::uint16_t port) {
    int family = AF_INET6;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 && errno == EAFNOSUPPORT) {
        family = AF_INET;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0)
        throw StartError(systemMessage(errno));

    // Address reuse lets a restart bind while old connections linger; port reuse is never
    // asked for, so a second share on the same port fails instead of splitting the traffic.
    const auto bindAndListen = [&](int sock, int fam) -> int {
        const int yes = 1;
        const int no = 0;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        int rc;
        if (fam == AF_INET6) {
            ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_addr = in6addr_any;
            addr.sin6_port = htons(port);
            rc = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } else {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_ANY);
            addr.sin_port = htons(port);
            rc = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
        if (rc == 0)
            rc = ::listen(sock, SOMAXCONN);
        return rc == 0 ? 0 : errno;
    };

    int error = bindAndListen(fd, family);
    if (error == EADDRNOTAVAIL && family == AF_INET6) {
        // IPv6 switched off on this machine: the listener serves IPv4 alone.
        ::close(fd);
        family = AF_INET;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            throw StartError(systemMessage(errno));
        error = bindAndListen(fd, family);
    }
    if (error != 0) {
        ::close(fd);
        asio::post(transport_->io,
                   [this, description = systemMessage(error)] { listenerFailed(description); });
        return;
    }

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    std::uint16_t actual = port;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        actual = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    if (actual == 0)
        actual = port;

    asio::error_code assignError;
    transport_->acceptor.emplace(transport_->io);
    transport_->acceptor->assign(family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd,
                                 assignError);
    if (assignError) {
        ::close(fd);
        transport_->acceptor.reset();
        throw StartError(assignError.message());
    }
    if (advertise_)
        transport_->bonjour = std::make_unique<Bonjour>(shareName_, actual);
    asio::post(transport_->io, [this, actual] { listenerReady(actual); });
}

void ShareServer::listenerReady(std::uint16_t port) {
    status_.running = true;
    status_.port = port;
    status_.lastError.reset();
    log("share up on port " + std::to_string(port));
    reportStatus();
    acceptNext();
}

void ShareServer::listenerFailed(const std::string& description) {
    status_.running = false;
    status_.lastError = description;
    log("listener failed: " + description);
    reportStatus();
}

std::size_t ShareServer::Transport::connectionCap() const {
    // A connection holds a socket and at times an open file; the other half of what the process
    // may open stays for the listener, the files, the mirror and the converters.
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY)
        return limits.maxConnections;
    const auto share = static_cast<std::size_t>(descriptors.rlim_cur / 4);
    return std::max<std::size_t>(1, std::min(limits.maxConnections, share));
}

bool ShareServer::Transport::closeStalest() {
    std::shared_ptr<Connection> oldest;
    for (const auto& [id, conn] : live)
        if (!oldest || conn->lastActivity() < oldest->lastActivity())
            oldest = conn;
    if (!oldest)
        return false;
    oldest->cancel();
    return true;
}

void ShareServer::acceptNext() {
    if (!transport_->acceptor || !transport_->acceptor->is_open())
        return;
    transport_->acceptor->async_wait(
        asio::ip::tcp::acceptor::wait_read, [this](const asio::error_code& error) {
            if (error || !transport_->acceptor)
                return;
            for (;;) {
                sockaddr_storage peer{};
                socklen_t length = sizeof peer;
                const int fd = ::accept4(transport_->acceptor->native_handle(),
                                         reinterpret_cast<sockaddr*>(&peer), &length,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    try {
                        accept(fd, peer.ss_family, hostText(peer));
                    } catch (...) {
                        // This peer is lost (accept closed its socket); the others are not.
                    }
                    continue;
                }
                const int failure = errno;
                if (failure == EAGAIN || failure == EWOULDBLOCK)
                    break;
                if (failure == EINTR || failure == ECONNABORTED)
                    continue;
                // Out of descriptors or memory: the peer stays queued in the kernel. The
                // stalest connection makes room for it, and the accept is tried again shortly
                // rather than at once, which would spin.
                if (failure == EMFILE || failure == ENFILE || failure == ENOBUFS ||
                    failure == ENOMEM)
                    transport_->closeStalest();
                transport_->acceptRetry.expires_after(std::chrono::milliseconds(100));
                transport_->acceptRetry.async_wait([this](const asio::error_code& timerError) {
                    if (!timerError)
                        acceptNext();
                });
                return;
            }
            acceptNext();
        });
}

void ShareServer::accept(int fd, int family, std::string host) {
    // Owned by the socket from here on, so that every way out closes it.
    asio::ip::tcp::socket socket(transport_->io);
    asio::error_code error;
    socket.assign(family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, error);
    if (error) {
        ::close(fd);
        return;
    }
    if (const auto rejected = LanIP::rejectedPeer(host)) {
        log("rejected non-LAN peer " + *rejected);
        reportStatus();
        return;
    }
    // At the cap, the connection that has gone longest without progress makes room: peers that
    // only hold connections open cannot shut the card out.
    while (transport_->live.size() >= transport_->connectionCap())
        if (!transport_->closeStalest())
            return;
    // A block reply must never wait for the peer's delayed acknowledgement.
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    const auto id = transport_->nextId++;
    auto conn = std::make_shared<Connection>(*this, std::move(socket), id);
    transport_->live.emplace(id, conn);
    conn->receiveRequest();
}

void ShareServer::setLimits(const Limits& limits) {
    transport_->runOnQueue([this, &limits] { transport_->limits = limits; });
}

void ShareServer::stop() {
    transport_->runOnQueue([this] {
        asio::error_code ignored;
        if (transport_->acceptor) {
            transport_->acceptor->close(ignored);
            transport_->acceptor.reset();
        }
        transport_->acceptRetry.cancel();
    });
    transport_->bonjour.reset();
    asio::post(transport_->io, [this] {
        auto live = std::move(transport_->live);
        transport_->live.clear();
        for (auto& [id, conn] : live)
            conn->cancel();
        status_.running = false;
        reportStatus();
    });
}

void ShareServer::setHub(std::optional<HubConfig> hub) {
    asio::post(transport_->io, [this, hub = std::move(hub)] {
        hubOverride_ = hub;
        const auto n = hubInEffect().cats.size();
        log("your hub: " + std::to_string(n) + (n == 1 ? " category" : " categories"));
        reportStatus();
    });
}

void ShareServer::refresh(std::optional<std::filesystem::path> folder,
                          std::optional<bool> writable) {
    asio::post(transport_->io, [this, folder = std::move(folder), writable] {
        if (folder)
            scanFolder_ = *folder;
        if (writable)
            writable_ = *writable;
        rescan();
    });
}

HubConfig ShareServer::currentHub() {
    return transport_->runOnQueue([this] { return hubInEffect(); });
}

Catalog ShareServer::currentCatalog() {
    return transport_->runOnQueue([this] { return catalog_; });
}

} // namespace vusk

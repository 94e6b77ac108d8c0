// The share's audio tracks and pictures: the two catalogs, the conversions started after each
// scan with the rescans that follow them (made off the queue like every rescan), their pages,
// searches and files, and the covers of the disk catalog.

#include <mutex>

#include "common/Text.h"
#include "library/FolderWalk.h"
#include "media/AudioTranscoder.h"
#include "media/PictureTranscoder.h"
#include "server/ShareLibrary.h"
#include "server/ShareRoutes.h"
#include "server/ShareServerConnection.h"

namespace vusk {

namespace {

// The file that answers a served path, and the activity key: the key as soon as the path is
// safe, the file only when an entry has that very name.
template <typename Entry>
std::pair<std::optional<std::filesystem::path>, std::optional<std::string>>
located(const std::optional<std::string>& rel, std::string_view kind,
        const std::vector<Entry>& entries, std::filesystem::path Entry::*where) {
    if (!rel)
        return {};
    for (const auto& entry : entries)
        if (entry.fileName == *rel)
            return {entry.*where, std::string(kind) + *rel};
    return {std::nullopt, std::string(kind) + *rel};
}

} // namespace

// The converters call back on their own threads, possibly long after the share was dropped.
// They reach the server only through this link, which the server cuts first thing as it goes.
struct ShareServer::MediaLink {
    std::mutex mutex;
    ShareServer* server;

    explicit MediaLink(ShareServer* s) : server(s) {}

    // Moves one kind's catalog from a conversion's rescan into a library.
    using TakeKind = void (*)(ShareLibrary& into, ShareLibrary& scanned);
    // The log line of the library with the kind taken in.
    using Line = std::string (*)(const ShareLibrary& library);

    // A copy of the library with the kind's catalog of scanned in its place.
    static ShareLibrary merged(const ShareLibrary& library, ShareLibrary scanned, TakeKind take) {
        ShareLibrary next = library;
        take(next, scanned);
        // A new item's folder may be a new default category.
        next.defaultHub = HubConfig::defaults(next.sharedFolders());
        return next;
    }

    // A completion that rescans the library's files of one kind off the queue, while the server
    // lives: scan makes the kind's catalog of the folder, take puts it into a copy of the
    // library, which replaces the library on the queue. The library is never changed in place:
    // builds off the queue may be reading it.
    static std::function<void()> completion(std::weak_ptr<MediaLink> weak,
                                            ShareLibrary (*scan)(const std::filesystem::path&),
                                            TakeKind take, Line line) {
        return [weak, scan, take, line] {
            postWhileAlive(weak, [scan, take, line](ShareServer& server) {
                auto base = server.library_;
                auto kind = std::make_shared<std::optional<ShareLibrary>>();
                server.scanOffQueue(
                    // The copy is made here too, off the queue, from the library as it stands.
                    [scan, take, base, kind,
                     folder = server.scanFolder_](const std::atomic<bool>&) {
                        auto scanned = scan(folder);
                        *kind = scanned;
                        return merged(*base, std::move(scanned), take);
                    },
                    [take, line, base, kind](ShareServer& server, ShareLibrary next) mutable {
                        // A scan taken in meanwhile has replaced the library copied: the kind
                        // goes into the one that stands now.
                        if (server.library_ != base)
                            next = merged(*server.library_, std::move(**kind), take);
                        server.replaceLibrary(
                            std::make_shared<const ShareLibrary>(std::move(next)));
                        server.dispose(std::move(base));
                        server.log(line(*server.library_));
                        server.reportStatus();
                    });
            });
        };
    }
};

void ShareServer::postWhileAlive(const std::weak_ptr<MediaLink>& weak,
                                 std::function<void(ShareServer&)> work) {
    const auto link = weak.lock();
    if (!link)
        return;
    std::lock_guard lock(link->mutex);
    if (!link->server)
        return;
    asio::post(link->server->transport_->io, [weak, work = std::move(work)] {
        // Queued before the server went, run after: the server's fields still stand until its
        // queue is drained, but a share that is going reports nothing more.
        const auto link = weak.lock();
        ShareServer* server = nullptr;
        if (link) {
            std::lock_guard lock(link->mutex);
            server = link->server;
        }
        if (server)
            work(*server);
    });
}

void ShareServer::cutMediaLink() {
    if (!mediaLink_)
        return;
    std::lock_guard lock(mediaLink_->mutex);
    mediaLink_->server = nullptr;
}

void ShareServer::kickTranscodes() {
    if (!mediaLink_)
        mediaLink_ = std::make_shared<MediaLink>(this);
    // Each completion rescans its own kind only and starts nothing: a failed conversion stays
    // pending and is handed over again at the next rescan of everything.
    library_->audio.kickTranscodes(MediaLink::completion(
        mediaLink_, ShareLibrary::scanAudio,
        [](ShareLibrary& library, ShareLibrary& scanned) {
            std::swap(library.audio, scanned.audio);
            std::swap(library.audioCounts, scanned.audioCounts);
        },
        [](const ShareLibrary& library) {
            return "transcode done: " + std::to_string(library.audio.tracks.size()) +
                   " track(s) ready";
        }));
    library_->pictures.kickConverts(MediaLink::completion(
        mediaLink_, ShareLibrary::scanPictures,
        [](ShareLibrary& library, ShareLibrary& scanned) {
            std::swap(library.pictures, scanned.pictures);
            std::swap(library.pictureCounts, scanned.pictureCounts);
            std::swap(library.coverPaths, scanned.coverPaths);
        },
        [](const ShareLibrary& library) {
            return "picture convert done: " + std::to_string(library.pictures.pictures.size()) +
                   " ready";
        }));
}

AudioCatalog ShareServer::currentAudioCatalog() {
    return transport_->runOnQueue([this] { return library_->audio; });
}

PictureCatalog ShareServer::currentPictureCatalog() {
    return transport_->runOnQueue([this] { return library_->pictures; });
}

Catalog::Covers ShareRoutes::coverMap(const std::string& base) const {
    Catalog::Covers covers;
    covers.reserve(c_.library->coverPaths.size());
    for (const auto& [key, path] : c_.library->coverPaths)
        covers.emplace(key, base + path);
    return covers;
}

std::optional<std::string> ShareRoutes::servedPath(std::string_view path, std::string_view prefix) {
    // The path was decoded once by the request reader: a "%" left in it belongs to a file name.
    if (!path.starts_with(prefix))
        return std::nullopt;
    const auto rest = path.substr(prefix.size());
    if (rest.empty())
        return std::nullopt;
    std::string joined;
    for (const auto part : Text::splitOmittingEmpty(rest, '/')) {
        if (part.starts_with('.'))
            return std::nullopt; // ".." and hidden names alike
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return joined;
}

ShareReply ShareRoutes::serveAudio(const HttpRequest& req) const {
    const auto [file, key] = located(servedPath(req.path, "/audio/"), "audio/",
                                     c_.library->audio.tracks, &AudioTrack::pcmURL);
    return serveFile(req, file, key);
}

ShareReply ShareRoutes::servePicture(const HttpRequest& req) const {
    const auto [file, key] = located(servedPath(req.path, "/pictures/"), "pictures/",
                                     c_.library->pictures.pictures, &StillPic::shrURL);
    return serveFile(req, file, key);
}

} // namespace vusk

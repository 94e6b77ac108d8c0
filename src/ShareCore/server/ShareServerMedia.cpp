// The share's audio tracks and pictures: the two catalogs, the conversions started after each
// scan with the rescans that follow them (made off the queue like every rescan), their pages,
// searches and files, and the covers of the disk catalog.

#include <mutex>

#include "common/Text.h"
#include "library/FolderWalk.h"
#include "media/AudioTranscoder.h"
#include "media/PictureTranscoder.h"
#include "server/ShareServerConnection.h"

namespace vusk {

namespace {

template <typename Entry> std::vector<std::string> foldersOf(const std::vector<Entry>& entries) {
    std::vector<std::string> folders;
    folders.reserve(entries.size());
    for (const auto& entry : entries)
        folders.push_back(entry.folder);
    return folders;
}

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

    // A completion that rescans the library's files of one kind off the queue, while the server
    // lives: scan makes the kind's catalog of the folder, swapIn puts it in place on the queue
    // and logs.
    static std::function<void()> completion(std::weak_ptr<MediaLink> weak,
                                            Scanned (*scan)(const std::filesystem::path&),
                                            void (*swapIn)(ShareServer&, Scanned&)) {
        return [weak, scan, swapIn] {
            postWhileAlive(weak, [scan, swapIn](ShareServer& server) {
                server.scanOffQueue([scan, folder = server.scanFolder_](
                                        const std::atomic<bool>&) { return scan(folder); },
                                    [swapIn](ShareServer& server, Scanned scanned) {
                                        swapIn(server, scanned);
                                        // A new item's folder may be a new default category.
                                        server.defaultHub_ =
                                            HubConfig::defaults(server.sharedFolders());
                                        server.reportStatus();
                                        server.dispose(std::move(scanned));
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

void ShareServer::scanMedia(const std::vector<WalkedFile>& files, Scanned& into) {
    into.audio = AudioCatalog::scan(files);
    into.pictures = PictureCatalog::scan(files);
    countAudio(into);
    countPictures(into);
}

void ShareServer::countAudio(Scanned& scanned) {
    scanned.audioCounts = YourHub::FolderCounts(foldersOf(scanned.audio.tracks));
}

void ShareServer::countPictures(Scanned& scanned) {
    scanned.pictureCounts = YourHub::FolderCounts(foldersOf(scanned.pictures.pictures));
    // The last picture of a key wins; "/" of a subfolder is encoded too, so the cover URL is one
    // path segment below "pictures/".
    scanned.coverPaths.clear();
    for (const auto& picture : scanned.pictures.pictures)
        scanned.coverPaths[Catalog::coverKey(picture.displayName)] =
            "pictures/" + Catalog::urlEncode(picture.fileName);
}

void ShareServer::kickTranscodes() {
    if (!mediaLink_)
        mediaLink_ = std::make_shared<MediaLink>(this);
    // Each completion rescans its own kind only and starts nothing: a failed conversion stays
    // pending and is handed over again at the next rescan of everything.
    audio_.kickTranscodes(MediaLink::completion(
        mediaLink_,
        [](const std::filesystem::path& folder) {
            Scanned scanned;
            scanned.audio = AudioCatalog::scan(FolderWalk::files(folder));
            countAudio(scanned);
            return scanned;
        },
        [](ShareServer& server, Scanned& scanned) {
            std::swap(server.audio_, scanned.audio);
            std::swap(server.audioCounts_, scanned.audioCounts);
            server.log("transcode done: " + std::to_string(server.audio_.tracks.size()) +
                       " track(s) ready");
        }));
    pictures_.kickConverts(MediaLink::completion(
        mediaLink_,
        [](const std::filesystem::path& folder) {
            Scanned scanned;
            scanned.pictures = PictureCatalog::scan(FolderWalk::files(folder));
            countPictures(scanned);
            return scanned;
        },
        [](ShareServer& server, Scanned& scanned) {
            std::swap(server.pictures_, scanned.pictures);
            std::swap(server.pictureCounts_, scanned.pictureCounts);
            std::swap(server.coverPaths_, scanned.coverPaths);
            server.log("picture convert done: " + std::to_string(server.pictures_.pictures.size()) +
                       " ready");
        }));
}

AudioCatalog ShareServer::currentAudioCatalog() {
    return transport_->runOnQueue([this] { return audio_; });
}

PictureCatalog ShareServer::currentPictureCatalog() {
    return transport_->runOnQueue([this] { return pictures_; });
}

std::vector<std::string> ShareServer::audioFolders() const {
    return foldersOf(audio_.tracks);
}

std::vector<std::string> ShareServer::pictureFolders() const {
    return foldersOf(pictures_.pictures);
}

Catalog::Covers ShareServer::coverMap(const std::string& base) const {
    Catalog::Covers covers;
    covers.reserve(coverPaths_.size());
    for (const auto& [key, path] : coverPaths_)
        covers.emplace(key, base + path);
    return covers;
}

std::string ShareServer::audioPageJSON(std::int64_t page, const std::string& base) const {
    return audio_.pageJSON(page, base);
}

std::string ShareServer::picturesPageJSON(std::int64_t page, const std::string& base) const {
    return pictures_.pageJSON(page, base);
}

std::string ShareServer::audioSearchJSON(const std::string& query, std::int64_t page,
                                         const std::string& base,
                                         const std::optional<std::string>& cat,
                                         bool prefixSub) const {
    return audio_.searchJSON(query, page, base, cat, prefixSub);
}

std::string ShareServer::picturesSearchJSON(const std::string& query, std::int64_t page,
                                            const std::string& base,
                                            const std::optional<std::string>& cat,
                                            bool prefixSub) const {
    return pictures_.searchJSON(query, page, base, cat, prefixSub);
}

std::string ShareServer::emptyStationsJSON() {
    return AudioCatalog::emptyStationsJSON();
}

std::optional<std::string> ShareServer::servedPath(std::string_view path, std::string_view prefix) {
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

void ShareServer::serveAudio(const std::shared_ptr<Connection>& conn, const Request& req) {
    const auto [file, key] =
        located(servedPath(req.path, "/audio/"), "audio/", audio_.tracks, &AudioTrack::pcmURL);
    serveFile(conn, req, file, key);
}

void ShareServer::servePicture(const std::shared_ptr<Connection>& conn, const Request& req) {
    const auto [file, key] = located(servedPath(req.path, "/pictures/"), "pictures/",
                                     pictures_.pictures, &StillPic::shrURL);
    serveFile(conn, req, file, key);
}

} // namespace vusk

#include "server/ShareRoutes.h"

#include <algorithm>

#include <sys/stat.h>

#include "common/Decimal.h"
#include "library/FolderWalk.h"
#include "library/HubConfig.h"
#include "library/YourHub.h"
#include "server/LanIP.h"
#include "server/ShareServer.h"

namespace vusk {

std::int64_t ShareRoutes::pageNumber(std::string_view text) {
    return Decimal::read<std::int64_t>(text).value_or(1);
}

std::optional<std::int64_t> ShareRoutes::pageOf(std::string_view path, std::string_view stem) {
    constexpr std::string_view json = ".json";
    if (!path.starts_with(stem) || !path.ends_with(json) || path.size() < stem.size() + json.size())
        return std::nullopt;
    const auto between = path.substr(stem.size(), path.size() - stem.size() - json.size());
    if (between.empty())
        return 1;
    if (between.front() != '-')
        return std::nullopt;
    return pageNumber(between.substr(1));
}

std::string ShareRoutes::baseURL(const HttpRequest& req) const {
    if (const auto host = req.header("host"))
        return "http://" + *host + "/";
    return "http://" + LanIP::primary() + ":" + std::to_string(c_.port) + "/";
}

std::string ShareRoutes::yourHubJSON(YourHub::Kind kind) const {
    // The counts per folder come with the scan: a category's count sums a few folders.
    const auto& counts = c_.library->countsOf(kind);
    return YourHub::json(*c_.hub, kind, counts.total(),
                         [&counts](const std::string& cat) { return counts.under(cat); });
}

ShareReply ShareRoutes::answer(const HttpRequest& req, const std::string& body) {
    const std::string& path = req.path;
    const auto startsWith = [&path](std::string_view prefix) {
        return path.starts_with(prefix);
    };

    if (req.method == "GET") {
        const std::string base = baseURL(req);
        if (path == "/" || path == "/index.html")
            return statusPage(base);
        if (const auto page = pageOf(path, "/vusk-volumes"))
            return ShareReply::text(200, "application/json",
                                    c_.library->catalog.pageJSON(std::max<std::int64_t>(*page, 1),
                                                                 base, coverMap(base),
                                                                 localCount()))
                .logged("catalog page " + std::to_string(*page));
        if (path == "/vusk-local/vusk-hub.json" || path == "/vusk-local/search" ||
            startsWith("/vusk-local/vusk-volumes"))
            return serveLocalJSON(req, base);
        if (path == "/vusk-your-hub.json") {
            const auto i = req.param("i");
            const auto kind = i == "a"   ? YourHub::Kind::audio
                              : i == "p" ? YourHub::Kind::pictures
                                         : YourHub::Kind::disks;
            return ShareReply::text(200, "application/json", yourHubJSON(kind))
                .logged("your hub (" + std::string(YourHub::rawValue(kind)) + ")");
        }
        if (path == "/search")
            return search(req, base);
        if (const auto page = pageOf(path, "/vusk-audio"))
            return ShareReply::text(
                       200, "application/json",
                       c_.library->audio.pageJSON(std::max<std::int64_t>(*page, 1), base))
                .logged("audio page " + std::to_string(*page));
        if (const auto page = pageOf(path, "/vusk-pictures"))
            return ShareReply::text(
                       200, "application/json",
                       c_.library->pictures.pageJSON(std::max<std::int64_t>(*page, 1), base))
                .logged("pictures page " + std::to_string(*page));
    }
    if (req.method == "GET" || req.method == "HEAD") {
        if (startsWith("/audio/"))
            return serveAudio(req);
        if (startsWith("/pictures/"))
            return servePicture(req);
        if (path == "/files" || startsWith("/files/"))
            return serveFiles(req, baseURL(req));
        if (path == "/vusk-local" || startsWith("/vusk-local/"))
            return serveLocalImage(req);
        return serveImage(req);
    }
    if (req.method == "PUT") {
        if (startsWith("/files/"))
            return putFile(req, body);
        return putImage(req, body);
    }
    return ShareReply::text(405, "text/plain", "no\n");
}

std::uint64_t ShareRoutes::replyRoom() const {
    return documents_ ? documents_->room(c_.asker) : UINT64_MAX;
}

ShareReply ShareRoutes::search(const HttpRequest& req, const std::string& base) const {
    const std::string query = req.param("q").value_or("");
    const std::int64_t asked = pageNumber(req.param("p").value_or("1"));
    const std::int64_t page = std::max<std::int64_t>(asked, 1);
    std::optional<std::string> cat = req.param("cat");
    if (cat && cat->empty())
        cat.reset();
    const auto i = req.param("i");
    const bool prefixSub = c_.hub->prefixSubfolder;

    if (i == "s")
        return ShareReply::text(200, "application/json", AudioCatalog::emptyStationsJSON())
            .logged("stations search \"" + query + "\" (none on a LAN share)");
    const std::string leadIn = i == "a"   ? "audio search "
                               : i == "p" ? "pictures search "
                                          : "search ";
    const std::string line = leadIn + "\"" + query + "\"" +
                             (cat ? " cat \"" + *cat + "\"" : std::string()) + " p" +
                             std::to_string(asked);
    std::string json;
    if (i == "a")
        json = c_.library->audio.searchJSON(query, page, base, cat, prefixSub);
    else if (i == "p")
        json = c_.library->pictures.searchJSON(query, page, base, cat, prefixSub);
    else
        json = c_.library->catalog.searchJSON(query, page, base, coverMap(base), cat, prefixSub);
    return ShareReply::text(200, "application/json", std::move(json)).logged(line);
}

ShareReply ShareRoutes::serveFile(const HttpRequest& req,
                                  const std::optional<std::filesystem::path>& file,
                                  std::optional<std::string> key) const {
    if (!file)
        return ShareReply::notFound();
    // A track, picture or document that lies in the library is read through a descriptor
    // opened beneath it, as an image is: a folder of its path swapped for a link since the scan
    // leads the read nowhere. Converted files kept outside the library are the share's own.
    const auto& folder = c_.library->folder;
    if (const auto rel = folder.empty() ? std::nullopt : FolderWalk::relPath(*file, folder)) {
        auto opened = c_.library->root.openRelative(*rel);
        if (!opened)
            return ShareReply::notFound();
        const int error = opened->error;
        const struct stat st = opened->st;
        return ShareReply::ofOpened(req, *file, std::move(key), c_.writable,
                                    OpenFile(opened->release()), error, st);
    }
    return ShareReply::ofFile(req, *file, std::move(key), c_.writable);
}

ShareReply ShareRoutes::serveImage(const HttpRequest& req) const {
    // The card reads an image block by block: while the path names the file read last on the
    // connection, unchanged, the file kept open answers, without opening it again.
    const auto& root = c_.library->root;
    if (c_.held) {
        struct stat now {};
        if (const auto* image = c_.held->find(req.path, root, now))
            return ShareReply::ofOpenFile(req, image->file, image->key, c_.writable, image->open,
                                          now);
    }
    auto opened = root.open(req.path);
    if (!opened)
        return ShareReply::notFound();
    std::optional<std::string> key = opened->found.relPath;
    OpenFile open(opened->release());
    auto reply = ShareReply::ofOpened(req, opened->found.path, key, c_.writable, std::move(open),
                                      opened->error, opened->st);
    if (c_.held && reply.file && reply.file->open.isOpen())
        c_.held->keep(req.path, opened->found.path, std::move(key), reply.file->open, opened->st);
    return reply;
}

std::optional<int> ShareRoutes::refusal(const HttpRequest& req) const {
    // A head read one way here and another way by a proxy or the card's own code is refused
    // before anything is written, and only bodies framed by Content-Length are read: a chunked
    // upload taken as an empty body would replace a document with nothing. Heads that pass
    // their limits are refused the same way.
    if (req.fault)
        return *req.fault;
    const std::uint64_t length = req.contentLength();
    if (length == 0)
        return std::nullopt;
    if (req.method == "GET" || req.method == "HEAD")
        return length > ShareServer::maxQueryBody ? std::optional<int>(413) : std::nullopt;
    if (req.method != "PUT")
        return length > ShareServer::maxQueryBody ? std::optional<int>(405) : std::nullopt;
    if (req.path.starts_with("/files/"))
        return length > ShareServer::maxDocumentBody ? std::optional<int>(c_.writable ? 413 : 403)
                                                     : std::nullopt;
    const auto plan = planImageWrite(req, length);
    if (const auto* code = std::get_if<int>(&plan)) {
        // Refusals wait for the body, which is read and dropped, so that the connection goes
        // on: a write past the image's end for any body a write may have, the others for a
        // small one. A larger body is refused at once, and its connection ends.
        const auto waits = *code == 416 ? ShareServer::maxImageBody : ShareServer::maxQueryBody;
        if (length > waits)
            return *code;
        return std::nullopt;
    }
    // The named file may be any size, but no disk image takes a write this large.
    if (length > ShareServer::maxImageBody)
        return 413;
    return std::nullopt;
}

ShareReply ShareRoutes::refused(const HttpRequest& req, int code) {
    auto reply = ShareReply::text(code, "text/plain", code == 405 ? "no\n" : "");
    reply.close = true;
    if ((code == 413 || code == 501) && req.method == "PUT" && req.path.starts_with("/files/"))
        reply.logged("files: PUT " + storedName(req.path.substr(7)) + " -> " +
                     std::to_string(code));
    return reply;
}

} // namespace vusk

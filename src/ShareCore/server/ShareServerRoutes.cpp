#include <algorithm>

#include "common/Decimal.h"
#include "library/FolderWalk.h"
#include "library/HubConfig.h"
#include "library/YourHub.h"
#include "server/LanIP.h"
#include "server/ShareServerConnection.h"

namespace vusk {

std::int64_t ShareServer::pageNumber(std::string_view text) {
    return Decimal::read<std::int64_t>(text).value_or(1);
}

std::optional<std::int64_t> ShareServer::pageOf(std::string_view path, std::string_view stem) {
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

std::string ShareServer::baseURL(const Request& req) const {
    if (const auto host = req.header("host"))
        return "http://" + *host + "/";
    return "http://" + LanIP::primary() + ":" + std::to_string(status_.port) + "/";
}

std::vector<std::string> ShareServer::itemFolders(YourHub::Kind kind) const {
    std::vector<std::string> folders;
    switch (kind) {
    case YourHub::Kind::disks:
        folders.reserve(catalog_.images.size());
        for (const auto& image : catalog_.images)
            folders.push_back(image.folder);
        break;
    case YourHub::Kind::audio:
        folders = audioFolders();
        break;
    case YourHub::Kind::pictures:
        folders = pictureFolders();
        break;
    }
    return folders;
}

const YourHub::FolderCounts& ShareServer::countsOf(YourHub::Kind kind) const {
    switch (kind) {
    case YourHub::Kind::audio:
        return audioCounts_;
    case YourHub::Kind::pictures:
        return pictureCounts_;
    case YourHub::Kind::disks:
        break;
    }
    return diskCounts_;
}

std::string ShareServer::yourHubJSON(YourHub::Kind kind) const {
    // The counts per folder come with the scan: a category's count sums a few folders.
    const auto& counts = countsOf(kind);
    return YourHub::json(hubInEffect(), kind, counts.total(),
                         [&counts](const std::string& cat) { return counts.under(cat); });
}

void ShareServer::handle(const std::shared_ptr<Connection>& conn, const Request& req,
                         std::string body) {
    status_.requests += 1;
    try {
        const std::string base = baseURL(req);
        route(conn, req, base, body);
    } catch (...) {
        // A request that fails on its way ends its own connection and nothing else; what went
        // wrong may name the library's files, so the log says no more than that.
        conn->cancel();
        log("request failed: " + req.method + " " + req.path);
    }
    reportStatus();
}

void ShareServer::route(const std::shared_ptr<Connection>& conn, const Request& req,
                        const std::string& base, const std::string& body) {
    const std::string& path = req.path;
    const auto startsWith = [&path](std::string_view prefix) {
        return path.starts_with(prefix);
    };

    if (req.method == "GET") {
        if (path == "/" || path == "/index.html") {
            send(conn, req, 200, "text/html; charset=utf-8", indexHTML(base));
            return;
        }
        if (const auto page = pageOf(path, "/vusk-volumes")) {
            log("catalog page " + std::to_string(*page));
            send(conn, req, 200, "application/json",
                 catalog_.pageJSON(std::max<std::int64_t>(*page, 1), base, coverMap(base),
                                   localCount()));
            return;
        }
        if (path == "/vusk-local/vusk-hub.json" || path == "/vusk-local/search" ||
            startsWith("/vusk-local/vusk-volumes")) {
            serveLocalJSON(conn, req, base);
            return;
        }
        if (path == "/vusk-your-hub.json") {
            const auto i = req.param("i");
            const auto kind = i == "a"   ? YourHub::Kind::audio
                              : i == "p" ? YourHub::Kind::pictures
                                         : YourHub::Kind::disks;
            log("your hub (" + std::string(YourHub::rawValue(kind)) + ")");
            send(conn, req, 200, "application/json", yourHubJSON(kind));
            return;
        }
        if (path == "/search") {
            search(conn, req, base);
            return;
        }
        if (const auto page = pageOf(path, "/vusk-audio")) {
            log("audio page " + std::to_string(*page));
            send(conn, req, 200, "application/json",
                 audioPageJSON(std::max<std::int64_t>(*page, 1), base));
            return;
        }
        if (const auto page = pageOf(path, "/vusk-pictures")) {
            log("pictures page " + std::to_string(*page));
            send(conn, req, 200, "application/json",
                 picturesPageJSON(std::max<std::int64_t>(*page, 1), base));
            return;
        }
    }
    if (req.method == "GET" || req.method == "HEAD") {
        if (startsWith("/audio/"))
            serveAudio(conn, req);
        else if (startsWith("/pictures/"))
            servePicture(conn, req);
        else if (path == "/files" || startsWith("/files/"))
            serveFiles(conn, req, base);
        else if (path == "/vusk-local" || startsWith("/vusk-local/"))
            serveLocalImage(conn, req);
        else
            serveImage(conn, req);
        return;
    }
    if (req.method == "PUT") {
        if (startsWith("/files/"))
            putFile(conn, req, body);
        else
            putImage(conn, req, body);
        return;
    }
    send(conn, req, 405, "text/plain", "no\n");
}

void ShareServer::search(const std::shared_ptr<Connection>& conn, const Request& req,
                         const std::string& base) {
    const std::string query = req.param("q").value_or("");
    const std::int64_t asked = pageNumber(req.param("p").value_or("1"));
    const std::int64_t page = std::max<std::int64_t>(asked, 1);
    std::optional<std::string> cat = req.param("cat");
    if (cat && cat->empty())
        cat.reset();
    const auto i = req.param("i");
    const bool prefixSub = hubInEffect().prefixSubfolder;

    if (i == "s") {
        log("stations search \"" + query + "\" (none on a LAN share)");
        send(conn, req, 200, "application/json", emptyStationsJSON());
        return;
    }
    const std::string leadIn = i == "a"   ? "audio search "
                               : i == "p" ? "pictures search "
                                          : "search ";
    log(leadIn + "\"" + query + "\"" + (cat ? " cat \"" + *cat + "\"" : std::string()) + " p" +
        std::to_string(asked));
    std::string json;
    if (i == "a")
        json = audioSearchJSON(query, page, base, cat, prefixSub);
    else if (i == "p")
        json = picturesSearchJSON(query, page, base, cat, prefixSub);
    else
        json = catalog_.searchJSON(query, page, base, coverMap(base), cat, prefixSub);
    send(conn, req, 200, "application/json", std::move(json));
}

void ShareServer::serveImage(const std::shared_ptr<Connection>& conn, const Request& req) {
    const auto file = FolderWalk::resolve(req.path, folder_);
    std::optional<std::string> key;
    if (file)
        key = FolderWalk::relPath(*file, folder_);
    serveFile(conn, req, file, key);
}

std::optional<int> ShareServer::refuseBeforeBody(const Request& req) {
    // Only bodies framed by Content-Length are read. A chunked upload taken as an empty body
    // would replace a document with nothing.
    if (req.headers.contains("transfer-encoding"))
        return 501;
    const std::uint64_t length = req.contentLength();
    if (length == 0)
        return std::nullopt;
    if (req.method == "GET" || req.method == "HEAD")
        return length > maxQueryBody ? std::optional<int>(413) : std::nullopt;
    if (req.method != "PUT")
        return length > maxQueryBody ? std::optional<int>(405) : std::nullopt;
    if (req.path.starts_with("/files/"))
        return length > maxDocumentBody ? std::optional<int>(writable_ ? 413 : 403) : std::nullopt;
    const auto plan = planImageWrite(req, length);
    if (const auto* code = std::get_if<int>(&plan)) {
        // A write that cannot fit is refused at once; other refusals wait for a small body so
        // that the connection can go on.
        if (*code == 416 || length > maxQueryBody)
            return *code;
        return std::nullopt;
    }
    // The named file may be any size, but no disk image takes a write this large.
    if (length > maxImageBody)
        return 413;
    return std::nullopt;
}

void ShareServer::refuse(const std::shared_ptr<Connection>& conn, const Request& req, int code) {
    status_.requests += 1;
    if ((code == 413 || code == 501) && req.method == "PUT" && req.path.starts_with("/files/"))
        log("files: PUT " + storedName(req.path.substr(7)) + " -> " + std::to_string(code));
    Request closing = req;
    closing.headers["connection"] = "close";
    send(conn, closing, code, "text/plain", code == 405 ? "no\n" : "");
    reportStatus();
}

} // namespace vusk

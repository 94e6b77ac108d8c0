// The local catalog mirror as the card's "/vusk-local" hub: its hub document, volume pages and
// search, its image files, and the card's writes into them.

#include <algorithm>

#include "mirror/LocalCatalog.h"
#include "server/ShareServerConnection.h"

namespace vusk {

void ShareServer::setLocal(std::shared_ptr<LocalCatalog> local) {
    asio::post(transport_->io, [this, local = std::move(local)] {
        local_ = local;
        if (!local_)
            return;
        // The mirror reports from its own threads and may outlive the share.
        local_->setOnLog([link = std::weak_ptr(mediaLink_)](const std::string& line) {
            postWhileAlive(link, [line](ShareServer& server) {
                server.log(line);
                server.reportStatus();
            });
        });
    });
}

std::shared_ptr<LocalCatalog> ShareServer::currentLocal() {
    return transport_->runOnQueue([this] { return local_; });
}

std::int64_t ShareServer::localCount() const {
    return local_ ? local_->count() : 0;
}

std::optional<std::pair<std::string, std::filesystem::path>>
ShareServer::localImage(const std::string& path) const {
    const std::string disks = std::string(LocalCatalog::prefix) + "/disks/";
    if (!local_ || !path.starts_with(disks))
        return std::nullopt;
    // The path was decoded once when the request was read; the name is taken as it stands.
    std::string name = path.substr(disks.size());
    auto file = local_->findFile(name);
    if (!file)
        return std::nullopt;
    return std::pair{std::move(name), std::move(*file)};
}

bool ShareServer::writeLocalImage(const std::string& name, const std::function<bool()>& write) {
    if (!local_)
        return write();
    return local_->writeImage(name, write).has_value();
}

void ShareServer::serveLocalJSON(const std::shared_ptr<Connection>& conn, const Request& req,
                                 const std::string& base) {
    if (!local_) {
        send(conn, req, 404, "text/plain", "no such file\n");
        return;
    }
    const std::string sub = req.path.substr(LocalCatalog::prefix.size());
    if (sub == "/vusk-hub.json") {
        log("hub (" + std::string(LocalCatalog::name) + ")");
        send(conn, req, 200, "application/json", local_->hubJSON());
        return;
    }
    if (sub == "/search") {
        const std::int64_t page =
            std::max<std::int64_t>(pageNumber(req.param("p").value_or("1")), 1);
        const std::string q = req.param("q").value_or("");
        const std::string cat = req.param("cat").value_or("");
        const std::string host = req.param("host").value_or("");
        log("local search \"" + q + "\"" + (cat.empty() ? "" : " cat " + cat) +
            (host.empty() ? "" : " host " + host) + " p" + std::to_string(page));
        // A page past the last is answered with the last one.
        send(conn, req, 200, "application/json",
             local_->searchJSON(q, page, base, writable_, cat, host));
        return;
    }
    const auto asked = pageOf(sub, "/vusk-volumes");
    if (!asked) {
        send(conn, req, 404, "text/plain", "no such file\n");
        return;
    }
    const std::int64_t page = std::max<std::int64_t>(*asked, 1);
    log("local catalog page " + std::to_string(page));
    send(conn, req, 200, "application/json", local_->pageJSON(page, base, writable_));
}

void ShareServer::serveLocalImage(const std::shared_ptr<Connection>& conn, const Request& req) {
    const auto image = localImage(req.path);
    std::optional<std::filesystem::path> file;
    std::optional<std::string> key;
    if (image) {
        file = image->second;
        key = std::string(LocalCatalog::disksPath) + image->first;
    }
    serveFile(conn, req, file, key);
}

} // namespace vusk

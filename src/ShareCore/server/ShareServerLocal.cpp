// The local catalog mirror as the card's "/vusk-local" hub: its hub document, volume pages and
// search, its image files, and the card's writes into them.

#include <algorithm>

#include "mirror/LocalCatalog.h"
#include "server/ShareRoutes.h"
#include "server/ShareServerConnection.h"

namespace vusk {

void ShareServer::setLocal(std::shared_ptr<LocalCatalog> local) {
    asio::post(transport_->io, [this, local = std::move(local)] {
        local_ = local;
        documentsChanged();
        if (!local_)
            return;
        // The mirror reports from its own threads and may outlive the share. What it logs are
        // its changes, which the status page shows. Its lines come escaped already. A mirror
        // detached or replaced keeps this callback until its owner installs another: its lines
        // are the share's no more.
        local_->setOnLog(
            [link = std::weak_ptr(mediaLink_), from = local_.get()](const std::string& line) {
                postWhileAlive(link, [line, from](ShareServer& server) {
                    if (server.local_.get() != from)
                        return;
                    server.documentsChanged();
                    server.logEscaped(line);
                    server.reportStatus();
                });
            });
    });
}

std::shared_ptr<LocalCatalog> ShareServer::currentLocal() {
    return transport_->runOnQueue([this] { return local_; });
}

std::int64_t ShareRoutes::localCount() const {
    return c_.local ? c_.local->count() : 0;
}

std::optional<std::pair<std::string, std::filesystem::path>>
ShareRoutes::localImage(const std::string& path) const {
    const std::string disks = std::string(LocalCatalog::prefix) + "/disks/";
    if (!c_.local || !path.starts_with(disks))
        return std::nullopt;
    // The path was decoded once when the request was read; the name is taken as it stands.
    std::string name = path.substr(disks.size());
    auto file = c_.local->findFile(name);
    if (!file)
        return std::nullopt;
    return std::pair{std::move(name), std::move(*file)};
}

bool ShareRoutes::writeLocalImage(const std::string& name, const std::function<bool()>& write) {
    if (!c_.local)
        return write();
    return c_.local->writeImage(name, write).has_value();
}

ShareReply ShareRoutes::serveLocalJSON(const HttpRequest& req, const std::string& base) const {
    if (!c_.local)
        return ShareReply::notFound();
    const std::string sub = req.path.substr(LocalCatalog::prefix.size());
    if (sub == "/vusk-hub.json")
        return ShareReply::text(200, "application/json", c_.local->hubJSON())
            .logged("hub (" + std::string(LocalCatalog::name) + ")");
    if (sub == "/search") {
        const std::int64_t page =
            std::max<std::int64_t>(pageNumber(req.param("p").value_or("1")), 1);
        const std::string q = req.param("q").value_or("");
        const std::string cat = req.param("cat").value_or("");
        const std::string host = req.param("host").value_or("");
        // A page past the last is answered with the last one.
        return ShareReply::text(200, "application/json",
                                c_.local->searchJSON(q, page, base, c_.writable, cat, host))
            .logged("local search \"" + q + "\"" + (cat.empty() ? "" : " cat " + cat) +
                    (host.empty() ? "" : " host " + host) + " p" + std::to_string(page));
    }
    const auto asked = pageOf(sub, "/vusk-volumes");
    if (!asked)
        return ShareReply::notFound();
    const std::int64_t page = std::max<std::int64_t>(*asked, 1);
    return ShareReply::text(200, "application/json", c_.local->pageJSON(page, base, c_.writable))
        .logged("local catalog page " + std::to_string(page));
}

ShareReply ShareRoutes::serveLocalImage(const HttpRequest& req) const {
    const auto image = localImage(req.path);
    std::optional<std::filesystem::path> file;
    std::optional<std::string> key;
    if (image) {
        file = image->second;
        key = std::string(LocalCatalog::disksPath) + image->first;
    }
    return serveFile(req, file, key);
}

} // namespace vusk

// The local catalog mirror as the card's "/vusk-local" hub: its hub document, volume pages and
// search, its image files, and the card's writes into them.

#include <algorithm>
#include <deque>
#include <mutex>

#include "mirror/LocalCatalog.h"
#include "server/ShareRoutes.h"
#include "server/ShareServerConnection.h"

namespace vusk {

namespace {

// The mirror's lines on their way to the share's queue. A job may log a line for each of
// millions of images (found in the folder, failed) far faster than the queue takes them in:
// one hop to the queue takes all that wait, and since the log keeps only its last lines, no
// more than those wait here.
struct MirrorLines {
    std::mutex lock;
    std::deque<std::string> waiting;
    bool posted = false; // a hop to the queue is on its way
};

// A key part of its own length, so that no two requests' keys run together.
void appendKeyPart(std::string& key, std::string_view part) {
    key += std::to_string(part.size());
    key.push_back(':');
    key += part;
}

} // namespace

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
        auto lines = std::make_shared<MirrorLines>();
        local_->setOnLog([link = std::weak_ptr(mediaLink_), from = local_.get(),
                          lines](const std::string& line) {
            {
                std::lock_guard g(lines->lock);
                if (lines->waiting.size() >= maxLogLines)
                    lines->waiting.pop_front();
                lines->waiting.push_back(line);
                if (lines->posted)
                    return;
                lines->posted = true;
            }
            postWhileAlive(link, [lines, from](ShareServer& server) {
                std::deque<std::string> batch;
                {
                    std::lock_guard g(lines->lock);
                    batch.swap(lines->waiting);
                    lines->posted = false;
                }
                if (server.local_.get() != from)
                    return;
                server.documentsChanged();
                for (const auto& l : batch)
                    server.logEscaped(l);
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
    const bool writable = c_.writable;
    std::string key = "local\n";
    appendKeyPart(key, base);
    appendKeyPart(key, writable ? "w" : "r");
    if (sub == "/vusk-hub.json") {
        appendKeyPart(key, "hub");
        return localDocument(
            std::move(key), [](const LocalCatalog& l) { return l.hubJSON(); },
            "hub (" + std::string(LocalCatalog::name) + ")");
    }
    if (sub == "/search") {
        const std::int64_t page =
            std::max<std::int64_t>(pageNumber(req.param("p").value_or("1")), 1);
        const std::string q = req.param("q").value_or("");
        const std::string cat = req.param("cat").value_or("");
        const std::string host = req.param("host").value_or("");
        for (std::string_view part : {std::string_view("search"), std::string_view(q),
                                      std::string_view(cat), std::string_view(host)})
            appendKeyPart(key, part);
        appendKeyPart(key, std::to_string(page));
        // A page past the last is answered with the last one.
        return localDocument(
            std::move(key),
            [q, page, base, writable, cat, host](const LocalCatalog& l) {
                return l.searchJSON(q, page, base, writable, cat, host);
            },
            "local search \"" + q + "\"" + (cat.empty() ? "" : " cat " + cat) +
                (host.empty() ? "" : " host " + host) + " p" + std::to_string(page));
    }
    const auto asked = pageOf(sub, "/vusk-volumes");
    if (!asked)
        return ShareReply::notFound();
    const std::int64_t page = std::max<std::int64_t>(*asked, 1);
    appendKeyPart(key, "page");
    appendKeyPart(key, std::to_string(page));
    return localDocument(
        std::move(key),
        [page, base, writable](const LocalCatalog& l) { return l.pageJSON(page, base, writable); },
        "local catalog page " + std::to_string(page));
}

ShareReply ShareRoutes::localDocument(std::string key,
                                      std::function<std::string(const LocalCatalog&)> build,
                                      std::string line) const {
    if (!documents_)
        return ShareReply::text(200, "application/json", build(*c_.local)).logged(std::move(line));
    // A mirror of many titles takes a while to look through for its hub and its searches: they
    // are written off the queue, which answers the card's block reads meanwhile. The same
    // request asked again while it is being written gets that one.
    ShareReply reply;
    reply.later = [documents = documents_, local = c_.local, key = std::move(key),
                   build = std::move(build), line = std::move(line)](ShareReply::Deliver deliver) {
        documents->fetch(
            key,
            [local, build](std::uint64_t room,
                           const std::atomic<bool>&) -> std::optional<std::string> {
                auto text = build(*local);
                if (text.size() > room)
                    return std::nullopt;
                return text;
            },
            [deliver, line](ShareDocuments::Text text) {
                if (!text) {
                    deliver(ShareReply::empty(503).logged(line));
                    return;
                }
                deliver(ShareReply::text(200, "application/json", std::move(text)).logged(line));
            });
    };
    return reply;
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

// The local catalog mirror as the card's "/vusk-local" hub. No mirror can be attached yet, so
// its documents and images are not found and the disk pages count no mirror titles.

#include "ShareServerConnection.h"

namespace vusk {

std::int64_t ShareServer::localCount() const {
    return 0;
}

std::optional<std::pair<std::string, std::filesystem::path>>
ShareServer::localImage(const std::string&) const {
    return std::nullopt;
}

void ShareServer::noteLocalWrite(const std::string&) {}

void ShareServer::serveLocalJSON(const std::shared_ptr<Connection>& conn, const Request& req,
                                 const std::string&) {
    send(conn, req, 404, "text/plain", "no such file\n");
}

void ShareServer::serveLocalImage(const std::shared_ptr<Connection>& conn, const Request& req) {
    const auto image = localImage(req.path);
    std::optional<std::filesystem::path> file;
    std::optional<std::string> key;
    if (image) {
        file = image->second;
        key = "vusk-local/disks/" + image->first;
    }
    serveFile(conn, req, file, key);
}

} // namespace vusk

// The share's audio tracks and pictures. This share holds none yet: its pages and searches are
// those of empty catalogs, its files are not found and the disk entries carry no covers.

#include "ShareServerConnection.h"

namespace vusk {

namespace {
std::string emptyPage(std::string_view catalog) {
    return "{ \"pages\": 1, \"total\": 0, \"catalog\": \"" + std::string(catalog) +
           "\", \"tracks\": [\n] }\n";
}
} // namespace

std::vector<std::string> ShareServer::audioFolders() const {
    return {};
}
std::vector<std::string> ShareServer::pictureFolders() const {
    return {};
}

Catalog::Covers ShareServer::coverMap(const std::string&) const {
    return {};
}

std::string ShareServer::audioPageJSON(std::int64_t, const std::string&) const {
    return emptyPage("audio");
}

std::string ShareServer::picturesPageJSON(std::int64_t, const std::string&) const {
    return emptyPage("pictures");
}

std::string ShareServer::audioSearchJSON(const std::string&, std::int64_t, const std::string&,
                                         const std::optional<std::string>&, bool) const {
    return emptyPage("audio");
}

std::string ShareServer::picturesSearchJSON(const std::string&, std::int64_t, const std::string&,
                                            const std::optional<std::string>&, bool) const {
    return emptyPage("pictures");
}

std::string ShareServer::emptyStationsJSON() {
    return "{ \"pages\": 1, \"total\": 0, \"catalog\": \"stations\", \"tracks\": [] }\n";
}

void ShareServer::serveAudio(const std::shared_ptr<Connection>& conn, const Request& req) {
    serveFile(conn, req, std::nullopt, std::nullopt);
}

void ShareServer::servePicture(const std::shared_ptr<Connection>& conn, const Request& req) {
    serveFile(conn, req, std::nullopt, std::nullopt);
}

} // namespace vusk

#pragma once

// The share's routes: every request answered as a reply value, from the library as last
// scanned and the share's settings at that moment. Nothing here touches a socket or the
// share's status; block writes and uploads go to the files at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "library/HubConfig.h"
#include "library/YourHub.h"
#include "server/HeldImage.h"
#include "server/HttpRequest.h"
#include "server/ShareDocuments.h"
#include "server/ShareLibrary.h"
#include "server/ShareReply.h"

namespace vusk {

class LocalCatalog;
namespace FilesFolder {
class Pieces;
struct PutResult;
} // namespace FilesFolder

class ShareRoutes {
public:
    // What the routes read, none of it ever changed: a change of the share puts new ones in
    // its place, so that a reply built off the share's queue may go on reading what it was
    // given.
    struct Context {
        std::shared_ptr<const ShareLibrary> library;
        std::shared_ptr<const HubConfig> hub; // the categories in effect
        bool writable;
        std::shared_ptr<LocalCatalog> local; // the mirror, when one is attached
        std::uint16_t port;                  // for the links of a request without a Host header
        // The library file that the request's connection read last, kept open; none when
        // the connection keeps nothing.
        HeldImage* held = nullptr;
        // What has arrived of the uploads in pieces under way, kept by the share; without it
        // every upload in pieces must be sent again from its first piece.
        FilesFolder::Pieces* pieces = nullptr;
        // The address of the peer asking, whose part of the replies' budget bounds what is
        // built for it; empty when none asks.
        std::string asker = {};
    };

    // Large documents are built where they are asked for, unless the share gives its own
    // builder, which builds them off its queue.
    explicit ShareRoutes(Context context, ShareDocuments* documents = nullptr)
        : c_(context), documents_(documents) {}

    // The status code that refuses a request's body before it is read, if any.
    std::optional<int> refusal(const HttpRequest& head) const;
    // The reply that refuses a request's body: the connection ends after it.
    static ShareReply refused(const HttpRequest& head, int code);
    // The reply to a whole request.
    ShareReply answer(const HttpRequest& req, const std::string& body);

    // A page number as the card writes it; unreadable text counts as 1.
    static std::int64_t pageNumber(std::string_view text);
    // The page a JSON document's path asks for: 1 for stem + ".json", the number between
    // stem + "-" and ".json" for a paged one (unreadable text counting as 1), none for others.
    static std::optional<std::int64_t> pageOf(std::string_view path, std::string_view stem);

private:
    // Routing (ShareServerRoutes.cpp)
    std::string baseURL(const HttpRequest& req) const;
    std::string yourHubJSON(YourHub::Kind kind) const;
    ShareReply search(const HttpRequest& req, const std::string& base) const;
    ShareReply serveImage(const HttpRequest& req) const;
    ShareReply serveFile(const HttpRequest& req, const std::optional<std::filesystem::path>& file,
                         std::optional<std::string> key) const;

    // Writes and the "files" folder (ShareServerFiles.cpp)
    struct ImageWrite {
        std::filesystem::path file;
        std::optional<std::string> key;
        std::optional<std::string> mirrorName;
        std::uint64_t offset = 0;
    };
    // Where count bytes of the request go, or the status code that refuses them.
    std::variant<int, ImageWrite> planImageWrite(const HttpRequest& req, std::uint64_t count) const;
    ShareReply putImage(const HttpRequest& req, const std::string& body);
    ShareReply putFile(const HttpRequest& req, const std::string& body);
    ShareReply putFileReply(const FilesFolder::PutResult& result, const std::string& stored,
                            const std::optional<std::string>& range) const;
    ShareReply serveFiles(const HttpRequest& req, const std::string& base) const;
    static std::string storedName(std::string_view requested);

    // Audio and pictures (ShareServerMedia.cpp)
    static std::optional<std::string> servedPath(std::string_view path, std::string_view prefix);
    Catalog::Covers coverMap(const std::string& base) const;
    ShareReply serveAudio(const HttpRequest& req) const;
    ShareReply servePicture(const HttpRequest& req) const;

    // The local catalog mirror (ShareServerLocal.cpp)
    std::int64_t localCount() const;
    // The mirror image a request path names: its file name and file.
    std::optional<std::pair<std::string, std::filesystem::path>>
    localImage(const std::string& path) const;
    // Runs the write into the mirror image so that the mirror notes it as the user's; false
    // when the write failed.
    bool writeLocalImage(const std::string& name, const std::function<bool()>& write);
    ShareReply serveLocalJSON(const HttpRequest& req, const std::string& base) const;
    // The mirror's document that build writes, with its log line; written off the queue when
    // the share gives its builder.
    ShareReply localDocument(std::string key, std::function<std::string(const LocalCatalog&)> build,
                             std::string line) const;
    ShareReply serveLocalImage(const HttpRequest& req) const;

    // The status page (ShareServerStatusPage.cpp)
    // The page written anew (off the queue when the share has its documents' thread), or the
    // one being written for another request with the same address; 503 when it does not fit in
    // what the share's replies may still hold.
    ShareReply statusPage(const std::string& base) const;
    // None when stopping turns true before it is done.
    static std::optional<std::string> indexHTML(const Context& state, const std::string& base,
                                                const std::atomic<bool>& stopping);

    // The most a reply built for one request may take now.
    std::uint64_t replyRoom() const;

    Context c_;
    ShareDocuments* documents_;
};

} // namespace vusk

#pragma once

// A reply of the share as a value: what a route answers, before any byte of it is written.
// The connection writes it; the server reads its counters and log lines from it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "common/Time.h"
#include "server/ByteRange.h"
#include "server/HttpRequest.h"

namespace vusk {

// An open file descriptor, shared by its copies and closed when the last of them goes. Its
// readers give their own offsets (sendfile, pread), so that copies never disturb each other.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd);

    int get() const { return descriptor_ ? descriptor_->fd : -1; }
    bool isOpen() const { return descriptor_ != nullptr; }
    // Lets go of this copy; the file closes once no copy holds it.
    void reset() { descriptor_.reset(); }

private:
    struct Descriptor {
        explicit Descriptor(int f) : fd(f) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int fd;
    };
    std::shared_ptr<const Descriptor> descriptor_;
};

struct ShareReply {
    // A library file answered with one byte range of it. A range the file cannot satisfy is
    // answered 416 with the file's size alone, nothing open.
    struct File {
        OpenFile open;
        std::filesystem::path path;
        std::uint64_t size = 0;
        ByteRange::Resolved range;
        std::optional<Date> modified;
        bool writable = false;
    };

    int code = 200;
    std::string type; // of a body held in memory
    // A body held in memory; never changed once made, so that connections sending the same
    // document share it. None for an empty body.
    std::shared_ptr<const std::string> body;
    std::optional<File> file;
    // The connection ends after this reply, whatever the request asked.
    bool close = false;
    // The request failed on its way: the connection ends without a reply.
    bool drop = false;
    // The reply is not known yet (a document being built off the share's queue): this is
    // called with where to deliver it, on the share's queue, when it is. Nothing else of this
    // reply counts then.
    using Deliver = std::function<void(ShareReply)>;
    std::function<void(Deliver)> later;

    // What the share's status takes from the reply.
    std::vector<std::string> log;        // lines, in the order they happened
    std::optional<std::string> readKey;  // the activity key of a file sent
    std::optional<std::string> writeKey; // the activity key of a file written
    std::optional<int> files;            // the "files" folder's new count of documents
    // The files and folders of the library that the request created, wrote, moved or removed,
    // by their paths relative to the library folder.
    std::vector<std::string> changed;

    // A reply with a body held in memory.
    static ShareReply text(int code, std::string_view type, std::string body);
    static ShareReply text(int code, std::string_view type,
                           std::shared_ptr<const std::string> body);
    // The empty "text/plain" reply that answers every PUT and refusal.
    static ShareReply empty(int code);
    // "no such file\n" with 404.
    static ShareReply notFound();
    // Opens the file and answers the request's range of it: 404 when it is missing or is not
    // a regular file, 500 when it cannot be read, 416 for a range it cannot satisfy.
    static ShareReply ofFile(const HttpRequest& req, const std::filesystem::path& path,
                             std::optional<std::string> key, bool writable);
    // Answers the request's range of a file just opened for reading without waiting, whose
    // stat is st; error is the open's errno when it failed. Answers as ofFile does.
    static ShareReply ofOpened(const HttpRequest& req, const std::filesystem::path& path,
                               std::optional<std::string> key, bool writable, OpenFile open,
                               int error, const struct stat& st);
    // Answers the request's range of a regular file already open, whose stat is st.
    static ShareReply ofOpenFile(const HttpRequest& req, const std::filesystem::path& path,
                                 std::optional<std::string> key, bool writable, OpenFile open,
                                 const struct stat& st);

    // Adds a log line.
    ShareReply& logged(std::string line) &;
    ShareReply logged(std::string line) &&;

    // The body held in memory, empty when there is none.
    const std::string& bodyText() const;

    // Whether the connection ends after this reply to the request.
    bool closes(const HttpRequest& req) const { return close || req.wantsClose(); }
    // Whether bytes follow the head: never for HEAD.
    bool sendsBody(const HttpRequest& req) const;
    // The head as the card reads it, byte for byte.
    std::string head(const HttpRequest& req) const;
};

} // namespace vusk

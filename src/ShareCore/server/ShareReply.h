#pragma once

// A reply of the share as a value: what a route answers, before any byte of it is written.
// The connection writes it; the server reads its counters and log lines from it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Time.h"
#include "server/ByteRange.h"
#include "server/HttpRequest.h"

namespace vusk {

// An open file descriptor, closed when its owner goes.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() { reset(); }
    OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
    OpenFile& operator=(OpenFile&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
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

    // What the share's status takes from the reply.
    std::vector<std::string> log;        // lines, in the order they happened
    std::optional<std::string> readKey;  // the activity key of a file sent
    std::optional<std::string> writeKey; // the activity key of a file written
    std::optional<int> files;            // the "files" folder's new count of documents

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

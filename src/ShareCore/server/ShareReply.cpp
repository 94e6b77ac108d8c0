/*
 * Builds the share's replies as values, and the head text that goes before their bodies. A library
 * file passes down a chain: ofFile opens and stats it, ofOpened turns a failed open or anything
 * but a regular file into an error reply, and ofOpenFile resolves the requested range and fills in
 * the file part. Replies held in memory go through the text overload that takes a shared body.
 * Whether file is set decides which kind of head is written.
 */
#include "server/ShareReply.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileStamp.h"
#include "server/HttpResponse.h"

namespace vusk {

OpenFile::OpenFile(int fd) {
    // A negative number, as a failed open returns, leaves the object empty, so nothing is closed
    // later.
    if (fd >= 0)
        descriptor_ = std::make_shared<const Descriptor>(fd);
}

OpenFile::Descriptor::~Descriptor() {
    ::close(fd);
}

ShareReply ShareReply::text(int code, std::string_view type, std::string body) {
    // An empty body becomes a null pointer, which bodyText reads back as an empty string.
    return text(code, type,
                body.empty() ? nullptr : std::make_shared<const std::string>(std::move(body)));
}

ShareReply ShareReply::text(int code, std::string_view type,
                            std::shared_ptr<const std::string> body) {
    ShareReply reply;
    reply.code = code;
    reply.type = type;
    reply.body = std::move(body);
    return reply;
}

const std::string& ShareReply::bodyText() const {
    // Static, so that the returned reference outlives the call when there is no body.
    static const std::string none;
    return body ? *body : none;
}

ShareReply ShareReply::empty(int code) {
    // The pointer type is spelled out because a bare nullptr would fit the std::string overload
    // too.
    return text(code, "text/plain", std::shared_ptr<const std::string>());
}

ShareReply ShareReply::notFound() {
    return text(404, "text/plain", "no such file\n");
}

ShareReply& ShareReply::logged(std::string line) & {
    log.push_back(std::move(line));
    return *this;
}

// On a temporary the reply is moved out by value, so that a chained call leaves no reference to a
// dead object.
ShareReply ShareReply::logged(std::string line) && {
    log.push_back(std::move(line));
    return std::move(*this);
}

ShareReply ShareReply::ofFile(const HttpRequest& req, const std::filesystem::path& path,
                              std::optional<std::string> key, bool writable) {
    // Opening a named pipe would wait for a writer, and the whole share with it: the open
    // never waits, and what it opened is served only when it is a regular file.
    OpenFile open(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Read before any other call can overwrite errno.
    const int error = open.isOpen() ? 0 : errno;
    struct stat st {};
    if (open.isOpen() && ::fstat(open.get(), &st) != 0)
        return notFound();
    return ofOpened(req, path, std::move(key), writable, std::move(open), error, st);
}

ShareReply ShareReply::ofOpened(const HttpRequest& req, const std::filesystem::path& path,
                                std::optional<std::string> key, bool writable, OpenFile open,
                                int error, const struct stat& st) {
    if (!open.isOpen()) {
        // These errors mean the path leads to nothing that can be served; others, such as EACCES
        // or EMFILE, answer 500.
        if (error == ENOENT || error == ENOTDIR || error == ENXIO || error == ELOOP ||
            error == ENODEV || error == ENAMETOOLONG)
            return notFound();
        return text(500, "text/plain", "read error\n");
    }
    // Its size and date come from the open file, so they belong to what is sent.
    if (!S_ISREG(st.st_mode))
        return notFound();
    // The file stays open without waiting: on a regular file that changes nothing, its reads
    // and sends wait for the disk like any others.
    return ofOpenFile(req, path, std::move(key), writable, std::move(open), st);
}

ShareReply ShareReply::ofOpenFile(const HttpRequest& req, const std::filesystem::path& path,
                                  std::optional<std::string> key, bool writable, OpenFile open,
                                  const struct stat& st) {
    File file;
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.range = ByteRange::resolve(ByteRange::parse(req.header("range")), file.size);
    file.path = path;
    ShareReply reply;
    // Returns before open is moved into the reply, so the reply holds no descriptor and the server
    // counts no bytes as served for it.
    if (file.range.fit == ByteRange::Fit::unsatisfiable) {
        reply.code = 416;
        reply.file = std::move(file);
        return reply;
    }
    file.open = std::move(open);
    file.modified = FileStamp::fileTime(st.st_mtim);
    file.writable = writable;
    reply.code = file.range.fit == ByteRange::Fit::partial ? 206 : 200;
    reply.type = "application/octet-stream";
    reply.readKey = std::move(key);
    reply.file = std::move(file);
    return reply;
}

bool ShareReply::sendsBody(const HttpRequest& req) const {
    return req.method != "HEAD";
}

std::string ShareReply::head(const HttpRequest& req) const {
    const std::string_view connection =
        closes(req) ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    // HEAD gets the length of the full body too, although sendsBody holds the bytes back.
    if (!file)
        return HttpResponse::head(code, type, bodyText().size(), connection);
    if (file->range.fit == ByteRange::Fit::unsatisfiable)
        return HttpResponse::unsatisfiable(file->size);
    HttpResponse::FileHead fileHead;
    fileHead.range = file->range;
    fileHead.size = file->size;
    fileHead.writable = file->writable;
    fileHead.modified = file->modified;
    return HttpResponse::fileHead(fileHead, connection);
}

} // namespace vusk

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ContentRange.h"
#include "common/FileBytes.h"
#include "common/Text.h"
#include "library/FilesFolder.h"
#include "library/FolderWalk.h"
#include "server/ShareServerConnection.h"

namespace vusk {

namespace {

// The offset S of a "content-range" header "bytes S-E/T": 0 without the header; none when the
// header is there but its offset cannot be read (a header whose space was trimmed away must not
// send its blocks over the boot block).
std::optional<std::uint64_t> writeOffset(const std::optional<std::string>& contentRange) {
    if (!contentRange)
        return 0;
    const auto range = ContentRange::read(*contentRange, ContentRange::Cut::skippingEmpty);
    return range ? std::optional(range->start) : std::nullopt;
}

// Applies a planned write: 200 when every byte is on disk, 500 when the file cannot be opened
// or written, 416 when it has shrunk since the plan (an image never grows through the share),
// 404 when it is no longer a regular file.
int applyWrite(const std::filesystem::path& file, std::uint64_t offset, const std::string& body) {
    // Never waits: opening a pipe for writing would hold the server's only thread until some
    // reader came. A pipe without a reader refuses at once; one with a reader is refused below.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENXIO ? 404 : 500;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 404;
    }
    if (offset > static_cast<std::uint64_t>(st.st_size) ||
        body.size() > static_cast<std::uint64_t>(st.st_size) - offset) {
        ::close(fd);
        return 416;
    }
    // The card is told of a failed write: it must not believe its blocks are on disk.
    const bool written = writeAll(fd, body, offset);
    const bool closed = ::close(fd) == 0;
    return written && closed ? 200 : 500;
}

} // namespace

std::variant<int, ShareServer::ImageWrite> ShareServer::planImageWrite(const Request& req,
                                                                       std::uint64_t count) const {
    if (!writable_)
        return 403;
    ImageWrite plan;
    if (req.path == "/vusk-local" || req.path.starts_with("/vusk-local/")) {
        // A mirror path never falls back to a library file of the same name.
        const auto local = localImage(req.path);
        if (!local)
            return 404;
        plan.file = local->second;
        plan.key = "vusk-local/disks/" + local->first;
        plan.mirrorName = local->first;
    } else {
        const auto file = FolderWalk::resolve(req.path, folder_);
        if (!file)
            return 404;
        plan.file = *file;
        plan.key = FolderWalk::relPath(*file, folder_);
    }
    // Only a regular file takes blocks: a pipe, device or socket is no disk image, and is
    // answered like a folder or a missing file.
    struct stat st {};
    if (::stat(plan.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 404;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto offset = writeOffset(req.sentHeader("content-range"));
    if (!offset)
        return 400;
    // Images never grow through the share, and an end past 64 bits is past any end.
    if (*offset > size || count > size - *offset)
        return 416;
    plan.offset = *offset;
    return plan;
}

void ShareServer::putImage(const std::shared_ptr<Connection>& conn, const Request& req,
                           const std::string& body) {
    const auto plan = planImageWrite(req, body.size());
    if (const auto* code = std::get_if<int>(&plan)) {
        send(conn, req, *code, "text/plain", "");
        return;
    }
    const auto& write = std::get<ImageWrite>(plan);
    int code = 500;
    const auto apply = [&] {
        code = applyWrite(write.file, write.offset, body);
        return code == 200;
    };
    if (write.mirrorName)
        writeLocalImage(*write.mirrorName, apply);
    else
        apply();
    if (code != 200) {
        send(conn, req, code, "text/plain", "");
        return;
    }
    if (write.key)
        status_.lastWrite[*write.key] = std::chrono::system_clock::now();
    log("PUT " + write.file.filename().string() + " @" + std::to_string(write.offset) + " +" +
        std::to_string(body.size()));
    send(conn, req, 200, "text/plain", "");
}

std::string ShareServer::storedName(std::string_view requested) {
    return FilesFolder::safeName(requested).value_or(std::string(requested));
}

void ShareServer::putFile(const std::shared_ptr<Connection>& conn, const Request& req,
                          const std::string& body) {
    if (!writable_) {
        send(conn, req, 403, "text/plain", "");
        return;
    }
    const std::string name = req.path.substr(7);
    const auto range = req.sentHeader("content-range");
    const auto [result, stored] = FilesFolder::put(name, body, range, folder_, req.peer);
    using Kind = FilesFolder::PutResult::Kind;
    switch (result.kind) {
    case Kind::created:
        status_.files = static_cast<int>(FilesFolder::list(folder_).size());
        status_.lastWrite["files/" + stored] = std::chrono::system_clock::now();
        log("files: " + stored + " saved");
        send(conn, req, 201, "text/plain", "");
        return;
    case Kind::replaced:
        status_.lastWrite["files/" + stored] = std::chrono::system_clock::now();
        log("files: " + stored + " replaced");
        send(conn, req, 200, "text/plain", "");
        return;
    case Kind::piece: {
        const int code = FilesFolder::find(stored, folder_) ? 200 : 201;
        if (range && range->starts_with("bytes 0-")) {
            const auto spans = Text::splitOmittingEmpty(*range, '/');
            const std::string total = spans.empty() ? *range : std::string(spans.back());
            log("files: receiving " + stored + " (" + total + " bytes, in pieces)");
        }
        send(conn, req, code, "text/plain", "");
        return;
    }
    case Kind::status:
        log("files: PUT " + stored + " -> " + std::to_string(result.code));
        send(conn, req, result.code, "text/plain", "");
        return;
    }
}

void ShareServer::serveFiles(const std::shared_ptr<Connection>& conn, const Request& req,
                             const std::string& base) {
    std::string rest;
    for (const auto part : Text::splitOmittingEmpty(std::string_view(req.path).substr(6), '/')) {
        if (!rest.empty())
            rest += '/';
        rest += part;
    }
    if (!rest.empty()) {
        const auto safe = FilesFolder::safeName(rest);
        const auto file = safe ? FilesFolder::find(*safe, folder_) : std::nullopt;
        if (!file) {
            send(conn, req, 404, "text/plain", "no such file\n");
            return;
        }
        log("GET files/" + file->name);
        serveFile(conn, req, file->url, "files/" + file->name);
        return;
    }
    if (req.param("fmt") == "txt") {
        log("files listing (txt)");
        send(conn, req, 200, "text/plain; charset=utf-8", FilesFolder::listingTXT(folder_));
        return;
    }
    log("files listing");
    send(conn, req, 200, "application/json", FilesFolder::listingJSON(folder_, base, writable_));
}

} // namespace vusk

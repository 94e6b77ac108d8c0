#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ContentRange.h"
#include "common/FileBytes.h"
#include "common/Text.h"
#include "library/FilesFolder.h"
#include "server/ShareRoutes.h"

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

// Applies a planned write through the descriptor opened for it (fd, or -1 and the open's errno):
// 200 when every byte is on disk, 500 when the file cannot be opened or written, 416 when it
// has shrunk since the plan (an image never grows through the share), 404 when it is no longer
// a regular file.
int applyWrite(int fd, int openError, std::uint64_t offset, const std::string& body) {
    // A pipe without a reader refuses the open at once, as the open never waits for one; one
    // with a reader is refused below.
    if (fd < 0)
        return openError == ENXIO ? 404 : 500;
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

std::variant<int, ShareRoutes::ImageWrite> ShareRoutes::planImageWrite(const HttpRequest& req,
                                                                       std::uint64_t count) const {
    if (!c_.writable)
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
    }
    // Only a regular file takes blocks: a pipe, device or socket is no disk image, and is
    // answered like a folder or a missing file.
    struct stat st {};
    if (plan.mirrorName) {
        if (::stat(plan.file.c_str(), &st) != 0)
            return 404;
    } else {
        // Looked at beneath the library, as the write will open it: a link that leads out is
        // no file of the library.
        auto target = c_.library->root.open(req.path, LibraryRoot::Access::look);
        if (!target || !target->isOpen())
            return 404;
        st = target->st;
        plan.file = std::move(target->found.path);
        plan.key = std::move(target->found.relPath);
    }
    if (!S_ISREG(st.st_mode))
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

ShareReply ShareRoutes::putImage(const HttpRequest& req, const std::string& body) {
    const auto plan = planImageWrite(req, body.size());
    if (const auto* code = std::get_if<int>(&plan))
        return ShareReply::empty(*code);
    const auto& write = std::get<ImageWrite>(plan);
    int code = 500;
    const auto apply = [&] {
        // Opened where the write happens, under the mirror's lock for its images (a download
        // put in place meanwhile takes the write). A library file is opened beneath the library
        // as its look-up was, and written through that descriptor alone: nothing opens its full
        // path, which would follow a folder swapped since for a link that leads out.
        if (write.mirrorName) {
            const int fd = ::open(write.file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            code = applyWrite(fd, errno, write.offset, body);
        } else if (auto opened = c_.library->root.open(req.path, LibraryRoot::Access::write)) {
            const int error = opened->error;
            code = applyWrite(opened->release(), error, write.offset, body);
        } else {
            code = 404;
        }
        return code == 200;
    };
    if (write.mirrorName)
        writeLocalImage(*write.mirrorName, apply);
    else
        apply();
    if (code != 200)
        return ShareReply::empty(code);
    auto reply = ShareReply::empty(200);
    reply.writeKey = write.key;
    return std::move(reply).logged("PUT " + write.file.filename().string() + " @" +
                                   std::to_string(write.offset) + " +" +
                                   std::to_string(body.size()));
}

std::string ShareRoutes::storedName(std::string_view requested) {
    return FilesFolder::safeName(requested).value_or(std::string(requested));
}

ShareReply ShareRoutes::putFile(const HttpRequest& req, const std::string& body) {
    if (!c_.writable)
        return ShareReply::empty(403);
    const std::string name = req.path.substr(7);
    const auto range = req.sentHeader("content-range");
    FilesFolder::Pieces forgetful;
    std::vector<std::filesystem::path> changed;
    const auto [result, stored] = FilesFolder::put(name, body, range, c_.library->folder, req.peer,
                                                   c_.pieces ? *c_.pieces : forgetful, &changed);
    auto reply = putFileReply(result, stored, range);
    // Told apart from others' changes of the library by the window's folder watcher; a part
    // file's writes show nowhere else.
    for (const auto& path : changed)
        reply.changed.push_back(path.generic_string());
    return reply;
}

ShareReply ShareRoutes::putFileReply(const FilesFolder::PutResult& result,
                                     const std::string& stored,
                                     const std::optional<std::string>& range) const {
    using Kind = FilesFolder::PutResult::Kind;
    switch (result.kind) {
    case Kind::created: {
        auto reply = ShareReply::empty(201);
        reply.files = static_cast<int>(FilesFolder::list(c_.library->folder).size());
        reply.writeKey = "files/" + stored;
        return std::move(reply).logged("files: " + stored + " saved");
    }
    case Kind::replaced: {
        auto reply = ShareReply::empty(200);
        reply.writeKey = "files/" + stored;
        return std::move(reply).logged("files: " + stored + " replaced");
    }
    case Kind::piece: {
        auto reply = ShareReply::empty(FilesFolder::find(stored, c_.library->folder) ? 200 : 201);
        if (range && range->starts_with("bytes 0-")) {
            const auto spans = Text::splitOmittingEmpty(*range, '/');
            const std::string total = spans.empty() ? *range : std::string(spans.back());
            reply.logged("files: receiving " + stored + " (" + total + " bytes, in pieces)");
        }
        return reply;
    }
    case Kind::status:
        return ShareReply::empty(result.code)
            .logged("files: PUT " + stored + " -> " + std::to_string(result.code));
    }
    return ShareReply::empty(500);
}

ShareReply ShareRoutes::serveFiles(const HttpRequest& req, const std::string& base) const {
    std::string rest;
    for (const auto part : Text::splitOmittingEmpty(std::string_view(req.path).substr(6), '/')) {
        if (!rest.empty())
            rest += '/';
        rest += part;
    }
    if (!rest.empty()) {
        const auto safe = FilesFolder::safeName(rest);
        const auto file = safe ? FilesFolder::find(*safe, c_.library->folder) : std::nullopt;
        if (!file)
            return ShareReply::notFound();
        auto reply = serveFile(req, file->url, "files/" + file->name);
        reply.log.insert(reply.log.begin(), "GET files/" + file->name);
        return reply;
    }
    // The listings are read from the folder for every request and never kept: the card sees
    // each document as it is the moment it asks. Each repeats the base, which holds the peer's
    // Host header, once per document, so it is built only within the room left for replies.
    const auto& folder = c_.library->folder;
    if (req.param("fmt") == "txt") {
        auto listing = FilesFolder::listingTXT(folder, replyRoom());
        if (!listing)
            return ShareReply::empty(503);
        return ShareReply::text(200, "text/plain; charset=utf-8", std::move(*listing))
            .logged("files listing (txt)");
    }
    auto listing = FilesFolder::listingJSON(folder, base, c_.writable, replyRoom());
    if (!listing)
        return ShareReply::empty(503);
    return ShareReply::text(200, "application/json", std::move(*listing)).logged("files listing");
}

} // namespace vusk

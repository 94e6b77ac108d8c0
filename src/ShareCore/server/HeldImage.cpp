#include "server/HeldImage.h"

namespace vusk {

namespace {

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same regular file, unchanged as far as its stat shows. A file kept open keeps its inode
// number from being given to another file of the same device, so the number names the file.
bool unchanged(const struct stat& held, const struct stat& now) {
    return S_ISREG(now.st_mode) && now.st_dev == held.st_dev && now.st_ino == held.st_ino &&
           now.st_size == held.st_size && sameTime(now.st_mtim, held.st_mtim) &&
           sameTime(now.st_ctim, held.st_ctim);
}

} // namespace

const HeldImage::Image* HeldImage::find(std::string_view requestPath, const LibraryRoot& library,
                                        struct stat& now) {
    if (!image_ || image_->requestPath != requestPath)
        return nullptr;
    // The file's own stat would not see a folder of its path moved out of the library and a
    // link to it put in its place: the path is followed as a new request's would be.
    const auto seen = library.statOf(requestPath);
    if (seen)
        now = *seen;
    if (!seen || !unchanged(image_->seen, now)) {
        image_.reset();
        return nullptr;
    }
    return &*image_;
}

void HeldImage::keep(std::string requestPath, std::filesystem::path file,
                     std::optional<std::string> key, OpenFile open, const struct stat& seen) {
    image_.reset();
    // A request path longer than the file's own holds slashes that the look-up passed over: it
    // is served but not kept, so that what a connection keeps between requests is never more
    // than a path of the library, however long the head that named it.
    if (requestPath.size() > file.native().size())
        return;
    if (!open.isOpen())
        return;
    Image image;
    image.seen = seen;
    image.requestPath = std::move(requestPath);
    image.file = std::move(file);
    image.key = std::move(key);
    image.open = std::move(open);
    image_ = std::move(image);
}

} // namespace vusk

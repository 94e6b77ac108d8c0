#include "library/LibraryRoot.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vusk {

namespace {

// Set once the system has refused an open beneath a folder as a call (a kernel older than 5.6,
// or a filter that forbids it, whatever error the filter answers): from then on no request
// asks again, and every path is judged by the place of its descriptor.
std::atomic<bool> noOpenBeneath{false};

// The fully resolved path as the system gives it, or none.
std::optional<std::string> realPathOf(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> buffer(::realpath(path.c_str(), nullptr),
                                                       &std::free);
    if (!buffer)
        return std::nullopt;
    return std::string(buffer.get());
}

long openBeneath(int folder, const char* rel, int flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = resolve;
    return ::syscall(SYS_openat2, folder, rel, &how, sizeof how);
}

// Whether the call itself is refused, asked of the one path that needs no permission and no
// folder: an error of a request's own open (a file that may not be read, a file that may not
// be written, an immutable one answering EPERM) is the file's, and must not turn the opens
// beneath the folder off for every other request.
bool callRefused() {
    const long fd =
        openBeneath(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return false;
    }
    // A process out of descriptors or memory says nothing of the call.
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == EINTR)
        return false;
    noOpenBeneath.store(true, std::memory_order_relaxed);
    return true;
}

// Where an open descriptor is now, as the kernel names it; none for a descriptor that has no
// place in the process's tree of folders (a socket, a pipe, a place outside the process's root)
// or whose place cannot be read (no /proc).
std::optional<std::string> placeOf(int fd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link, buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/')
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// A library folder renamed since its scan keeps its files: both places are read as they are now.
bool isPlacedBelow(int fd, int folder) {
    const auto file = placeOf(fd);
    auto below = placeOf(folder);
    if (!file || !below)
        return false;
    if (below->back() != '/')
        *below += '/';
    return file->size() > below->size() && file->starts_with(*below);
}

// Follows every link from the open folder, then looks where the descriptor landed: it is used
// only when that lies inside the folder, and a file to be read or written is opened through that
// very descriptor, never by its path again. A file the path leads to outside the folder is
// never opened for reading or writing, so opening it cannot touch it.
int openChecked(int folder, const std::string& rel, int flags, int& error) {
    const int path = ::openat(folder, rel.c_str(), O_PATH | O_CLOEXEC);
    if (path < 0) {
        error = errno;
        return -1;
    }
    if (!isPlacedBelow(path, folder)) {
        ::close(path);
        error = EXDEV;
        return -1;
    }
    if ((flags & O_PATH) != 0)
        return path;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", path);
    const int fd = ::open(link, flags);
    error = fd < 0 ? errno : 0;
    ::close(path);
    return fd;
}

int flagsFor(LibraryRoot::Access access) {
    switch (access) {
    case LibraryRoot::Access::look:
        return O_PATH | O_CLOEXEC;
    case LibraryRoot::Access::write:
        return O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    case LibraryRoot::Access::read:
        break;
    }
    return O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
}

// The folder's descriptor for one request: the one opened at the scan, or, while the folder's
// real path could not be worked out, one opened anew and closed with the request.
class FolderHandle {
public:
    FolderHandle(const std::shared_ptr<const int>& kept, const std::filesystem::path& folder) {
        if (kept) {
            fd_ = *kept;
            return;
        }
        if (folder.empty())
            return;
        if (const auto real = realPathOf(folder.string())) {
            fd_ = ::open(real->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            owned_ = fd_ >= 0;
        }
    }
    ~FolderHandle() {
        if (owned_)
            ::close(fd_);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    int get() const { return fd_; }

private:
    int fd_ = -1;
    bool owned_ = false;
};

} // namespace

LibraryRoot::Opened::Opened(Opened&& other) noexcept
    : found(std::move(other.found)), st(other.st), error(other.error),
      fd_(std::exchange(other.fd_, -1)) {}

LibraryRoot::Opened& LibraryRoot::Opened::operator=(Opened&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        found = std::move(other.found);
        st = other.st;
        error = other.error;
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LibraryRoot::Opened::~Opened() {
    if (fd_ >= 0)
        ::close(fd_);
}

int LibraryRoot::Opened::release() {
    return std::exchange(fd_, -1);
}

bool LibraryRoot::placedBelow(int fd, int folder) {
    return isPlacedBelow(fd, folder);
}

bool LibraryRoot::beneathRefused() {
    return noOpenBeneath.load(std::memory_order_relaxed);
}

void LibraryRoot::pretendBeneathRefused(bool refused) {
    noOpenBeneath.store(refused, std::memory_order_relaxed);
}

LibraryRoot::LibraryRoot(const std::filesystem::path& folder, Walk walk)
    : folder_(folder), walk_(walk) {
    realFolder_ = realPathOf(folder.string()).value_or(std::string());
    if (realFolder_.empty())
        return; // found anew for each request, as long as it cannot be resolved
    const int fd = ::open(realFolder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        folderFd_ = std::shared_ptr<const int>(new int(fd), [](const int* p) {
            ::close(*p);
            delete p;
        });
}

std::optional<std::string> LibraryRoot::relative(std::string_view requestPath) {
    std::string rel;
    std::size_t at = 0;
    while (at <= requestPath.size()) {
        std::size_t end = requestPath.find('/', at);
        if (end == std::string_view::npos)
            end = requestPath.size();
        const auto part = requestPath.substr(at, end - at);
        at = end + 1;
        if (part.empty())
            continue;
        if (part.front() == '.' || part.find('\\') != std::string_view::npos ||
            part.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (!rel.empty())
            rel += '/';
        rel += part;
    }
    if (rel.empty())
        return std::nullopt;
    return rel;
}

int LibraryRoot::openInside(const std::string& rel, int flags, int& error) const {
    const FolderHandle folder(folderFd_, folder_);
    if (folder.get() < 0) {
        error = ENOENT;
        return -1;
    }
    if (walk_ == Walk::beneath && !beneathRefused()) {
        // A link to /proc/self/fd and its kind leads wherever a descriptor does: never followed.
        const long fd =
            openBeneath(folder.get(), rel.c_str(), flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
        if (fd >= 0)
            return static_cast<int>(fd);
        error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return -1;
        // Anything but a link the kernel would not judge (absolute, climbing out, a loop, a
        // folder renamed during the walk) is the file's own error, unless the call itself is
        // refused.
        if (error != EXDEV && error != ELOOP && error != EAGAIN && !callRefused())
            return -1;
    }
    return openChecked(folder.get(), rel, flags, error);
}

std::optional<LibraryRoot::Opened> LibraryRoot::openFound(std::string rel, Access access) const {
    Opened opened;
    int error = 0;
    opened.fd_ = openInside(rel, flagsFor(access), error);
    if (opened.isOpen()) {
        if (::fstat(opened.fd_, &opened.st) != 0) {
            opened.error = errno;
            ::close(opened.release());
        }
    } else {
        // Nothing there, or what is there lies outside: a look now could meet a folder swapped
        // back meanwhile, and would make a refusal look like a file that cannot be opened.
        if (access == Access::look || error == ENOENT || error == ENOTDIR || error == EXDEV ||
            error == ELOOP)
            return std::nullopt;
        // Found but not opened (a file that may not be read or written, a pipe with no one at
        // its other end), or not found at all (a folder of its path that may not be searched):
        // a look at the path tells which, judged the same way.
        const int seen = openInside(rel, flagsFor(Access::look), opened.error);
        if (seen < 0)
            return std::nullopt;
        const bool stat = ::fstat(seen, &opened.st) == 0;
        ::close(seen);
        opened.error = error;
        if (!stat)
            return std::nullopt;
    }
    if (S_ISDIR(opened.st.st_mode))
        return std::nullopt;
    opened.found = Found{folder_ / rel, std::move(rel)};
    return opened;
}

std::optional<struct stat> LibraryRoot::statOf(std::string_view requestPath) const {
    const auto rel = relative(requestPath);
    if (!rel || folder_.empty())
        return std::nullopt;
    int error = 0;
    // A path open looks the file up without opening it: nothing of a pipe or a device is
    // touched.
    const int fd = openInside(*rel, flagsFor(Access::look), error);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    const bool seen = ::fstat(fd, &st) == 0;
    ::close(fd);
    return seen ? std::optional(st) : std::nullopt;
}

std::optional<LibraryRoot::Found> LibraryRoot::resolve(std::string_view requestPath) const {
    auto looked = open(requestPath, Access::look);
    if (!looked)
        return std::nullopt;
    return std::move(looked->found);
}

std::optional<LibraryRoot::Opened> LibraryRoot::open(std::string_view requestPath,
                                                     Access access) const {
    auto rel = relative(requestPath);
    if (!rel || folder_.empty())
        return std::nullopt;
    return openFound(std::move(*rel), access);
}

std::optional<LibraryRoot::Opened> LibraryRoot::openRelative(const std::string& relPath,
                                                             Access access) const {
    if (relPath.empty() || relPath.find('\0') != std::string::npos || folder_.empty())
        return std::nullopt;
    return openFound(relPath, access);
}

} // namespace vusk

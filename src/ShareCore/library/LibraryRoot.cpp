#include "library/LibraryRoot.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vusk {

namespace {

// Set once the kernel has said it has no openat2 (older than 5.6, or a filter that hides it):
// from then on every request is judged by real paths without asking again.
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

// What an open beneath the folder may fail with that the real paths would answer the same
// way: the path leads to nothing.
bool missing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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

int LibraryRoot::beneath(const std::string& rel, int flags, int& error) const {
    if (walk_ != Walk::beneath || !folderFd_ || noOpenBeneath.load(std::memory_order_relaxed)) {
        error = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // A link to /proc/self/fd and its kind leads wherever a descriptor does: never followed.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, *folderFd_, rel.c_str(), &how, sizeof how);
    if (fd >= 0)
        return static_cast<int>(fd);
    error = errno;
    if (error == ENOSYS)
        noOpenBeneath.store(true, std::memory_order_relaxed);
    return -1;
}

std::optional<struct stat> LibraryRoot::insideByRealPath(const std::filesystem::path& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Both sides resolved: comparing an unresolved text would let a link through.
    const auto real = realPathOf(path.string());
    const auto root = realFolder_.empty() ? realPathOf(folder_.string()) : realFolder_;
    if (!real || !root || !real->starts_with(*root + "/"))
        return std::nullopt;
    return st;
}

std::optional<struct stat> LibraryRoot::statOf(std::string_view requestPath) const {
    const auto rel = relative(requestPath);
    if (!rel || folder_.empty())
        return std::nullopt;
    int error = 0;
    // A path open looks the file up without opening it: nothing of a pipe or a device is
    // touched.
    const int fd = beneath(*rel, O_PATH | O_CLOEXEC, error);
    if (fd >= 0) {
        struct stat st {};
        const bool seen = ::fstat(fd, &st) == 0;
        ::close(fd);
        return seen ? std::optional(st) : std::nullopt;
    }
    if (missing(error))
        return std::nullopt;
    // Leads out, or through an absolute link, or the kernel cannot say: the real path decides.
    return insideByRealPath(folder_ / *rel);
}

std::optional<LibraryRoot::Found> LibraryRoot::resolve(std::string_view requestPath) const {
    const auto st = statOf(requestPath);
    if (!st || S_ISDIR(st->st_mode))
        return std::nullopt;
    auto rel = *relative(requestPath);
    return Found{folder_ / rel, std::move(rel)};
}

std::optional<LibraryRoot::Opened> LibraryRoot::open(std::string_view requestPath) const {
    auto rel = relative(requestPath);
    if (!rel || folder_.empty())
        return std::nullopt;
    Opened opened;
    int error = 0;
    opened.fd_ = beneath(*rel, readFlags, error);
    if (!opened.isOpen()) {
        if (missing(error))
            return std::nullopt;
        const auto st = insideByRealPath(folder_ / *rel);
        if (!st || S_ISDIR(st->st_mode))
            return std::nullopt;
        opened.fd_ = ::open((folder_ / *rel).c_str(), readFlags);
        if (!opened.isOpen())
            opened.error = errno;
    }
    if (opened.isOpen() && ::fstat(opened.fd_, &opened.st) != 0) {
        opened.error = errno;
        ::close(opened.release());
    }
    if (opened.isOpen() && S_ISDIR(opened.st.st_mode))
        return std::nullopt;
    opened.found = Found{folder_ / *rel, std::move(*rel)};
    return opened;
}

} // namespace vusk

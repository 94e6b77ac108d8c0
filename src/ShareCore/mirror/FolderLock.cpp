/*
 * Guards a folder twice: a table of this process's busy folders, keyed by device and inode, and an
 * exclusively created lock file that other processes see. take() checks the table first, then
 * creates the file, replacing one that staleFile() judges abandoned. It keeps the identity and
 * content of what it wrote, and release() deletes only a file that still matches. Both lock the
 * object's mutex before the table's, an order any new code must keep.
 */
#include "mirror/FolderLock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/Decimal.h"
#include "common/FileBytes.h"
#include "common/Text.h"
#include "mirror/LocalCatalogInternal.h"

namespace vusk {

namespace {

std::mutex registryLock;
std::map<std::pair<std::uint64_t, std::uint64_t>, const FolderLock*> registry;

std::string hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) {
        return {};
    }
    return std::string(buf);
}

} // namespace

FolderLock::FolderLock(std::filesystem::path folder, std::function<double()> now)
    : folder_(std::move(folder)), path_(folder_ / ".working"), now_(std::move(now)) {}

FolderLock::~FolderLock() {
    release();
}

double FolderLock::now() const {
    if (now_) {
        return now_();
    }
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool FolderLock::held() const {
    std::lock_guard g(lock_);
    return held_.has_value();
}

bool FolderLock::take() {
    std::lock_guard g(lock_);
    if (held_) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // The identity comes from stat, which follows links, so two paths to one folder meet in the
    // same registry entry. It also decides whether the folder exists, as the error of the creation
    // is not looked at.
    struct stat dst {};
    if (::stat(folder_.c_str(), &dst) != 0) {
        return false;
    }
    auto identity = std::make_pair(static_cast<std::uint64_t>(dst.st_dev),
                                   static_cast<std::uint64_t>(dst.st_ino));
    // Held to the end, so that no other object of this process can pass the check below before
    // this one is entered. The clock runs under both mutexes here and must not call back into this
    // object.
    std::lock_guard r(registryLock);
    if (registry.count(identity)) {
        return false;
    }
    auto create = [&] {
        return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    };
    // Deletes the judged lock only while it is still the file that was judged.
    auto removeJudged = [&](std::uint64_t inode) {
        struct stat st {};
        if (::lstat(path_.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_ino) == inode) {
            ::unlink(path_.c_str());
        }
    };
    int fd = create();
    if (fd < 0) {
        std::uint64_t inode = 0;
        if (!staleFile(&inode)) {
            return false;
        }
        removeJudged(inode);
        fd = create();
        // Another instance made its lock between the removal and this second try: the call gives
        // up and does not loop.
        if (fd < 0) {
            if (staleFile(&inode)) {
                removeJudged(inode);
            }
            return false;
        }
    }
    auto content = std::to_string(::getpid()) + "\n" + hostName() + "\n";
    [[maybe_unused]] auto written = ::write(fd, content.data(), content.size());
    struct stat lst {};
    ::fstat(fd, &lst);
    ::close(fd);
    // The file's identity is read from the open descriptor, so it is that of the file made here,
    // whatever stands at the path by now.
    held_ = Hold{identity.first, identity.second, static_cast<std::uint64_t>(lst.st_dev),
                 static_cast<std::uint64_t>(lst.st_ino), content};
    registry[identity] = this;
    return true;
}

bool FolderLock::stale() const {
    return staleFile(nullptr);
}

bool FolderLock::staleFile(std::uint64_t* inode) const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    struct stat st {};
    bool statted = ::fstat(fd, &st) == 0;
    const std::optional<std::string> bytes = readAll(fd);
    ::close(fd);
    if (inode && statted) {
        *inode = static_cast<std::uint64_t>(st.st_ino);
    }
    if (!bytes || !Text::isValidUtf8(*bytes) || !statted) {
        return true;
    }
    auto nowSeconds = static_cast<std::int64_t>(now());
    // Ages are in whole seconds: a file touched at 1000 is kept at 1900.9 (900) and stale at 1901
    // (901). A supplied clock must therefore give Unix time, like the file's own.
    if (nowSeconds - static_cast<std::int64_t>(st.st_mtim.tv_sec) >= staleAfter) {
        return true;
    }
    auto pieces = Text::split(*bytes, '\n', false);
    // An empty file may belong to an instance that has created it but not yet written its lines,
    // so only age makes it stale.
    if (pieces.empty() || pieces[0].empty()) {
        return false;
    }
    auto pid = Decimal::read<std::int32_t>(pieces[0]);
    if (!pid || pieces.size() < 2) {
        return false;
    }
    // A process id means nothing on another computer: such a lock is judged by its age alone.
    if (pieces[1] != hostName()) {
        return false;
    }
    if (*pid == ::getpid()) {
        return true;
    }
    if (::kill(*pid, 0) == 0) {
        return false;
    }
    // Signal 0 only tests for the process. A failure such as EPERM means that it exists under
    // another user, so only ESRCH counts as gone.
    return errno == ESRCH;
}

void FolderLock::release() {
    std::lock_guard g(lock_);
    if (!held_) {
        return;
    }
    auto hold = std::move(*held_);
    held_.reset();
    struct stat st {};
    // An inode number can be given out again after a deletion, so the content must match too.
    if (::lstat(path_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == hold.lockDev &&
        static_cast<std::uint64_t>(st.st_ino) == hold.lockIno &&
        localcatalog::readFile(path_) == hold.content) {
        ::unlink(path_.c_str());
    }
    std::lock_guard r(registryLock);
    auto it = registry.find({hold.dev, hold.ino});
    if (it != registry.end() && it->second == this) {
        registry.erase(it);
    }
}

void FolderLock::touch() const {
    ::utimes(path_.c_str(), nullptr);
}

} // namespace vusk

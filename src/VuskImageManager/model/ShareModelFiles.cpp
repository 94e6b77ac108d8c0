#include "model/ShareModel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vusk {

namespace {

namespace fs = std::filesystem;

// "2024-03-02 1405" in the local time zone.
std::string minuteStamp(Date when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H%M", &local);
    return text;
}

std::string errorText(int error) {
    return std::strerror(error);
}

bool writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Puts the finished copy under its name, failing when the name is taken meanwhile. A hard link
// never replaces; where the file system keeps none, a rename that refuses to replace.
int placeExclusive(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    const int linkError = errno;
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS && linkError != EMLINK)
        return linkError;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno == EINVAL || errno == ENOSYS ? linkError : errno;
}

// Copies a file to a name that must be free. The bytes go to a hidden temporary file in the
// target's folder first, so that a copy that fails half-way leaves nothing under the name.
// Gives the error number, 0 on success.
int copyExclusive(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat info {};
    if (::fstat(in, &info) != 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    std::string temp = (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            error = errno;
            break;
        }
    }
    ::close(in);
    if (error == 0 && ::fchmod(out, info.st_mode & 07777) != 0)
        error = errno;
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = placeExclusive(temp, to.string());
    if (error != 0)
        ::unlink(temp.c_str());
    return error;
}

} // namespace

std::optional<fs::path> ShareModel::snapshot(const DiskImage& image) {
    const fs::path& url = image.url;
    const std::string base = url.stem().string();
    std::string extension = url.extension().string();
    const fs::path folder = url.parent_path();
    fs::path candidate = folder / (base + " " + minuteStamp(clock_.now()) + extension);
    std::error_code ignored;
    // The time is read again for every candidate, so a copy made across a minute boundary takes
    // the later minute with its number.
    for (int number = 2; fs::exists(fs::symlink_status(candidate, ignored)); ++number)
        candidate = folder / (base + " " + minuteStamp(clock_.now()) + "-" +
                              std::to_string(number) + extension);

    if (const int error = copyExclusive(url, candidate); error != 0) {
        share_.setError("Snapshot failed: " + errorText(error));
        return std::nullopt;
    }
    share_.setError(std::nullopt);
    rescan();
    return candidate;
}

} // namespace vusk

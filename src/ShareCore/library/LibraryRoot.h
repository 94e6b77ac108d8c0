#pragma once

// The library folder as the share's requests find files in it. The folder is opened and its
// real path worked out once, when the library is scanned, rather than for every request: a
// request then costs one open beneath the folder, which the kernel refuses when a link on any
// folder of the path, or on the file itself, would lead out. Links that stay inside still work.
// A link the kernel does not judge by itself (an absolute one, one that climbs out and back in)
// is followed from the open folder and the descriptor it gives is used only when the place it
// landed lies inside the folder; where the kernel has no such open, or a filter forbids it,
// every request is judged that way. Whatever a request reads or writes is read or written
// through the descriptor that was checked, never through a second open of its path.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace vusk {

class LibraryRoot {
public:
    // How a request's path is followed: beneath the open folder (falling back to the place of
    // the descriptor where the kernel does not judge a path), or by the place of the
    // descriptor for every file asked for.
    enum class Walk { beneath, realPaths };

    // What a file is opened for: to be looked at (its stat alone; nothing of a pipe or a
    // device is touched), to be read without waiting (a pipe has no writer to wait for), or to
    // be written in place without waiting (a pipe has no reader), never created or cut.
    enum class Access { look, read, write };

    // A file a request's path names inside the library.
    struct Found {
        std::filesystem::path path; // the folder and the path's parts: links left as they are
        std::string relPath;        // the parts joined by "/", the file's key
    };

    // A file a request's path names, opened, or the error that stopped its open.
    class Opened {
    public:
        Opened() = default;
        Opened(Opened&& other) noexcept;
        Opened& operator=(Opened&& other) noexcept;
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;
        ~Opened();

        Found found;
        struct stat st {}; // of the open file, or of the file found when it could not be opened
        int error = 0;     // the open's errno when nothing is open

        bool isOpen() const { return fd_ >= 0; }
        int fd() const { return fd_; }
        // Hands the descriptor over; the caller closes it.
        int release();

    private:
        friend class LibraryRoot;
        int fd_ = -1;
    };

    // No folder: nothing is found.
    LibraryRoot() = default;
    explicit LibraryRoot(const std::filesystem::path& folder, Walk walk = Walk::beneath);

    const std::filesystem::path& folder() const { return folder_; }
    // The folder's real path as it was when the library was scanned.
    const std::string& realFolder() const { return realFolder_; }

    // The existing file, not a folder, that a decoded request path names inside the library,
    // or none.
    std::optional<Found> resolve(std::string_view requestPath) const;
    // The same file, opened for the access; none where resolve gives none. A file that is found
    // but cannot be opened so comes back unopened, with the open's error.
    std::optional<Opened> open(std::string_view requestPath, Access access = Access::read) const;
    // A file below the folder by its path relative to it, as a scan of the library named it,
    // opened the same way; the rules of a request's path (no hidden parts, no backslash) are
    // not applied to a name the library itself gave.
    std::optional<Opened> openRelative(const std::string& relPath,
                                       Access access = Access::read) const;
    // The stat of what the request path leads to, a folder included, when it stays inside the
    // library; none when it leads out or to nothing.
    std::optional<struct stat> statOf(std::string_view requestPath) const;

    // Whether the system refused opens beneath a folder (a kernel without them, or a filter
    // that forbids them, whatever error it answers): from then on they are not tried again, in
    // this process, and every path is judged by the place of its descriptor.
    static bool beneathRefused();
    // For tests: behave as though the system had refused them (true), or ask it again (false).
    static void pretendBeneathRefused(bool refused);
    // Whether the file open as fd lies below the folder open as folder, as both are now (by
    // their places in /proc; false where those cannot be read).
    static bool placedBelow(int fd, int folder);

private:
    // The path's parts joined by "/", or none when a part is hidden, a dot part, or holds a
    // backslash or a zero byte, or when there is none.
    static std::optional<std::string> relative(std::string_view requestPath);
    std::optional<Opened> openFound(std::string rel, Access access) const;
    // A descriptor of what rel leads to inside the folder, opened with flags, or -1 and the
    // errno that stopped it.
    int openInside(const std::string& rel, int flags, int& error) const;

    std::filesystem::path folder_;
    std::string realFolder_;
    // The folder, opened for lookups; shared by copies of the scan that made it.
    std::shared_ptr<const int> folderFd_;
    Walk walk_ = Walk::realPaths;
};

} // namespace vusk

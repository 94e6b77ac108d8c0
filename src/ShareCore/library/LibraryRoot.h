#pragma once

// The library folder as the share's requests find files in it. The folder is opened and its
// real path worked out once, when the library is scanned, rather than for every request: a
// request then costs one open beneath the folder, which the kernel refuses when a link on any
// folder of the path, or on the file itself, would lead out. Links that stay inside still work.
// A link the kernel cannot judge by itself (an absolute one) is judged by the real path of what
// it leads to, and where the kernel has no such open every request is judged that way.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace vusk {

class LibraryRoot {
public:
    // How a request's path is followed: beneath the open folder (falling back to real paths
    // where the kernel lacks it), or by the real path of every file asked for.
    enum class Walk { beneath, realPaths };

    // A file a request's path names inside the library.
    struct Found {
        std::filesystem::path path; // the folder and the path's parts: links left as they are
        std::string relPath;        // the parts joined by "/", the file's key
    };

    // A file a request's path names, opened for reading without waiting (a pipe has no
    // writer to wait for), or the error that stopped its open.
    class Opened {
    public:
        Opened() = default;
        Opened(Opened&& other) noexcept;
        Opened& operator=(Opened&& other) noexcept;
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;
        ~Opened();

        Found found;
        struct stat st {}; // of the open file
        int error = 0;     // the open's errno when nothing is open

        bool isOpen() const { return fd_ >= 0; }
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
    // The same file, opened; none where resolve gives none.
    std::optional<Opened> open(std::string_view requestPath) const;
    // The stat of what the request path leads to, a folder included, when it stays inside the
    // library; none when it leads out or to nothing.
    std::optional<struct stat> statOf(std::string_view requestPath) const;

private:
    // The path's parts joined by "/", or none when a part is hidden, a dot part, or holds a
    // backslash or a zero byte, or when there is none.
    static std::optional<std::string> relative(std::string_view requestPath);
    // Opens beneath the folder; the open's errno when it fails, ENOSYS where the kernel has
    // no such open.
    int beneath(const std::string& rel, int flags, int& error) const;
    // Whether what the path leads to has its real path inside the folder, with its stat.
    std::optional<struct stat> insideByRealPath(const std::filesystem::path& path) const;

    std::filesystem::path folder_;
    std::string realFolder_;
    // The folder, opened for lookups; shared by copies of the scan that made it.
    std::shared_ptr<const int> folderFd_;
    Walk walk_ = Walk::realPaths;
};

} // namespace vusk

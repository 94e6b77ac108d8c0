#pragma once

// A folder of the library that a thread keeps swapping with a link to a folder outside it, as a
// local process renaming could while the share answers. Both folders hold a file of the same
// name: the one inside holds only the bytes 'i' (and 'W' where it was written), the one outside
// only 'O', and the outside file's bytes and times must never change nor reach a reader.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "TempFolder.h"

namespace vusk::testing {

class FlippingFolder {
public:
    static constexpr std::size_t Size = 4096;

    // The folder "Games" of library holding "Disk.po", and a hidden link ".flip" beside it to
    // the folder "Games" of outside, absolute or climbing out by "..": the two swap places.
    FlippingFolder(const TempFolder& library, const TempFolder& outside, bool relativeLink = false)
        : folder_(library / "Games"), link_(library / ".flip") {
        library.write("Games/Disk.po", std::string(Size, 'i'));
        outsideFile_ = outside.write("Games/Disk.po", std::string(Size, 'O'));
        const auto target = relativeLink
                                ? std::filesystem::path("..") / outside.path().filename() / "Games"
                                : outside / "Games";
        std::filesystem::create_directory_symlink(target, link_);
        ::stat(outsideFile_.c_str(), &before_);
    }
    ~FlippingFolder() { stop(); }
    FlippingFolder(const FlippingFolder&) = delete;
    FlippingFolder& operator=(const FlippingFolder&) = delete;

    // Swaps the two, each swap whole, until stopped.
    void start() {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                if (::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(),
                                RENAME_EXCHANGE) != 0) {
                    error_ = errno;
                    return;
                }
                flips_.fetch_add(1);
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    std::uint64_t flips() const { return flips_.load(); }
    // The errno that stopped the swaps, 0 while they go on.
    int error() const { return error_.load(); }

    // Whether the file outside the library is as it was made: its bytes, size and times.
    bool outsideUntouched() const {
        struct stat now {};
        return ::stat(outsideFile_.c_str(), &now) == 0 && now.st_ino == before_.st_ino &&
               now.st_size == before_.st_size && now.st_mtim.tv_sec == before_.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == before_.st_mtim.tv_nsec &&
               now.st_ctim.tv_sec == before_.st_ctim.tv_sec &&
               now.st_ctim.tv_nsec == before_.st_ctim.tv_nsec &&
               readFile(outsideFile_) == std::string(Size, 'O');
    }
    // Whether bytes read hold any of the outside file's.
    static bool carriesOutside(std::string_view bytes) {
        return bytes.find('O') != std::string_view::npos;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path link_;
    std::filesystem::path outsideFile_;
    struct stat before_ {};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> flips_{0};
    std::atomic<int> error_{0};
};

} // namespace vusk::testing

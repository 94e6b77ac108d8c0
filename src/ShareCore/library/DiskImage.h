#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/Time.h"

namespace vusk {

// One shareable ProDOS-order or 2MG disk image of the library.
struct DiskImage {
    std::filesystem::path url;
    std::string folder; // relative to the library, "" at the top level
    std::string fileName;
    std::string displayName;
    std::uint64_t bytes = 0;
    std::uint64_t blocks = 0;
    bool bootable = false;
    std::optional<std::string> volumeName;
    Date created = distantPast;
    Date modified = distantPast;

    std::string relPath() const { return folder.empty() ? fileName : folder + "/" + fileName; }
    std::string id() const { return relPath(); }

    bool operator==(const DiskImage&) const = default;

    static const std::set<std::string>& extensions();         // "po", "hdv", "2mg"
    static const std::set<std::string>& rejectedExtensions(); // "dsk", "do", "woz", "nib"

    // The image made from a file, or none when it is not a shareable image. A symbolic link in
    // the file's own place is never followed.
    static std::optional<DiskImage> probe(const std::filesystem::path& url,
                                          const std::string& folder);
    // The same with the file looked up as name relative to the open folder at (AT_FDCWD: name
    // is a path), which spares the system a lookup of every folder on the file's path.
    static std::optional<DiskImage> probe(const std::filesystem::path& url,
                                          const std::string& folder, int at, const char* name);
    // The same, taking the URL and the folder over rather than copying them; name may point
    // into the URL.
    static std::optional<DiskImage> probe(std::filesystem::path&& url, std::string&& folder, int at,
                                          const char* name);

    struct BootInfo {
        bool bootable = false;
        std::optional<std::string> volumeName;
    };
    // Boot test and volume name from the file's first bytes (at most 16 KiB).
    static BootInfo bootProbe(std::string_view head, std::uint64_t dataOffset);

    // The display name of any library file.
    static std::string cleanName(std::string_view fileName);
};

// Little-endian 32-bit word at offset; 0 when the buffer is too short.
std::uint32_t readLE32(std::string_view bytes, std::size_t at);

} // namespace vusk

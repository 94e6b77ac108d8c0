#pragma once

#include <filesystem>
#include <string>

namespace vusk {

// One regular file found below the library folder; the unit every catalog scan starts from.
struct WalkedFile {
    std::filesystem::path url; // the file as found below the library folder
    std::string folder;        // its folder relative to the library, "" at the top level

    std::string fileName() const { return url.filename().string(); }
    // The key by which catalogs identify a library file and from which its URL is made.
    std::string relPath() const { return folder.empty() ? fileName() : folder + "/" + fileName(); }

    bool operator==(const WalkedFile&) const = default;
};

} // namespace vusk

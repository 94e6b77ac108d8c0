#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "common/Time.h"

namespace vusk {

// One Super Hi-Res picture of the library: a ".shr" file of its own or an image converted into
// the picture converter's cache.
struct StillPic {
    // The conversion settings of one image; their meaning belongs to the converter script.
    struct Knobs {
        double sat = 1.45;
        double con = 1.1;
        bool dither = false;

        bool operator==(const Knobs&) const = default;
        static const Knobs defaults;
    };

    std::string fileName; // the key and URL path below "pictures/", ending in ".shr"
    std::string folder;   // relative to the library, "" at the top level
    std::string displayName;
    std::string sourceName;
    std::uint64_t bytes = 0;
    std::filesystem::path shrURL;     // where the picture's bytes are read
    std::filesystem::path previewURL; // shrURL's path followed by "_preview.png"
    std::filesystem::path sourceURL;  // the library file
    Date created = distantPast;
    Date modified = distantPast;

    const std::string& id() const { return fileName; }
    // The image to show beside the picture: the image it was converted from, or for a ".shr"
    // file of the library an image of the same name beside it; none when there is none.
    std::optional<std::filesystem::path> originalURL() const;

    bool operator==(const StillPic&) const = default;

    static constexpr std::uint64_t shrBytes = 32712;
    // "jpg", "jpeg", "png", "gif", "webp", "bmp", "tif", "tiff"
    static const std::set<std::string>& transcodeExtensions();
};

inline const StillPic::Knobs StillPic::Knobs::defaults{};

} // namespace vusk

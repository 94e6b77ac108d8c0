#pragma once

#include <cstdint>
#include <string>

namespace vusk {

// One image file of the mirror's record ("images.tsv").
struct LocalImage {
    std::string file; // its name in "disks"; the record's key
    std::string url;  // the catalog address it was fetched for
    std::uint64_t bytes = 0;
    std::string tag; // ETag, else Last-Modified; "copy:" in front when it came from the copy host
    bool yours = false;
    std::int64_t mtime = 0; // Unix seconds when recorded, 0 when unknown
    bool newer = false;     // the catalog holds a newer version than the user's copy

    bool operator==(const LocalImage&) const = default;
};

} // namespace vusk

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/Time.h"

namespace vusk {

// One document of the "files" folder as a listing shows it to the card.
struct SharedFile {
    std::string alias;         // its ProDOS name in this listing, unique within it
    std::string name;          // the file's name in the folder
    std::filesystem::path url; // the folder with the name appended
    std::uint64_t bytes = 0;
    Date mtime = distantPast;

    bool operator==(const SharedFile&) const = default;
};

} // namespace vusk

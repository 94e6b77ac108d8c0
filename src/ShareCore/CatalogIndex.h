#pragma once

// What the disk catalog works out from its images when it is made, for its searches: private to
// the catalog's source files.

#include <cstdint>
#include <string>
#include <vector>

#include "Catalog.h"

namespace vusk {

struct Catalog::Index {
    std::vector<std::string> folders;       // the images' folders, once each, in byte order
    std::vector<std::string> foldedFolders; // each folder lower-cased
    std::vector<std::string> foldedLasts;   // each folder's last component lower-cased
    std::vector<std::uint32_t> folderOf;    // per image: the place of its folder in folders
    std::vector<std::string> foldedNames;   // per image: its display name lower-cased
    std::vector<std::string> foldedFiles;   // per image: its file name lower-cased
    // Per image: the place of its display name in the localized order of all display names and
    // subfolder-prefixed names ("Sub: name"), equal names sharing a place; and the place of its
    // own prefixed name, for an image in a subfolder of a category.
    std::vector<std::uint32_t> nameRank;
    std::vector<std::uint32_t> prefixedRank;

    // nameKeys: the sort keys of the display names when they are at hand, else empty.
    Index(const std::vector<DiskImage>& images, std::vector<std::string> nameKeys);
};

} // namespace vusk

#pragma once

// What the disk catalog works out from its images when it is made, for its searches: private to
// the catalog's source files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/Catalog.h"

namespace vusk {

struct Catalog::Index {
    // Texts one after the other, each ended by a NUL, which no name holds: a search finds a
    // query in all of them in one pass.
    struct Texts {
        std::string chars;
        std::vector<std::size_t> starts{0}; // where each text begins, and where the last ends

        void add(std::string_view text);
        // The text lower-cased (Text::lower); scratch is a buffer the caller keeps for it.
        void addLower(std::string_view text, std::string& scratch);
        std::size_t size() const { return starts.size() - 1; }
        std::string_view operator[](std::size_t i) const;
        // Sets hit[i] for every text i that holds the needle, which is not empty.
        void mark(std::string_view needle, std::vector<char>& hit) const;
    };

    std::vector<std::string> folders;       // the images' folders, once each, in byte order
    std::vector<std::string> foldedFolders; // each folder lower-cased
    std::vector<std::string> foldedLasts;   // each folder's last component lower-cased
    std::vector<std::uint32_t> folderOf;    // per image: the place of its folder in folders
    Texts foldedNames;                      // per image: its display name lower-cased
    Texts foldedFiles;                      // per image: its file name lower-cased
    // Per image: the place of its display name in the localized order of all display names and
    // subfolder-prefixed names ("Sub: name"), equal names sharing a place; and the place of its
    // own prefixed name, for an image in a subfolder of a category.
    std::vector<std::uint32_t> nameRank;
    std::vector<std::uint32_t> prefixedRank;

    explicit Index(const std::vector<DiskImage>& images);
    // With the images' places in the order of names, as the catalog worked them out when it
    // sorted the images; when they don't fit the images, they are worked out anew.
    Index(const std::vector<DiskImage>& images, std::vector<std::uint32_t> nameRanks,
          std::vector<std::uint32_t> prefixedRanks);
};

} // namespace vusk

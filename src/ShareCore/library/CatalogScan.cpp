// Making a catalog from the library on disk.
#include "library/Catalog.h"
#include "library/FolderWalk.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vusk {

// Each file is opened relative to its folder; the images keep the walk's order where their
// names are equal. They are gathered in the order the folders are visited, each with its place
// in the walk, and put in order once, where they stay.
Catalog Catalog::scan(const std::vector<WalkedFile>& files, bool writable) {
    std::vector<DiskImage> visited;
    std::vector<std::uint32_t> walkIndex;
    visited.reserve(files.size());
    walkIndex.reserve(files.size());
    FolderWalk::inFolders(files, [&](int at, const char* name, std::size_t index) {
        if (auto image = DiskImage::probe(files[index].url, files[index].folder, at, name)) {
            visited.push_back(std::move(*image));
            walkIndex.push_back(static_cast<std::uint32_t>(index));
        }
    });
    return fromVisited(std::move(visited), walkIndex, writable);
}

Catalog Catalog::scan(std::vector<WalkedFile>&& files, bool writable) {
    // The same, each image taking its file's URL and folder over rather than a copy of them.
    std::vector<DiskImage> visited;
    std::vector<std::uint32_t> walkIndex;
    visited.reserve(files.size());
    walkIndex.reserve(files.size());
    FolderWalk::inFolders(files, [&](int at, const char* name, std::size_t index) {
        if (auto image = DiskImage::probe(std::move(files[index].url),
                                          std::move(files[index].folder), at, name)) {
            visited.push_back(std::move(*image));
            walkIndex.push_back(static_cast<std::uint32_t>(index));
        }
    });
    return fromVisited(std::move(visited), walkIndex, writable);
}

Catalog Catalog::scan(const std::filesystem::path& folder, bool writable) {
    return scan(FolderWalk::files(folder), writable);
}

} // namespace vusk

// Making a catalog from the library on disk.
#include "library/Catalog.h"
#include "library/FolderWalk.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vusk {

Catalog Catalog::scan(const std::vector<WalkedFile>& files, bool writable) {
    // Each file is opened relative to its folder; the images keep the walk's order.
    std::vector<std::optional<DiskImage>> probed(files.size());
    FolderWalk::inFolders(files, [&](int at, const char* name, std::size_t index) {
        probed[index] = DiskImage::probe(files[index].url, files[index].folder, at, name);
    });
    std::vector<DiskImage> images;
    images.reserve(static_cast<std::size_t>(std::count_if(
        probed.begin(), probed.end(), [](const auto& image) { return image.has_value(); })));
    for (auto& image : probed) {
        if (image) {
            images.push_back(std::move(*image));
        }
    }
    return Catalog(std::move(images), writable);
}

Catalog Catalog::scan(const std::filesystem::path& folder, bool writable) {
    return scan(FolderWalk::files(folder), writable);
}

} // namespace vusk

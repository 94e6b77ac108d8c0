// Making a catalog from the library on disk.
#include "library/Catalog.h"
#include "library/FolderWalk.h"

namespace vusk {

Catalog Catalog::scan(const std::vector<WalkedFile>& files, bool writable) {
    std::vector<DiskImage> images;
    for (const auto& file : files) {
        if (auto image = DiskImage::probe(file.url, file.folder)) {
            images.push_back(std::move(*image));
        }
    }
    return Catalog(std::move(images), writable);
}

Catalog Catalog::scan(const std::filesystem::path& folder, bool writable) {
    return scan(FolderWalk::files(folder), writable);
}

} // namespace vusk

/*
 * Walks the library folder once and gives the same file list to the disk image, audio and picture
 * catalogs, then derives the folder list from the items they return.
 */
#include "model/LibraryScan.h"

#include "common/Text.h"
#include "library/Catalog.h"
#include "library/FolderWalk.h"

namespace vusk {

LibraryScan LibraryScan::run(const std::string& folder, bool writable) {
    LibraryScan scan;
    scan.folder = folder;
    const auto files = FolderWalk::files(std::filesystem::path(folder));
    scan.images = Catalog::scan(files, writable).images;
    const auto& rejectedExtensions = DiskImage::rejectedExtensions();
    for (const auto& file : files) {
        auto extension = file.url.extension().string();
        // The extension comes with its dot, so ".ABC" is looked up as "abc".
        if (!extension.empty())
            extension.erase(0, 1);
        if (rejectedExtensions.count(Text::lower(extension)))
            ++scan.rejected;
    }
    scan.audio = AudioCatalog::scan(files);
    scan.pictures = PictureCatalog::scan(files);

    // One entry per listed item, so a folder with three tracks appears three times; files still
    // pending add none.
    std::vector<std::string> dirs;
    dirs.reserve(scan.images.size() + scan.audio.tracks.size() + scan.pictures.pictures.size());
    for (const auto& image : scan.images)
        dirs.push_back(image.folder);
    for (const auto& track : scan.audio.tracks)
        dirs.push_back(track.folder);
    for (const auto& picture : scan.pictures.pictures)
        dirs.push_back(picture.folder);
    scan.folders = FolderWalk::folders(dirs);
    return scan;
}

} // namespace vusk

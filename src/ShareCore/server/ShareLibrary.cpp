#include "server/ShareLibrary.h"

#include "library/FilesFolder.h"

namespace vusk {

namespace {

template <typename Entry> std::vector<std::string> foldersOf(const std::vector<Entry>& entries) {
    std::vector<std::string> folders;
    folders.reserve(entries.size());
    for (const auto& entry : entries)
        folders.push_back(entry.folder);
    return folders;
}

std::vector<std::string> sharedFoldersOf(const YourHub::FolderCounts& disks,
                                         const YourHub::FolderCounts& audio,
                                         const YourHub::FolderCounts& pictures) {
    std::vector<std::string> dirs;
    for (const auto* counts : {&disks, &audio, &pictures})
        dirs.insert(dirs.end(), counts->folders.begin(), counts->folders.end());
    return FolderWalk::folders(dirs);
}

// The same without copies, for counting.
template <typename Entry>
std::vector<std::string_view> folderViewsOf(const std::vector<Entry>& entries) {
    std::vector<std::string_view> folders;
    folders.reserve(entries.size());
    for (const auto& entry : entries)
        folders.push_back(entry.folder);
    return folders;
}

} // namespace

ShareLibrary ShareLibrary::scan(const std::filesystem::path& folder, bool writable,
                                const std::atomic<bool>* stopping) {
    const auto stopped = [stopping] {
        return stopping && stopping->load();
    };
    ShareLibrary scanned;
    scanned.folder = folder;
    // The folder's real path is worked out here, once a scan, not for every request.
    scanned.root = LibraryRoot(folder);
    auto files = FolderWalk::files(folder);
    if (stopped())
        return scanned;
    scanned.scanMedia(files);
    if (stopped())
        return scanned;
    // Last of the walk's users: the disk images take over its paths.
    scanned.catalog = Catalog::scan(std::move(files), writable);
    scanned.diskCounts = YourHub::FolderCounts(folderViewsOf(scanned.catalog.images));
    // Worked out once per scan: the localized sort of every shared folder is too slow to
    // repeat for each request of a large library.
    scanned.defaultHub = HubConfig::defaults(scanned.sharedFolders());
    scanned.files = static_cast<int>(FilesFolder::list(folder).size());
    return scanned;
}

ShareLibrary ShareLibrary::scanAudio(const std::filesystem::path& folder) {
    ShareLibrary scanned;
    scanned.audio = AudioCatalog::scan(FolderWalk::files(folder));
    scanned.countAudio();
    return scanned;
}

ShareLibrary ShareLibrary::scanPictures(const std::filesystem::path& folder) {
    ShareLibrary scanned;
    scanned.pictures = PictureCatalog::scan(FolderWalk::files(folder));
    scanned.countPictures();
    return scanned;
}

void ShareLibrary::scanMedia(const std::vector<WalkedFile>& files) {
    audio = AudioCatalog::scan(files);
    pictures = PictureCatalog::scan(files);
    countAudio();
    countPictures();
}

void ShareLibrary::countAudio() {
    audioCounts = YourHub::FolderCounts(folderViewsOf(audio.tracks));
}

void ShareLibrary::countPictures() {
    pictureCounts = YourHub::FolderCounts(folderViewsOf(pictures.pictures));
    // The last picture of a key wins; "/" of a subfolder is encoded too, so the cover URL is one
    // path segment below "pictures/".
    coverPaths.clear();
    for (const auto& picture : pictures.pictures)
        coverPaths[Catalog::coverKey(picture.displayName)] =
            "pictures/" + Catalog::urlEncode(picture.fileName);
}

std::vector<std::string> ShareLibrary::sharedFolders() const {
    return sharedFoldersOf(diskCounts, audioCounts, pictureCounts);
}

std::vector<std::string> ShareLibrary::itemFolders(YourHub::Kind kind) const {
    switch (kind) {
    case YourHub::Kind::audio:
        return foldersOf(audio.tracks);
    case YourHub::Kind::pictures:
        return foldersOf(pictures.pictures);
    case YourHub::Kind::disks:
        break;
    }
    return foldersOf(catalog.images);
}

const YourHub::FolderCounts& ShareLibrary::countsOf(YourHub::Kind kind) const {
    switch (kind) {
    case YourHub::Kind::audio:
        return audioCounts;
    case YourHub::Kind::pictures:
        return pictureCounts;
    case YourHub::Kind::disks:
        break;
    }
    return diskCounts;
}

} // namespace vusk

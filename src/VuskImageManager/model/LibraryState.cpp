/*
 * Holds the library's lists and swaps, moves or empties them as a set, with a folder index cached
 * beside them. Each replacement ends in replacedWith(), which installs the index supplied or drops
 * the old one, then signals. Without a supplied index, the first folderIndex() call builds one
 * from the lists then held.
 */
#include "model/LibraryState.h"

#include <array>
#include <utility>

#include "model/LibraryScan.h"

namespace vusk {

namespace {

FolderIndex indexFolders(const std::vector<std::string>& folders,
                         const std::vector<DiskImage>& images,
                         const std::vector<AudioTrack>& tracks,
                         const std::vector<StillPic>& pictures) {
    // These pointers borrow the folder strings inside the lists, so the lists must stay unchanged
    // while the index is built.
    std::array<std::vector<const std::string*>, FolderIndex::kinds> items;
    const auto take = [&](FolderIndex::Kind kind, const auto& list) {
        items[kind].reserve(list.size());
        for (const auto& item : list)
            items[kind].push_back(&item.folder);
    };
    take(FolderIndex::disks, images);
    take(FolderIndex::audio, tracks);
    take(FolderIndex::pictures, pictures);
    return FolderIndex::build(folders, items);
}

} // namespace

const FolderIndex& LibraryState::folderIndex() const {
    // The returned reference points into this cache, so don't keep it across a replacement of the
    // lists.
    if (!folderIndex_)
        folderIndex_ = std::make_shared<const FolderIndex>(
            indexFolders(folders_, images_, tracks_, pictures_));
    return *folderIndex_;
}

std::int64_t LibraryState::libraryCount() const {
    return static_cast<std::int64_t>(images_.size() + tracks_.size() + pictures_.size());
}

FolderIndex LibraryState::indexOf(const LibraryScan& scan) {
    return indexFolders(scan.folders, scan.images, scan.audio.tracks, scan.pictures.pictures);
}

// The index must describe this scan's lists and be made before this call, since afterwards the
// scan holds the previous ones. A null index is accepted and built on demand.
void LibraryState::take(LibraryScan& scan, std::shared_ptr<const FolderIndex> index) {
    std::swap(images_, scan.images);
    rejected_ = scan.rejected;
    std::swap(tracks_, scan.audio.tracks);
    std::swap(pendingAudio_, scan.audio.pending);
    audioNeedsFFmpeg_ = scan.audio.awaitingFFmpeg;
    std::swap(pictures_, scan.pictures.pictures);
    std::swap(pendingPics_, scan.pictures.pending);
    picsNeedConverter_ = scan.pictures.awaitingConverter;
    std::swap(folders_, scan.folders);
    replacedWith(std::move(index));
}

void LibraryState::show(std::vector<DiskImage> images, std::vector<AudioTrack> tracks,
                        std::vector<std::string> pendingAudio, std::vector<StillPic> pictures,
                        std::vector<std::string> pendingPics, std::vector<std::string> folders) {
    images_ = std::move(images);
    tracks_ = std::move(tracks);
    pendingAudio_ = std::move(pendingAudio);
    pictures_ = std::move(pictures);
    pendingPics_ = std::move(pendingPics);
    folders_ = std::move(folders);
    replacedWith(nullptr);
}

void LibraryState::clear() {
    images_.clear();
    rejected_ = 0;
    tracks_.clear();
    pendingAudio_.clear();
    audioNeedsFFmpeg_ = 0;
    pictures_.clear();
    pendingPics_.clear();
    picsNeedConverter_ = 0;
    folders_.clear();
    replacedWith(nullptr);
}

// A replacement sets the flag without scannedChanged(), so whoever follows scanned() needs
// replaced() too.
void LibraryState::setScanned(bool scanned) {
    if (scanned == scanned_)
        return;
    scanned_ = scanned;
    Q_EMIT scannedChanged();
}

// The signal goes last because directly connected slots run inside the emit and must find the new
// revision and index in place.
void LibraryState::replacedWith(std::shared_ptr<const FolderIndex> index) {
    scanned_ = true;
    ++rev_;
    folderIndex_ = std::move(index);
    Q_EMIT replaced();
}

} // namespace vusk

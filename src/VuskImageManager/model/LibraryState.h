#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/DiskImage.h"
#include "media/AudioTrack.h"
#include "media/StillPic.h"

#include "model/FolderIndex.h"

namespace vusk {

struct LibraryScan;

// The library as the last scan found it: the disk images, tracks and pictures with what waits
// for a conversion, and the folders that hold them, with the folder index the tree and the
// categories read (children and counts per folder). ShareModel owns it and alone writes it.
// Main thread only.
//
// A scan reports a new set of lists and cannot tell which of them changed, so every change is a
// replacement of all of them: replaced() says so, and rev() moves on, so that what is derived
// from the lists (the table's order, its widths) is worked out again.
class LibraryState : public QObject {
    Q_OBJECT

public:
    explicit LibraryState(QObject* parent = nullptr) : QObject(parent) {}

    const std::vector<DiskImage>& images() const { return images_; }
    // Library files that are disk images of a kind not shared.
    std::int64_t rejected() const { return rejected_; }
    const std::vector<AudioTrack>& tracks() const { return tracks_; }
    const std::vector<std::string>& pendingAudio() const { return pendingAudio_; }
    std::int64_t audioNeedsFFmpeg() const { return audioNeedsFFmpeg_; }
    const std::vector<StillPic>& pictures() const { return pictures_; }
    const std::vector<std::string>& pendingPics() const { return pendingPics_; }
    std::int64_t picsNeedConverter() const { return picsNeedConverter_; }
    // Every folder that holds an item, with its ancestors, sorted.
    const std::vector<std::string>& folders() const { return folders_; }

    // The lists belong to the library folder chosen: false from a switch to another folder
    // until its first scan's result is in, so that the views claim nothing about its contents
    // meanwhile. True without a folder.
    bool scanned() const { return scanned_; }
    // Moves on with every replacement of the lists; never 0.
    std::uint64_t rev() const { return rev_; }

    // Children and subtree counts of every folder, for the lists held. A scan's index is made
    // on its worker and comes with its lists; lists put in place without one are indexed on the
    // first call after.
    const FolderIndex& folderIndex() const;
    // Disk images, tracks and pictures together; waiting conversions are not counted.
    std::int64_t libraryCount() const;
    // Items in the folder and below it.
    std::int64_t count(const std::string& folder) const { return folderIndex().count(folder); }
    bool hasChildren(const std::string& folder) const { return folderIndex().hasChildren(folder); }

    // The index of a scan's lists, made where the scan runs.
    static FolderIndex indexOf(const LibraryScan& scan);

    // --- Written by ShareModel ---

    // Takes the scan's lists over by trading places with them: the scan leaves with the lists
    // held before, to be freed where the window need not wait. The lists count as scanned.
    void take(LibraryScan& scan, std::shared_ptr<const FolderIndex> index);
    // Puts the lists given in place of the held ones, leaving the three counts of files not
    // listed as they are; they count as scanned.
    void show(std::vector<DiskImage> images, std::vector<AudioTrack> tracks,
              std::vector<std::string> pendingAudio, std::vector<StillPic> pictures,
              std::vector<std::string> pendingPics, std::vector<std::string> folders);
    // Empties every list (there is no library folder); they count as scanned.
    void clear();
    void setScanned(bool scanned);

Q_SIGNALS:
    // Every list was replaced (also by equal ones): any row may have changed.
    void replaced();
    // scanned() alone changed.
    void scannedChanged();

private:
    // The lists changed: a new revision, the index to be made again, scanned, and said so.
    void replacedWith(std::shared_ptr<const FolderIndex> index);

    std::vector<DiskImage> images_;
    std::int64_t rejected_ = 0;
    std::vector<AudioTrack> tracks_;
    std::vector<std::string> pendingAudio_;
    std::int64_t audioNeedsFFmpeg_ = 0;
    std::vector<StillPic> pictures_;
    std::vector<std::string> pendingPics_;
    std::int64_t picsNeedConverter_ = 0;
    std::vector<std::string> folders_;
    bool scanned_ = false;
    std::uint64_t rev_ = 1;
    mutable std::shared_ptr<const FolderIndex> folderIndex_;
};

} // namespace vusk

#pragma once

// What one scan of the share's library found, with what the requests need from it worked out:
// made off the server's queue and handed to it whole. A conversion's rescan fills its own kind
// only.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "library/Catalog.h"
#include "library/FolderWalk.h"
#include "library/HubConfig.h"
#include "library/LibraryRoot.h"
#include "library/YourHub.h"
#include "media/AudioCatalog.h"
#include "media/PictureCatalog.h"

namespace vusk {

struct ShareLibrary {
    std::filesystem::path folder;
    LibraryRoot root; // where requests find the folder's files
    Catalog catalog;
    AudioCatalog audio;
    PictureCatalog pictures;
    YourHub::FolderCounts diskCounts;
    YourHub::FolderCounts audioCounts;
    YourHub::FolderCounts pictureCounts;
    Catalog::Covers coverPaths; // cover key -> "pictures/" and the picture's encoded name
    HubConfig defaultHub;       // the categories of the shared folders
    int files = 0;              // documents in the "files" folder

    // Walks the folder and makes every catalog; gives up early, with a part made, once
    // stopping is set.
    static ShareLibrary scan(const std::filesystem::path& folder, bool writable,
                             const std::atomic<bool>* stopping = nullptr);
    // The audio or picture catalog alone, as a conversion's rescan makes it.
    static ShareLibrary scanAudio(const std::filesystem::path& folder);
    static ShareLibrary scanPictures(const std::filesystem::path& folder);

    // The folders that hold an item of any kind, with their ancestors.
    std::vector<std::string> sharedFolders() const;
    // The folder of every item of a kind, one per item.
    std::vector<std::string> itemFolders(YourHub::Kind kind) const;
    const YourHub::FolderCounts& countsOf(YourHub::Kind kind) const;

private:
    void scanMedia(const std::vector<WalkedFile>& files);
    void countAudio();
    void countPictures();
};

} // namespace vusk

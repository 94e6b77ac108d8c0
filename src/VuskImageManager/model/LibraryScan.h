#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/DiskImage.h"
#include "media/AudioCatalog.h"
#include "media/PictureCatalog.h"

namespace vusk {

// One walk of the library folder with everything the view model lists of it. Made on a worker
// thread; the model publishes it on the main thread in one step.
struct LibraryScan {
    std::string folder; // the library folder's path as the model held it
    std::vector<DiskImage> images;
    std::int64_t rejected = 0; // disk images of a kind not shared
    AudioCatalog audio;
    PictureCatalog pictures;
    // Every folder that holds an image, a track or a picture, with its ancestors, sorted.
    std::vector<std::string> folders;

    static LibraryScan run(const std::string& folder, bool writable);
};

} // namespace vusk

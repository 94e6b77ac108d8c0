#include "model/ShareModel.h"

namespace vusk {

void ShareModel::showLibrary(std::vector<DiskImage> images, std::vector<AudioTrack> tracks,
                             std::vector<std::string> pendingAudio, std::vector<StillPic> pictures,
                             std::vector<std::string> pendingPics,
                             std::vector<std::string> folders) {
    // One change: the lists and the table's rows over them.
    publishOnce([&] {
        library_.show(std::move(images), std::move(tracks), std::move(pendingAudio),
                      std::move(pictures), std::move(pendingPics), std::move(folders));
    });
    table_.autoLayout();
}

} // namespace vusk

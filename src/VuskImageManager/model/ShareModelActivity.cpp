/*
 * Passes activity lookups to share_: a disk key goes unchanged, while audio and picture names gain
 * their folder, so "a.wav" becomes "audio/a.wav".
 */
#include "model/ShareModel.h"

namespace vusk {

ShareModel::Activity ShareModel::activityForDisk(const std::string& key) const {
    return share_.activityFor(key);
}

ShareModel::Activity ShareModel::activityForAudio(const std::string& fileName) const {
    return share_.readActivityFor("audio/" + fileName);
}

ShareModel::Activity ShareModel::activityForPicture(const std::string& fileName) const {
    return share_.readActivityFor("pictures/" + fileName);
}

} // namespace vusk

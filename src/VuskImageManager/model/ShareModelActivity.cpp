#include "model/ShareModel.h"

namespace vusk {

namespace {

constexpr auto lightTime = std::chrono::seconds(2);

// Accessed less than two seconds before the model's clock; a time after it counts too.
bool fresh(const std::map<std::string, Date>& times, const std::string& key, Date now) {
    const auto found = times.find(key);
    return found != times.end() && now - found->second < lightTime;
}

} // namespace

ShareModel::Activity ShareModel::activityForDisk(const std::string& key) const {
    if (fresh(lastWrite_, key, now_))
        return Activity::write;
    if (fresh(lastRead_, key, now_))
        return Activity::read;
    return Activity::none;
}

ShareModel::Activity ShareModel::activityForAudio(const std::string& fileName) const {
    return fresh(lastRead_, "audio/" + fileName, now_) ? Activity::read : Activity::none;
}

ShareModel::Activity ShareModel::activityForPicture(const std::string& fileName) const {
    return fresh(lastRead_, "pictures/" + fileName, now_) ? Activity::read : Activity::none;
}

} // namespace vusk

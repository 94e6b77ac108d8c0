#include "model/ShareModel.h"

namespace vusk {

namespace {

std::string hubKey(const std::string& folderPath) {
    return "zum.hub." + folderPath;
}

} // namespace

void ShareModel::setHubOverride(std::optional<HubConfig> hub) {
    hubOverride_ = std::move(hub);
    publish();
    saveHub();
    if (server_)
        server_->setHub(hubOverride_);
}

// The choice is kept as the JSON object itself, so that the settings file stays readable.
void ShareModel::saveHub() {
    if (folderPath_.empty())
        return;
    if (hubOverride_) {
        if (const auto encoded = hubOverride_->encoded()) {
            auto object = nlohmann::json::parse(*encoded, nullptr, false);
            if (!object.is_discarded()) {
                settings_.setValue(hubKey(folderPath_), object);
                return;
            }
        }
    }
    settings_.remove(hubKey(folderPath_));
}

void ShareModel::loadHub() {
    std::optional<HubConfig> loaded;
    if (!folderPath_.empty()) {
        const auto stored = settings_.value(hubKey(folderPath_));
        if (stored && stored->is_object())
            loaded = HubConfig::decode(stored->dump());
    }
    setHubOverride(std::move(loaded));
}

} // namespace vusk

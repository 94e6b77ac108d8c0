#include "model/ShareModel.h"

#include <utility>

namespace vusk {

void ShareModel::setHubOverride(std::optional<HubConfig> hub) {
    // A choice equal to the one in force is stored again: a stored one that could not be read
    // gives way to it.
    if (!tree_.setHubOverride(std::move(hub)))
        saveHub();
}

// The folder tree's choice changed, by the setter or an edit: published, stored and handed to a
// held server.
void ShareModel::hubChosen() {
    publish(Aspect::categories);
    saveHub();
    if (server_)
        server_->setHub(tree_.hubOverride());
}

// An edit that leaves the choice as it was is stored all the same, as the setter stores an equal
// choice; a change is stored as the tree announces it (hubChosen()).
void ShareModel::storeEdit(const std::function<bool()>& edit) {
    const auto before = tree_.hubOverride();
    if (edit() && tree_.hubOverride() == before)
        saveHub();
}

void ShareModel::setPrefixSubfolder(bool on) {
    storeEdit([&] { return tree_.setPrefixSubfolder(on); });
}

void ShareModel::setCategoryLabel(const std::string& path, const std::string& text) {
    storeEdit([&] { return tree_.setCategoryLabel(path, text); });
}

void ShareModel::moveCategories(const std::set<std::size_t>& from, std::size_t to) {
    storeEdit([&] { return tree_.moveCategories(from, to); });
}

void ShareModel::toggleCategory(const std::string& path) {
    storeEdit([&] { return tree_.toggleCategory(path); });
}

std::int64_t ShareModel::hubCount(const std::string& path, TableState::KindFilter kind) const {
    switch (kind) {
    case TableState::KindFilter::disks:
        return tree_.hubCount(path, FolderIndex::disks);
    case TableState::KindFilter::audio:
        return tree_.hubCount(path, FolderIndex::audio);
    case TableState::KindFilter::pictures:
        return tree_.hubCount(path, FolderIndex::pictures);
    case TableState::KindFilter::all:
        break;
    }
    return tree_.hubCount(path, std::nullopt);
}

// The choice is kept as the JSON object itself, so that the settings file stays readable.
void ShareModel::saveHub() {
    if (folderPath_.empty())
        return;
    if (const auto& chosen = tree_.hubOverride()) {
        if (const auto encoded = chosen->encoded()) {
            auto object = nlohmann::json::parse(*encoded, nullptr, false);
            if (!object.is_discarded()) {
                settings_.setHub(folderPath_, object);
                return;
            }
        }
    }
    settings_.removeHub(folderPath_);
}

void ShareModel::loadHub() {
    std::optional<HubConfig> loaded;
    if (!folderPath_.empty()) {
        if (const auto stored = settings_.hub(folderPath_)) {
            if (stored->is_object())
                loaded = HubConfig::decode(stored->dump());
            // The person's choice is never dropped without a word: the setter below removes
            // what could not be read.
            if (!loaded)
                appendLog("stored Apple II categories of this library could not be read: "
                          "removed, the defaults apply");
        }
    }
    setHubOverride(std::move(loaded));
}

} // namespace vusk

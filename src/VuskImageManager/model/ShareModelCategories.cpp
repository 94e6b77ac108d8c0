#include "model/ShareModel.h"

#include "common/Text.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace vusk {

namespace {

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void ShareModel::setHubOverride(std::optional<HubConfig> hub) {
    hubOverride_ = std::move(hub);
    publish(Aspect::categories);
    saveHub();
    if (server_)
        server_->setHub(hubOverride_);
}

const HubConfig& ShareModel::hub() const {
    // The defaults come with the folder index, sorted once per scan.
    return hubOverride_ ? *hubOverride_ : folderIndex().defaultHub;
}

void ShareModel::editHub(const std::function<void(HubConfig&)>& change) {
    HubConfig edited = hub();
    change(edited);
    setHubOverride(std::move(edited));
}

void ShareModel::setPrefixSubfolder(bool on) {
    editHub([on](HubConfig& config) { config.prefixSubfolder = on; });
}

void ShareModel::setCategoryLabel(const std::string& path, const std::string& text) {
    HubConfig config = hub();
    const auto cat = std::find_if(config.cats.begin(), config.cats.end(),
                                  [&](const HubCategory& c) { return c.path == path; });
    if (cat == config.cats.end())
        return;
    std::string trimmed = Text::trimWhitespace(text);
    std::optional<std::string> label;
    if (!trimmed.empty() && trimmed != lastComponent(path))
        label = std::move(trimmed);
    // A field that loses the focus commits what it shows: when that is the label in force,
    // the defaults stay the defaults and nothing is stored.
    if (label == cat->label)
        return;
    cat->label = std::move(label);
    setHubOverride(std::move(config));
}

void ShareModel::moveCategories(const std::set<std::size_t>& from, std::size_t to) {
    editHub([&](HubConfig& config) {
        std::vector<HubCategory> before;
        std::vector<HubCategory> moved;
        std::vector<HubCategory> after;
        for (std::size_t i = 0; i < config.cats.size(); ++i) {
            if (from.count(i))
                moved.push_back(std::move(config.cats[i]));
            else if (i < to)
                before.push_back(std::move(config.cats[i]));
            else
                after.push_back(std::move(config.cats[i]));
        }
        config.cats.clear();
        for (auto* run : {&before, &moved, &after})
            std::move(run->begin(), run->end(), std::back_inserter(config.cats));
    });
}

void ShareModel::toggleCategory(const std::string& path) {
    editHub([&](HubConfig& config) {
        const auto cat = std::find_if(config.cats.begin(), config.cats.end(),
                                      [&](const HubCategory& c) { return c.path == path; });
        if (cat != config.cats.end())
            config.cats.erase(cat);
        else
            config.cats.push_back(HubCategory{path, std::nullopt});
    });
}

std::int64_t ShareModel::hubCount(const std::string& path, KindFilter kind) const {
    const FolderIndex& index = folderIndex();
    switch (kind) {
    case KindFilter::disks:
        return index.count(path, FolderIndex::disks);
    case KindFilter::audio:
        return index.count(path, FolderIndex::audio);
    case KindFilter::pictures:
        return index.count(path, FolderIndex::pictures);
    case KindFilter::all:
        break;
    }
    return index.count(path);
}

std::vector<std::string> ShareModel::hubCandidates() const {
    const HubConfig& config = hub();
    std::unordered_set<std::string_view> taken;
    for (const auto& cat : config.cats)
        taken.insert(cat.path);
    std::vector<std::string> candidates;
    for (const auto& folder : folders_)
        if (!taken.count(folder))
            candidates.push_back(folder);
    return candidates;
}

// The choice is kept as the JSON object itself, so that the settings file stays readable.
void ShareModel::saveHub() {
    if (folderPath_.empty())
        return;
    if (hubOverride_) {
        if (const auto encoded = hubOverride_->encoded()) {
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

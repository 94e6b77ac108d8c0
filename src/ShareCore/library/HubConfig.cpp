/*
 * Builds, queries and stores the list of library folders shown as hub categories. A configuration
 * comes from defaults or from decode, which reads the JSON that encoded writes; lookups then scan
 * the list in its stored order. Labels are stored as given and trimmed and cut only by
 * displayLabel, so saving does not shorten them.
 */
#include "library/HubConfig.h"

#include <nlohmann/json.hpp>

#include "common/Text.h"

namespace vusk {
namespace {

// The result points into the text of path and must not outlive it.
std::string_view lastComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string HubCategory::displayLabel() const {
    std::string text;
    if (label) {
        text = Text::trimWhitespace(*label);
    }
    if (text.empty()) {
        text = lastComponent(path);
    }
    return HubConfig::clip(text);
}

HubConfig HubConfig::defaults(const std::vector<std::string>& folders) {
    std::vector<std::string> top;
    for (const auto& folder : folders) {
        if (folder.find('/') == std::string::npos) {
            // A nested folder does not bring in its parent: "Art/Old" alone yields no category, so
            // the caller's list must name "Art" itself.
            top.push_back(folder);
        }
    }
    Text::sortLocalized(top, [](const std::string& s) -> const std::string& { return s; });
    HubConfig config;
    for (auto& folder : top) {
        config.cats.push_back(HubCategory{std::move(folder), std::nullopt});
    }
    return config;
}

bool HubConfig::contains(std::string_view folder) const {
    for (const auto& cat : cats) {
        if (cat.path == folder) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> HubConfig::label(std::string_view folder) const {
    for (const auto& cat : cats) {
        if (cat.path == folder) {
            return cat.displayLabel();
        }
    }
    return std::nullopt;
}

std::string HubConfig::clip(std::string_view label) {
    // Counted in graphemes, so a cut never splits a character made of several code points; 30 pass
    // whole, 31 lose the last.
    if (Text::graphemeCount(label) <= labelMax) {
        return std::string(label);
    }
    return Text::graphemePrefix(label, labelMax);
}

std::optional<std::string> HubConfig::encoded() const {
    // Keys in the order they are declared, as the stored form has always been written.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& cat : cats) {
        nlohmann::ordered_json one;
        one["path"] = cat.path;
        if (cat.label) {
            one["label"] = *cat.label;
        }
        list.push_back(std::move(one));
    }
    nlohmann::ordered_json root;
    root["cats"] = std::move(list);
    root["prefixSubfolder"] = prefixSubfolder;
    // Invalid UTF-8 is stored unnoticed above and makes only dump throw.
    try {
        return root.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // a path or label that is not UTF-8
    }
}

std::optional<HubConfig> HubConfig::decode(std::string_view data) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    nlohmann::json root = nlohmann::json::parse(data, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    auto cats = root.find("cats");
    auto prefix = root.find("prefixSubfolder");
    if (cats == root.end() || !cats->is_array() || prefix == root.end() || !prefix->is_boolean()) {
        return std::nullopt;
    }
    HubConfig config;
    config.prefixSubfolder = prefix->get<bool>();
    for (const auto& one : *cats) {
        if (!one.is_object()) {
            // One bad entry rejects the whole text, so a caller never gets a partial list.
            return std::nullopt;
        }
        auto path = one.find("path");
        if (path == one.end() || !path->is_string()) {
            return std::nullopt;
        }
        HubCategory cat{path->get<std::string>(), std::nullopt};
        auto label = one.find("label");
        // A null label counts as absent, though encoded leaves the key out instead.
        if (label != one.end() && !label->is_null()) {
            if (!label->is_string()) {
                return std::nullopt;
            }
            cat.label = label->get<std::string>();
        }
        config.cats.push_back(std::move(cat));
    }
    return config;
}

bool HubConfig::under(std::string_view folder, std::string_view cat) {
    // The slash keeps siblings apart: for "Art", "Art/Old" matches but "Artwork" has 'w' at index
    // 3. The size test comes first to keep that index in range.
    return folder == cat ||
           (folder.size() > cat.size() && folder.starts_with(cat) && folder[cat.size()] == '/');
}

std::string HubConfig::prefixed(std::string_view name, std::string_view folder,
                                std::string_view cat) {
    // "Ink.png" in "Art/Old" under "Art" becomes "Old: Ink.png". The prefixSubfolder setting is
    // not consulted here.
    if (folder != cat && under(folder, cat)) {
        std::string out(lastComponent(folder));
        out += ": ";
        out += name;
        return out;
    }
    return std::string(name);
}

} // namespace vusk

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vusk {

// One library folder offered as a category of the share's own hub on the card.
struct HubCategory {
    std::string path;                 // relative to the library, components joined by "/"
    std::optional<std::string> label; // the user's label; none shows the folder's name

    const std::string& id() const { return path; }

    // The label trimmed, or the folder's last path component when there is no label (or only
    // white space), cut to HubConfig::labelMax characters.
    std::string displayLabel() const;

    bool operator==(const HubCategory&) const = default;
};

// The user's category list for one library: which folders, in which order, and whether items
// of a subfolder are named after it.
struct HubConfig {
    std::vector<HubCategory> cats;
    bool prefixSubfolder = false;

    // The most categories listed on the card for one kind; the configuration may hold more.
    static constexpr std::size_t maxCategories = 12;
    // The longest label shown, in user-perceived characters.
    static constexpr std::size_t labelMax = 30;

    // One unlabelled category per top-level folder, in the localized order.
    static HubConfig defaults(const std::vector<std::string>& folders);

    bool contains(std::string_view folder) const;
    // The displayLabel of the first category with exactly that path.
    std::optional<std::string> label(std::string_view folder) const;
    static std::string clip(std::string_view label);

    // The stored form as JSON text; none when it cannot be encoded (a text not in UTF-8).
    std::optional<std::string> encoded() const;
    static std::optional<HubConfig> decode(std::string_view data);

    // Whether an item in folder belongs to the category: the folder is the category's path or
    // lies below it. Exact, case-sensitive text comparison.
    static bool under(std::string_view folder, std::string_view cat);
    // An item's name inside a category: "Sub: name" for an item in a subfolder of it (its own
    // folder's last component only), the name itself otherwise.
    static std::string prefixed(std::string_view name, std::string_view folder,
                                std::string_view cat);

    bool operator==(const HubConfig&) const = default;
};

} // namespace vusk

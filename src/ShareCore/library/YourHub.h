#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/HubConfig.h"

// The category list of the share's own hub ("your"), as the card reads it for one kind.
namespace vusk::YourHub {

enum class Kind { disks, audio, pictures };

std::string_view rawValue(Kind kind);
// The kind of exactly that raw value (case-sensitive), or none.
std::optional<Kind> fromRaw(std::string_view raw);
// The request's "i" parameter that asks for the kind; none for disks, asked for without "i".
std::optional<std::string_view> query(Kind kind);

// Counts the items of the kind under one category path.
using Counter = std::function<std::int64_t(const std::string& catPath)>;

// How many items of one kind each folder holds, worked out once per scan: a category's count is
// then a sum over a run of folders instead of a pass over every item of a large library.
struct FolderCounts {
    std::vector<std::string> folders; // every folder that holds an item, once, in byte order
    std::vector<std::int64_t> before; // the items of the folders before each one; one more entry
                                      // at the end holds them all

    FolderCounts() = default;
    // One folder per item.
    explicit FolderCounts(const std::vector<std::string>& itemFolders);
    explicit FolderCounts(const std::vector<std::string_view>& itemFolders);

    std::int64_t total() const;
    // The items whose folder is the category path or lies below it, as HubConfig::under says.
    std::int64_t under(std::string_view cat) const;

    bool operator==(const FolderCounts&) const = default;
};

// The category list as JSON text: the categories that hold items, in the configuration's
// order, at most HubConfig::maxCategories of them; count is not called past the last one taken.
std::string json(const HubConfig& config, Kind kind, std::int64_t total, const Counter& count);

} // namespace vusk::YourHub

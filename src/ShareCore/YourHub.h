#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "HubConfig.h"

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

// The category list as JSON text: the categories that hold items, in the configuration's
// order, at most HubConfig::maxCategories of them; count is not called past the last one taken.
std::string json(const HubConfig& config, Kind kind, std::int64_t total, const Counter& count);

} // namespace vusk::YourHub

/*
 * Maps the three kinds to their names and query letters, and writes the hub's category list as
 * JSON. The json function first gathers the categories worth listing, then prints them, so it
 * knows which entry is last.
 */
#include "YourHub.h"

#include <utility>
#include <vector>

#include "Catalog.h"

namespace vusk::YourHub {

std::string_view rawValue(Kind kind) {
    switch (kind) {
    case Kind::disks:
        return "disks";
    case Kind::audio:
        return "audio";
    case Kind::pictures:
        return "pictures";
    }
    return "disks";
}

// Compares against rawValue, so both directions share one spelling; the match is exact and
// case-sensitive.
std::optional<Kind> fromRaw(std::string_view raw) {
    for (Kind kind : {Kind::disks, Kind::audio, Kind::pictures}) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> query(Kind kind) {
    switch (kind) {
    case Kind::audio:
        return "a";
    case Kind::pictures:
        return "p";
    case Kind::disks:
        break;
    }
    return std::nullopt;
}

std::string json(const HubConfig& config, Kind kind, std::int64_t total, const Counter& count) {
    std::vector<std::pair<const HubCategory*, std::int64_t>> taken;
    for (const auto& cat : config.cats) {
        // The limit applies to categories taken, not examined: those counting below 1 use no slot,
        // and counting stops once the list is full.
        if (taken.size() == HubConfig::maxCategories) {
            break;
        }
        std::int64_t n = count(cat.path);
        if (n >= 1) {
            taken.emplace_back(&cat, n);
        }
    }
    std::string out = "{ \"hub\": \"your\", \"kind\": ";
    out += Catalog::jsonString(rawValue(kind));
    out += ", \"total\": ";
    out += std::to_string(total);
    out += ", \"cats\": [\n";
    for (std::size_t i = 0; i < taken.size(); ++i) {
        out += "  { \"name\": ";
        out += Catalog::jsonString(taken[i].first->displayLabel());
        out += ", \"cat\": ";
        out += Catalog::jsonString(taken[i].first->path);
        out += ", \"n\": ";
        out += std::to_string(taken[i].second);
        // The last entry gets no comma, which JSON forbids there.
        out += i + 1 < taken.size() ? " },\n" : " }\n";
    }
    out += "] }\n";
    return out;
}

} // namespace vusk::YourHub

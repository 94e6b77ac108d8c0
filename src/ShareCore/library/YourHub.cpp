/*
 * Turns one folder name per item into counts that can be asked for by category, and writes the
 * category list the card reads. Counting happens once, in the FolderCounts constructor; under then
 * answers by binary search, which needs folders sorted and before one entry longer. json gets its
 * counts through a callback and so does not depend on FolderCounts.
 */
#include "library/YourHub.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/Catalog.h"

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
    // Reached only by a value outside the enum, which then reads as disks.
    return "disks";
}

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

FolderCounts::FolderCounts(const std::vector<std::string>& itemFolders)
    : FolderCounts(std::vector<std::string_view>(itemFolders.begin(), itemFolders.end())) {}

FolderCounts::FolderCounts(const std::vector<std::string_view>& itemFolders) {
    // Counted by hash, then the few distinct folders put in byte order.
    std::unordered_map<std::string_view, std::int64_t> counted;
    for (const auto folder : itemFolders)
        ++counted[folder];
    std::vector<std::pair<std::string_view, std::int64_t>> sorted(counted.begin(), counted.end());
    std::sort(sorted.begin(), sorted.end());
    folders.reserve(sorted.size());
    before.reserve(sorted.size() + 1);
    // Folder A with 2 items and A/B with 3 give before = 0, 2, 5, so the items of folders i up to
    // but not including j are before[j] - before[i].
    before.push_back(0);
    for (const auto& [folder, n] : sorted) {
        // Copies the text, since the views point into the caller's strings.
        folders.emplace_back(folder);
        before.push_back(before.back() + n);
    }
}

std::int64_t FolderCounts::total() const {
    return before.empty() ? 0 : before.back();
}

std::int64_t FolderCounts::under(std::string_view cat) const {
    // A default-made object has an empty before, which the lookups below would read out of range.
    if (folders.empty())
        return 0;
    const auto index = [this](std::vector<std::string>::const_iterator at) {
        return static_cast<std::size_t>(at - folders.begin());
    };
    // The folders below the category are those that begin with its path and "/": in byte order
    // they all lie between that text and the same text ending in "0", the character after "/".
    std::string below(cat);
    below += '/';
    const auto first = std::lower_bound(folders.begin(), folders.end(), below);
    below.back() = '0';
    const auto last = std::lower_bound(first, folders.end(), below);
    std::int64_t n = before[index(last)] - before[index(first)];
    // The category's own folder need not stand right before that run: Games-old sorts between
    // Games and Games/Arcade, because "-" comes before "/". It is therefore looked up by itself,
    // among the folders ahead of first.
    const auto exact =
        std::lower_bound(folders.begin(), first, cat,
                         [](const std::string& a, std::string_view b) { return a < b; });
    if (exact != first && *exact == cat)
        n += before[index(exact) + 1] - before[index(exact)];
    return n;
}

std::string json(const HubConfig& config, Kind kind, std::int64_t total, const Counter& count) {
    std::vector<std::pair<const HubCategory*, std::int64_t>> taken;
    for (const auto& cat : config.cats) {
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
    // Written as the caller gave it, not summed from the list, where nested categories can count
    // an item twice.
    out += std::to_string(total);
    out += ", \"cats\": [\n";
    for (std::size_t i = 0; i < taken.size(); ++i) {
        out += "  { \"name\": ";
        out += Catalog::jsonString(taken[i].first->displayLabel());
        out += ", \"cat\": ";
        out += Catalog::jsonString(taken[i].first->path);
        out += ", \"n\": ";
        out += std::to_string(taken[i].second);
        out += i + 1 < taken.size() ? " },\n" : " }\n";
    }
    out += "] }\n";
    return out;
}

} // namespace vusk::YourHub

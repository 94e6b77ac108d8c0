#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "library/HubConfig.h"
#include "library/WalkedFile.h"

// What the audio and the picture catalogs share: the two scan passes over the walked files,
// pages of 17, categories, the search, and the layout of their JSON documents. Entries are
// AudioTrack or StillPic: anything with fileName, folder and displayName.
namespace vusk::MediaCatalog {

inline constexpr std::int64_t entriesPerPage = 17;

// At least 1.
std::int64_t pageCount(std::size_t entries);

// The entries of a 1-based page: below 1 reads as 1; a page past the last one, however large
// its number, holds none.
template <typename Entry>
std::vector<Entry> pageOf(const std::vector<Entry>& all, std::int64_t page) {
    std::int64_t index = std::max<std::int64_t>(page, 1) - 1;
    if (index >= pageCount(all.size()))
        return {};
    auto start = static_cast<std::size_t>(index * entriesPerPage);
    auto end = std::min(all.size(), start + static_cast<std::size_t>(entriesPerPage));
    return {all.begin() + static_cast<std::ptrdiff_t>(start),
            all.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The file's last extension, lower-cased; "" without one.
std::string extension(const std::filesystem::path& file);

// The file's key: its folder, "/" and its name (the name alone at the top of the library), with
// the last extension replaced by newExtension (".pcm", ".shr").
std::string key(const WalkedFile& file, std::string_view newExtension);

// The display name of a library file.
std::string cleanName(const WalkedFile& file);

template <typename Entry> struct Scan {
    std::vector<Entry> entries;
    std::vector<std::string> pending;
    int awaiting = 0;
    std::vector<std::filesystem::path> pendingSources;
};

// The library's own files first (extension own, any size above 0), then the convertible ones;
// the first file to claim a key wins it. made(file, key, size) makes an entry of an own file;
// converted(file, key) makes one of a convertible file whose converted copy is in the cache.
// Entries are sorted by display name (stable, localized, ignoring case), pending names in plain
// character order, pending sources stay in walk order.
template <typename Entry>
Scan<Entry>
scan(const std::vector<WalkedFile>& files, std::string_view own,
     const std::set<std::string>& convertible, bool ready,
     const std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>& fileSize,
     const std::function<Entry(const WalkedFile&, const std::string&, std::uint64_t)>& made,
     const std::function<std::optional<Entry>(const WalkedFile&, const std::string&)>& converted) {
    Scan<Entry> out;
    std::set<std::string> keys;
    const std::string ownExtension = "." + std::string(own);
    for (const auto& file : files) {
        if (extension(file.url) != own)
            continue;
        auto size = fileSize(file.url);
        if (!size || *size == 0)
            continue; // takes no key, so a convertible file may take its place
        if (keys.insert(file.relPath()).second)
            out.entries.push_back(made(file, file.relPath(), *size));
    }
    for (const auto& file : files) {
        if (!convertible.contains(extension(file.url)))
            continue;
        auto fileKey = key(file, ownExtension);
        if (!keys.insert(fileKey).second)
            continue;
        if (auto entry = converted(file, fileKey)) {
            out.entries.push_back(std::move(*entry));
        } else if (ready) {
            out.pending.push_back(cleanName(file));
            out.pendingSources.push_back(file.url);
        } else {
            ++out.awaiting;
        }
    }
    Text::sortLocalized(out.entries, [](const Entry& e) { return e.displayName; });
    std::stable_sort(out.pending.begin(), out.pending.end(),
                     [](const auto& a, const auto& b) { return Text::compareCanonical(a, b) < 0; });
    return out;
}

// The entries in the category's folder or below it, in catalog order; with prefixSub, those of
// a subfolder named after it and sorted again.
template <typename Entry>
std::vector<Entry> inCategory(const std::vector<Entry>& all, std::string_view cat, bool prefixSub) {
    std::vector<Entry> out;
    for (const auto& entry : all) {
        if (HubConfig::under(entry.folder, cat))
            out.push_back(entry);
    }
    if (!prefixSub)
        return out;
    for (auto& entry : out)
        entry.displayName = HubConfig::prefixed(entry.displayName, entry.folder, cat);
    Text::sortLocalized(out, [](const Entry& e) { return e.displayName; });
    return out;
}

// Entries whose lower-cased display name holds the lower-cased query; an empty query keeps all.
template <typename Entry>
std::vector<Entry> matching(std::vector<Entry> entries, std::string_view query) {
    auto needle = Text::lower(query);
    if (needle.empty())
        return entries;
    std::erase_if(entries, [&](const Entry& e) {
        return Text::lower(e.displayName).find(needle) == std::string::npos;
    });
    return entries;
}

// A search's page number clamped to 1 through the page count.
std::int64_t clampedPage(std::int64_t page, std::size_t entries);

// One document: the head line, one line per entry (its members as written), the closing line.
std::string body(std::int64_t pages, std::int64_t total, const std::optional<std::string>& next,
                 std::string_view catalog, const std::vector<std::string>& entryMembers);

// The members of one entry: its name and size, the catalog's own members (each written after
// ", "), its source and its URL.
std::string entryMembers(std::string_view displayName, std::uint64_t bytes,
                         std::string_view ownMembers, std::string_view url);

// The name of the page after page of a document with pages pages, when there is one.
std::optional<std::string> nextPage(std::string_view prefix, std::int64_t page, std::int64_t pages);

// A catalog's writer of one document: the entries of the page, the pages and total it names,
// its next page, and the base URL of the entries' URLs.
template <typename Entry>
using Body = std::string (*)(const std::vector<Entry>& slice, std::int64_t pages,
                             std::int64_t total, const std::optional<std::string>& next,
                             std::string_view baseURL);

// A page of all entries; its next page is named after prefix ("vusk-audio-").
template <typename Entry>
std::string pageJSON(const std::vector<Entry>& all, std::int64_t page, std::string_view prefix,
                     Body<Entry> body, std::string_view baseURL) {
    const auto pages = pageCount(all.size());
    return body(pageOf(all, page), pages, static_cast<std::int64_t>(all.size()),
                nextPage(prefix, page, pages), baseURL);
}

// A page of the entries (of the category, when there is one) whose display name holds the
// query, ignoring case; the page is clamped to the pages of the results, and a search has no
// next page.
template <typename Entry>
std::string searchJSON(const std::vector<Entry>& all, std::string_view query, std::int64_t page,
                       const std::optional<std::string>& cat, bool prefixSub, Body<Entry> body,
                       std::string_view baseURL) {
    auto found = matching(cat ? inCategory(all, *cat, prefixSub) : all, query);
    return body(pageOf(found, clampedPage(page, found.size())), pageCount(found.size()),
                static_cast<std::int64_t>(found.size()), std::nullopt, baseURL);
}

} // namespace vusk::MediaCatalog

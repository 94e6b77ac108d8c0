#include "library/Catalog.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "common/Text.h"
#include "library/CatalogIndex.h"
#include "library/HubConfig.h"

namespace vusk {
namespace {

void sortByName(std::vector<DiskImage>& images) {
    Text::sortLocalized(images,
                        [](const DiskImage& d) -> const std::string& { return d.displayName; });
}

std::string_view lastComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

Catalog::Catalog(std::vector<DiskImage> given, bool writable) : writable(writable) {
    given = disambiguate(std::move(given));
    // Sorted as Text::sortLocalized sorts, keeping the keys for the index.
    std::vector<std::pair<std::string, std::size_t>> keyed;
    keyed.reserve(given.size());
    for (std::size_t i = 0; i < given.size(); ++i)
        keyed.emplace_back(Text::sortKey(given[i].displayName), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> nameKeys;
    nameKeys.reserve(keyed.size());
    images.reserve(keyed.size());
    for (auto& [key, i] : keyed) {
        images.push_back(std::move(given[i]));
        nameKeys.push_back(std::move(key));
    }
    index_ = std::make_shared<const Index>(images, std::move(nameKeys));
}

Catalog::Index::Index(const std::vector<DiskImage>& images, std::vector<std::string> nameKeys) {
    const std::size_t n = images.size();
    if (nameKeys.size() != n) {
        nameKeys.clear();
        for (const auto& image : images)
            nameKeys.push_back(Text::sortKey(image.displayName));
    }
    for (const auto& image : images)
        folders.push_back(image.folder);
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& folder : folders) {
        foldedFolders.push_back(Text::lower(folder));
        foldedLasts.push_back(Text::lower(lastComponent(folder)));
    }

    folderOf.reserve(n);
    // Every display name and every prefixed name takes a place in one order: slot i is image
    // i's name, slot n + i its prefixed name. An image at the top of the library is never
    // named after a subfolder and takes no second slot.
    std::vector<std::string> prefixedKeys(n);
    std::vector<std::pair<const std::string*, std::size_t>> slots;
    slots.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& image = images[i];
        folderOf.push_back(static_cast<std::uint32_t>(
            std::lower_bound(folders.begin(), folders.end(), image.folder) - folders.begin()));
        foldedNames.add(Text::lower(image.displayName));
        foldedFiles.add(Text::lower(image.fileName));
        slots.emplace_back(&nameKeys[i], i);
        if (!image.folder.empty()) {
            prefixedKeys[i] =
                Text::sortKey(std::string(lastComponent(image.folder)) + ": " + image.displayName);
            slots.emplace_back(&prefixedKeys[i], n + i);
        }
    }
    std::sort(slots.begin(), slots.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    nameRank.assign(n, 0);
    prefixedRank.assign(n, 0);
    std::uint32_t rank = 0;
    for (std::size_t s = 0; s < slots.size(); ++s) {
        if (s > 0 && *slots[s - 1].first < *slots[s].first)
            ++rank;
        const auto slot = slots[s].second;
        (slot < n ? nameRank[slot] : prefixedRank[slot - n]) = rank;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (images[i].folder.empty())
            prefixedRank[i] = nameRank[i];
}

void Catalog::Index::Texts::add(std::string_view text) {
    chars += text;
    chars += '\0';
    starts.push_back(chars.size());
}

std::string_view Catalog::Index::Texts::operator[](std::size_t i) const {
    return std::string_view(chars).substr(starts[i], starts[i + 1] - 1 - starts[i]);
}

void Catalog::Index::Texts::mark(std::string_view needle, std::vector<char>& hit) const {
    if (needle.find('\0') != std::string_view::npos) {
        // It could match across the ends of two texts: each text is searched alone.
        for (std::size_t i = 0; i < size(); ++i)
            if ((*this)[i].find(needle) != std::string_view::npos)
                hit[i] = 1;
        return;
    }
    // The texts are walked in order along with the matches, so finding the text of a match
    // costs no more than the whole pass.
    std::size_t i = 0;
    for (std::size_t at = 0; at < chars.size();) {
        const void* found =
            ::memmem(chars.data() + at, chars.size() - at, needle.data(), needle.size());
        if (!found)
            break;
        const auto offset =
            static_cast<std::size_t>(static_cast<const char*>(found) - chars.data());
        while (starts[i + 1] <= offset)
            ++i;
        hit[i] = 1;
        at = starts[i + 1]; // on to the next text
    }
}

const Catalog::Index& Catalog::index(std::unique_ptr<Index>& made) const {
    if (index_ && index_->folderOf.size() == images.size())
        return *index_;
    made = std::make_unique<Index>(images, std::vector<std::string>{});
    return *made;
}

std::vector<DiskImage> Catalog::disambiguate(std::vector<DiskImage> images) {
    std::vector<std::string> keys;
    keys.reserve(images.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    for (const auto& image : images) {
        keys.push_back(Text::lower(image.displayName));
    }
    for (const auto& key : keys) {
        ++seen[key];
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (seen[keys[i]] > 1 && !images[i].folder.empty()) {
            auto& name = images[i].displayName;
            name += " (";
            name += lastComponent(images[i].folder);
            name += ")";
        }
    }
    return images;
}

std::vector<DiskImage> Catalog::inCategory(std::string_view cat, bool prefixSub) const {
    std::vector<DiskImage> kept;
    for (const auto& image : images) {
        if (HubConfig::under(image.folder, cat)) {
            kept.push_back(image);
        }
    }
    if (prefixSub) {
        for (auto& image : kept) {
            image.displayName = HubConfig::prefixed(image.displayName, image.folder, cat);
        }
        sortByName(kept);
    }
    return kept;
}

std::string Catalog::coverKey(std::string_view displayName) {
    std::string key = Text::lower(displayName);
    if (auto at = key.find(" dk"); at != std::string::npos) {
        key.resize(at);
    }
    if (auto at = key.find(" ("); at != std::string::npos) {
        key.resize(at);
    }
    return Text::trimWhitespace(key);
}

} // namespace vusk

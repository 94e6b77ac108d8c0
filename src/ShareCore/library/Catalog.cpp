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

namespace {

// Every display name and every subfolder-prefixed name ("Sub: name") of the images in one
// localized order, each key worked out once: the order of the images by name (stable), and
// each name's and prefixed name's place in the order of all of them, equal names sharing a
// place. An image at the top of the library is never named after a subfolder: its prefixed
// place is its name's.
struct NameOrder {
    std::vector<std::uint32_t> byName;
    std::vector<std::uint32_t> nameRank;
    std::vector<std::uint32_t> prefixedRank;
};

template <typename At> NameOrder nameOrder(std::size_t n, const At& imageAt) {
    Text::SortKeys keys;
    keys.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i)
        keys.add(imageAt(i).displayName);
    // Text n + k is the prefixed name of image prefixedOwner[k].
    std::vector<std::uint32_t> prefixedOwner;
    prefixedOwner.reserve(n);
    std::string prefixed;
    for (std::size_t i = 0; i < n; ++i) {
        const DiskImage& image = imageAt(i);
        if (image.folder.empty())
            continue;
        prefixed.assign(lastComponent(image.folder));
        prefixed += ": ";
        prefixed += image.displayName;
        keys.add(prefixed);
        prefixedOwner.push_back(static_cast<std::uint32_t>(i));
    }
    NameOrder out;
    out.byName.reserve(n);
    out.nameRank.assign(n, 0);
    out.prefixedRank.assign(n, 0);
    const auto order = keys.order();
    std::uint32_t rank = 0;
    for (std::size_t s = 0; s < order.size(); ++s) {
        const std::uint32_t text = order[s];
        if (s > 0 && keys[order[s - 1]] != keys[text])
            ++rank;
        if (text < n) {
            // Equal keys come in the order the texts were added: the images' own order.
            out.byName.push_back(text);
            out.nameRank[text] = rank;
        } else {
            out.prefixedRank[prefixedOwner[text - n]] = rank;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (imageAt(i).folder.empty())
            out.prefixedRank[i] = out.nameRank[i];
    return out;
}

// Duplicate display names (ignoring case) told apart by their folder's last component, in place.
void disambiguateAll(const std::vector<DiskImage*>& images) {
    // The lower-cased names one after the other in one buffer, rather than a string each.
    std::string chars;
    std::vector<std::size_t> starts{0};
    starts.reserve(images.size() + 1);
    for (const DiskImage* image : images) {
        const std::string_view name = image->displayName;
        bool ascii = true;
        for (const char c : name)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            // Plain ASCII lower-cases alike without the copy that Text::lower hands back.
            for (const char c : name)
                chars += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            chars += Text::lower(name);
        }
        starts.push_back(chars.size());
    }
    const auto key = [&](std::size_t i) {
        return std::string_view(chars).substr(starts[i], starts[i + 1] - starts[i]);
    };
    // Equal names found next to each other once the names are in byte order.
    std::vector<std::uint32_t> byKey(images.size());
    for (std::size_t i = 0; i < byKey.size(); ++i)
        byKey[i] = static_cast<std::uint32_t>(i);
    std::sort(byKey.begin(), byKey.end(),
              [&key](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    for (std::size_t first = 0; first < byKey.size();) {
        std::size_t end = first + 1;
        while (end < byKey.size() && key(byKey[end]) == key(byKey[first]))
            ++end;
        if (end - first > 1) {
            for (std::size_t k = first; k < end; ++k) {
                DiskImage& image = *images[byKey[k]];
                if (image.folder.empty())
                    continue;
                image.displayName += " (";
                image.displayName += lastComponent(image.folder);
                image.displayName += ")";
            }
        }
        first = end;
    }
}

} // namespace

Catalog::Catalog(std::vector<DiskImage> given, bool writable) : writable(writable) {
    std::vector<std::uint32_t> walkOrder(given.size());
    for (std::size_t i = 0; i < walkOrder.size(); ++i)
        walkOrder[i] = static_cast<std::uint32_t>(i);
    sortIn(std::move(given), walkOrder);
}

Catalog Catalog::fromVisited(std::vector<DiskImage>&& visited,
                             const std::vector<std::uint32_t>& walkIndex, bool writable) {
    // The images in the walk's order, by their places in visited.
    std::vector<std::uint32_t> walkOrder(visited.size());
    for (std::size_t i = 0; i < walkOrder.size(); ++i)
        walkOrder[i] = static_cast<std::uint32_t>(i);
    std::sort(walkOrder.begin(), walkOrder.end(), [&walkIndex](std::uint32_t a, std::uint32_t b) {
        return walkIndex[a] < walkIndex[b];
    });
    Catalog made;
    made.writable = writable;
    made.sortIn(std::move(visited), walkOrder);
    return made;
}

void Catalog::sortIn(std::vector<DiskImage>&& given, const std::vector<std::uint32_t>& walkOrder) {
    std::vector<DiskImage*> inWalkOrder;
    inWalkOrder.reserve(walkOrder.size());
    for (const std::uint32_t i : walkOrder)
        inWalkOrder.push_back(&given[i]);
    disambiguateAll(inWalkOrder);
    // Sorted as Text::sortLocalized sorts the images in the walk's order, with the places of
    // the names kept for the index.
    const NameOrder order =
        nameOrder(inWalkOrder.size(),
                  [&inWalkOrder](std::size_t i) -> const DiskImage& { return *inWalkOrder[i]; });
    std::vector<std::uint32_t> nameRank, prefixedRank, from;
    nameRank.reserve(given.size());
    prefixedRank.reserve(given.size());
    from.reserve(given.size());
    for (const std::uint32_t w : order.byName) {
        from.push_back(walkOrder[w]);
        nameRank.push_back(order.nameRank[w]);
        prefixedRank.push_back(order.prefixedRank[w]);
    }
    // The images put in their places where they are, each cycle of the order followed once:
    // place k takes the image at from[k].
    for (std::uint32_t k = 0; k < from.size(); ++k) {
        if (from[k] == k)
            continue;
        DiskImage held = std::move(given[k]);
        std::uint32_t at = k;
        while (from[at] != k) {
            const std::uint32_t next = from[at];
            given[at] = std::move(given[next]);
            from[at] = at;
            at = next;
        }
        given[at] = std::move(held);
        from[at] = at;
    }
    images = std::move(given);
    index_ = std::make_shared<const Index>(images, std::move(nameRank), std::move(prefixedRank));
}

Catalog::Index::Index(const std::vector<DiskImage>& images) : Index(images, {}, {}) {}

Catalog::Index::Index(const std::vector<DiskImage>& images, std::vector<std::uint32_t> nameRanks,
                      std::vector<std::uint32_t> prefixedRanks)
    : nameRank(std::move(nameRanks)), prefixedRank(std::move(prefixedRanks)) {
    const std::size_t n = images.size();
    if (nameRank.size() != n || prefixedRank.size() != n) {
        NameOrder order =
            nameOrder(n, [&images](std::size_t i) -> const DiskImage& { return images[i]; });
        nameRank = std::move(order.nameRank);
        prefixedRank = std::move(order.prefixedRank);
    }
    {
        std::vector<std::string_view> distinct;
        distinct.reserve(n);
        for (const auto& image : images)
            distinct.push_back(image.folder);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        folders.assign(distinct.begin(), distinct.end());
    }
    for (const auto& folder : folders) {
        foldedFolders.push_back(Text::lower(folder));
        foldedLasts.push_back(Text::lower(lastComponent(folder)));
    }

    folderOf.reserve(n);
    std::string scratch;
    for (const auto& image : images) {
        folderOf.push_back(static_cast<std::uint32_t>(
            std::lower_bound(folders.begin(), folders.end(), image.folder) - folders.begin()));
        foldedNames.addLower(image.displayName, scratch);
        foldedFiles.addLower(image.fileName, scratch);
    }
}

void Catalog::Index::Texts::add(std::string_view text) {
    chars += text;
    chars += '\0';
    starts.push_back(chars.size());
}

void Catalog::Index::Texts::addLower(std::string_view text, std::string& scratch) {
    bool ascii = true;
    for (const char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
        add(Text::lower(text));
        return;
    }
    // Plain ASCII lower-cases alike without the copy that Text::lower hands back.
    scratch.assign(text);
    for (char& c : scratch)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    add(scratch);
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
    made = std::make_unique<Index>(images);
    return *made;
}

std::vector<DiskImage> Catalog::disambiguate(std::vector<DiskImage> images) {
    std::vector<DiskImage*> all;
    all.reserve(images.size());
    for (auto& image : images)
        all.push_back(&image);
    disambiguateAll(all);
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

// The volumes documents: catalog pages and searches, written as text in a fixed layout.
#include <algorithm>
#include <utility>

#include "common/Text.h"
#include "library/Catalog.h"
#include "library/CatalogIndex.h"
#include "library/FolderWalk.h"
#include "library/HubConfig.h"

namespace vusk {
namespace {

// Adding entriesPerPage - 1 before dividing rounds up: 16 items give 31 / 16 = 1 page, 17 give 32
// / 16 = 2. No items still make one page, so page 1 of an empty list is a page without entries.
std::int64_t pageCount(std::size_t items) {
    auto count = static_cast<std::int64_t>(items);
    return std::max<std::int64_t>(1,
                                  (count + Catalog::entriesPerPage - 1) / Catalog::entriesPerPage);
}

// The images of one 1-based page. Page numbers arrive from the network as any 64-bit value,
// so the last page is tested before anything is multiplied.
template <typename Item, typename Get>
std::vector<DiskImage> pageOf(const std::vector<Item>& all, std::int64_t page, Get get) {
    // Raised to 1 before the subtraction, so even the lowest 64-bit value can't overflow.
    std::int64_t index = std::max<std::int64_t>(page, 1) - 1;
    if (index >= pageCount(all.size())) {
        return {};
    }
    auto count = static_cast<std::int64_t>(all.size());
    // With 20 items, page 2 has index 1: start is 16 and end is min(20, 32) = 20, so four entries
    // come out.
    std::int64_t start = index * Catalog::entriesPerPage;
    std::int64_t end = std::min(count, start + Catalog::entriesPerPage);
    std::vector<DiskImage> out;
    for (std::int64_t i = start; i < end; ++i) {
        // Only the items of the requested page go through get, so a search copies and renames at
        // most entriesPerPage images however many it found.
        out.push_back(get(all[static_cast<std::size_t>(i)]));
    }
    return out;
}

// Compares bytes, so both texts must already be lower-cased.
bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

} // namespace

std::int64_t Catalog::pages() const {
    return pageCount(images.size());
}

std::string Catalog::pageJSON(std::int64_t page, std::string_view baseURL, const Covers& covers,
                              std::int64_t local) const {
    std::string head =
        "\"pages\": " + std::to_string(pages()) + ", \"total\": " + std::to_string(images.size());
    if (local > 0) {
        head += ", \"vusklocal\": " + std::to_string(local);
    }
    // The lambda names its reference return type because a deduced one would copy each image once
    // more.
    return body(pageOf(images, page, [](const DiskImage& d) -> const DiskImage& { return d; }),
                baseURL, writable, head, covers);
}

std::string Catalog::searchJSON(std::string_view query, std::int64_t page, std::string_view baseURL,
                                const Covers& covers, const std::optional<std::string>& cat,
                                bool prefixSub) const {
    // Declared ahead of ix so that an index handed back through it lives as long as the search
    // uses it.
    std::unique_ptr<Index> made;
    const Index& ix = index(made);
    const std::string needle = Text::lower(query);
    // Membership is decided once per folder; with prefixSub an image of a subfolder of the
    // category goes by "Sub: name", whose lower-cased form is the two lower-cased parts (the
    // space after the colon ends any word, so no letter's case depends on the other part).
    std::vector<char> inCat;
    if (cat) {
        inCat.reserve(ix.folders.size());
        for (const auto& folder : ix.folders)
            inCat.push_back(HubConfig::under(folder, *cat) ? 1 : 0);
    }
    // An image directly in the category folder keeps its plain name. The answer only means
    // something for images inside the category, which is why the loop below tests inCat before
    // matches.
    const auto renamed = [&](std::size_t i) {
        return cat && prefixSub && ix.folders[ix.folderOf[i]] != *cat;
    };
    // The names and file names are searched in one pass each, the folders once each.
    std::vector<char> nameHit, fileHit, folderHit;
    // mark needs a non-empty needle. Without one the hit lists stay empty, and matches returns
    // before it would index them.
    if (!needle.empty()) {
        nameHit.assign(images.size(), 0);
        fileHit.assign(images.size(), 0);
        ix.foldedNames.mark(needle, nameHit);
        ix.foldedFiles.mark(needle, fileHit);
        folderHit.reserve(ix.folders.size());
        for (const auto& folder : ix.foldedFolders)
            folderHit.push_back(contains(folder, needle) ? 1 : 0);
    }
    std::string shown;
    const auto matches = [&](std::size_t i) {
        if (needle.empty() || fileHit[i] || folderHit[ix.folderOf[i]])
            return true;
        if (!renamed(i))
            return nameHit[i] != 0;
        // The joined name is searched because a query may span the colon: for "Chess" in
        // "Disks/Games" under category "Disks", "s: ch" is found in "games: chess" but in neither
        // part alone.
        shown = ix.foldedLasts[ix.folderOf[i]];
        shown += ": ";
        shown += ix.foldedNames[i];
        return contains(shown, needle);
    };
    std::vector<std::uint32_t> found;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if ((!cat || inCat[ix.folderOf[i]]) && matches(i))
            found.push_back(static_cast<std::uint32_t>(i));
    }
    if (cat && prefixSub) {
        // Both ranks are places in one shared order, so plain and prefixed names compare directly.
        // The sort is stable, so equal names stay in catalog order.
        std::stable_sort(found.begin(), found.end(), [&](std::uint32_t a, std::uint32_t b) {
            return (renamed(a) ? ix.prefixedRank[a] : ix.nameRank[a]) <
                   (renamed(b) ? ix.prefixedRank[b] : ix.nameRank[b]);
        });
    }
    // Both numbers cover all matches, not just the page returned.
    std::string head = "\"pages\": " + std::to_string(pageCount(found.size())) +
                       ", \"count\": " + std::to_string(found.size());
    return body(pageOf(found, page,
                       [&](std::uint32_t i) {
                           // Renamed in a copy, since the catalog's own image must keep its
                           // display name.
                           DiskImage image = images[i];
                           if (renamed(i))
                               image.displayName =
                                   HubConfig::prefixed(image.displayName, image.folder, *cat);
                           return image;
                       }),
                baseURL, writable, head, covers);
}

std::string Catalog::body(const std::vector<DiskImage>& entries, std::string_view baseURL,
                          bool writable, std::string_view head, const Covers& covers) {
    std::string out;
    out.reserve(head.size() + 32 + entries.size() * 256); // an entry line is about 200 bytes
    out += "{ ";
    out += head;
    // An empty head gets no comma, which would otherwise open the object with one and break the
    // JSON.
    out += head.empty() ? "\"volumes\": [\n" : ", \"volumes\": [\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DiskImage& image = entries[i];
        out += "  { \"name\": ";
        out += jsonString(image.displayName);
        out += ", \"bytes\": ";
        out += std::to_string(image.bytes);
        out += ", \"blocks\": ";
        out += std::to_string(image.blocks);
        out += image.bootable ? ", \"boot\": true" : ", \"boot\": false";
        out += writable ? ", \"readonly\": false" : ", \"readonly\": true";
        out += ", \"source\": \"lan\"";
        // With no covers at all, no key is worked out for any entry.
        if (!covers.empty()) {
            if (auto cover = covers.find(coverKey(image.displayName)); cover != covers.end()) {
                out += ", \"cover\": ";
                out += jsonString(cover->second);
            }
        }
        out += ", \"url\": ";
        // Built from the folder and file name, so a search's renamed entry still points to its
        // real file.
        out += jsonString(std::string(baseURL) + FolderWalk::encodePath(image.relPath()));
        // JSON allows no comma after the last entry.
        out += i + 1 < entries.size() ? " },\n" : " }\n";
    }
    out += "] }\n";
    return out;
}

} // namespace vusk

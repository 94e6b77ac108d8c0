// The volumes documents: catalog pages and searches, written as text in a fixed layout.
#include <algorithm>
#include <utility>

#include "Catalog.h"
#include "FolderWalk.h"
#include "Text.h"

namespace vusk {
namespace {

// Rounds up, and reports one page even for no items. With ten entries to a page, 21 items give (21
// + 9) / 10 = 3 pages.
std::int64_t pageCount(std::size_t items) {
    auto count = static_cast<std::int64_t>(items);
    return std::max<std::int64_t>(1,
                                  (count + Catalog::entriesPerPage - 1) / Catalog::entriesPerPage);
}

// The images of one 1-based page. Page numbers arrive from the network as any 64-bit value,
// so the last page is tested before anything is multiplied.
template <typename Item, typename Get>
std::vector<DiskImage> pageOf(const std::vector<Item>& all, std::int64_t page, Get get) {
    // Zero and negative page numbers are read as page 1.
    std::int64_t index = std::max<std::int64_t>(page, 1) - 1;
    // Past this test index is below the page count, so the multiplication that follows stays near
    // the item count and cannot overflow. An empty list still passes for page 1, where start and
    // end are both 0 and nothing is copied.
    if (index >= pageCount(all.size())) {
        return {};
    }
    auto count = static_cast<std::int64_t>(all.size());
    std::int64_t start = index * Catalog::entriesPerPage;
    std::int64_t end = std::min(count, start + Catalog::entriesPerPage);
    std::vector<DiskImage> out;
    for (std::int64_t i = start; i < end; ++i) {
        out.push_back(get(all[static_cast<std::size_t>(i)]));
    }
    return out;
}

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
    // The key is left out altogether unless local is positive.
    if (local > 0) {
        head += ", \"vusklocal\": " + std::to_string(local);
    }
    return body(pageOf(images, page, [](const DiskImage& d) -> const DiskImage& { return d; }),
                baseURL, writable, head, covers);
}

std::string Catalog::searchJSON(std::string_view query, std::int64_t page, std::string_view baseURL,
                                const Covers& covers, const std::optional<std::string>& cat,
                                bool prefixSub) const {
    // The query and the three fields it is compared with are all lower-cased, which makes the
    // match ignore case.
    std::string needle = Text::lower(query);
    // Only the category's images are copied (they may be renamed); the whole catalog is
    // filtered in place and only the page's images are copied out.
    std::vector<DiskImage> inCat;
    if (cat) {
        inCat = inCategory(*cat, prefixSub);
    }
    // Both choices are existing vectors, so this binds a reference without copying. found holds
    // pointers into whichever was picked, so neither vector may change before the page has been
    // copied out.
    const std::vector<DiskImage>& candidates = cat ? inCat : images;
    std::vector<const DiskImage*> found;
    for (const auto& image : candidates) {
        // An empty query matches every candidate. With prefixSub the display name tested here
        // already carries its subfolder prefix, so the prefix can match too.
        if (needle.empty() || contains(Text::lower(image.displayName), needle) ||
            contains(Text::lower(image.fileName), needle) ||
            contains(Text::lower(image.folder), needle)) {
            found.push_back(&image);
        }
    }
    // Counts here cover the matches, not the whole catalog, and are written under "count" where
    // the catalog page has "total".
    std::string head = "\"pages\": " + std::to_string(pageCount(found.size())) +
                       ", \"count\": " + std::to_string(found.size());
    return body(pageOf(found, page, [](const DiskImage* d) -> const DiskImage& { return *d; }),
                baseURL, writable, head, covers);
}

// Expects head as bare key and value pairs, without braces or a trailing comma; the joining comma
// is added here, and only if head is not empty.
std::string Catalog::body(const std::vector<DiskImage>& entries, std::string_view baseURL,
                          bool writable, std::string_view head, const Covers& covers) {
    std::string out;
    out.reserve(head.size() + 32 + entries.size() * 256); // an entry line is about 200 bytes
    out += "{ ";
    out += head;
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
        // Skipping the lookup when there are no covers saves building a key for each entry. An
        // image without a match gets no "cover" key at all.
        if (!covers.empty()) {
            if (auto cover = covers.find(coverKey(image.displayName)); cover != covers.end()) {
                out += ", \"cover\": ";
                out += jsonString(cover->second);
            }
        }
        out += ", \"url\": ";
        // The base URL and the encoded path are joined as they are, with no slash put between
        // them.
        out += jsonString(std::string(baseURL) + FolderWalk::encodePath(image.relPath()));
        // JSON allows no comma after the last element, so the last entry ends without one.
        out += i + 1 < entries.size() ? " },\n" : " }\n";
    }
    out += "] }\n";
    return out;
}

} // namespace vusk

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/CardText.h"
#include "library/DiskImage.h"
#include "library/WalkedFile.h"

namespace vusk {

// The library's disk images as the card sees them, and the two text writers that every JSON
// document and URL for the card goes through. A plain value: a rescan makes a new one. The
// images are not changed after construction, which works out what the searches need from them.
struct Catalog {
    // Cover key of a picture name -> the picture's URL. Empty: no covers.
    using Covers = std::unordered_map<std::string, std::string>;

    std::vector<DiskImage> images; // sorted by display name, display names made unique
    bool writable = false;         // every entry's "readonly" says the opposite

    static constexpr std::int64_t entriesPerPage = 16;

    Catalog() = default;
    // The images disambiguated and sorted by display name (stable, localized, ignoring case).
    Catalog(std::vector<DiskImage> images, bool writable);

    // The walked files that are disk images, in a catalog.
    static Catalog scan(const std::vector<WalkedFile>& files, bool writable);
    // The same, the images taking over the URLs and folders of the files, which are left for
    // nothing but to be dropped.
    static Catalog scan(std::vector<WalkedFile>&& files, bool writable);
    static Catalog scan(const std::filesystem::path& folder, bool writable);

    // Duplicate display names (ignoring case) told apart by their folder's last component;
    // an image at the top of the library keeps its name.
    static std::vector<DiskImage> disambiguate(std::vector<DiskImage> images);

    // Volumes pages: at least 1.
    std::int64_t pages() const;

    // Page numbers are 1-based; below 1 reads as 1, past the last gives an empty list.
    // A mirror count above 0 is written into the head.
    std::string pageJSON(std::int64_t page, std::string_view baseURL, const Covers& covers,
                         std::int64_t local) const;

    // The images whose folder is under the category path, in catalog order; with prefixSub,
    // named after their subfolder and sorted again.
    std::vector<DiskImage> inCategory(std::string_view cat, bool prefixSub) const;

    // Images whose display name, file name or folder contains the query, ignoring case.
    std::string searchJSON(std::string_view query, std::int64_t page, std::string_view baseURL,
                           const Covers& covers, const std::optional<std::string>& cat,
                           bool prefixSub) const;

    // A volumes document for entries; head holds the head's members ("pages": 1, ...).
    static std::string body(const std::vector<DiskImage>& entries, std::string_view baseURL,
                            bool writable, std::string_view head, const Covers& covers);

    // The key by which a disk image finds its cover picture: the name lower-cased, cut before
    // " dk" and then before " (", and trimmed.
    static std::string coverKey(std::string_view displayName);

    // The JSON string writer and the whole-text URL encoding of every document for the card;
    // their rules live in CardText, below every part that writes such documents.
    static std::string jsonString(std::string_view text) { return CardText::jsonString(text); }
    static std::string urlEncode(std::string_view text) { return CardText::urlEncode(text); }

    bool operator==(const Catalog& other) const {
        return images == other.images && writable == other.writable;
    }

private:
    // The images a scan probed in the order it visited them, walkIndex giving each one's place
    // in the walk: made as Catalog(images in the walk's order, writable) makes it, without an
    // array of them in that order.
    static Catalog fromVisited(std::vector<DiskImage>&& visited,
                               const std::vector<std::uint32_t>& walkIndex, bool writable);
    // The images disambiguated, sorted by name in place (equal names in walkOrder, which lists
    // every place of given once) and taken as images, and indexed.
    void sortIn(std::vector<DiskImage>&& given, const std::vector<std::uint32_t>& walkOrder);

    // The images' names case-mapped and their orders worked out once, so that a search of a
    // large library maps and collates nothing; shared by the copies of one catalog.
    struct Index;
    std::shared_ptr<const Index> index_;
    const Index& index(std::unique_ptr<Index>& made) const;
};

} // namespace vusk

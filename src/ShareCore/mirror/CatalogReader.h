#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mirror/CopyMap.h"
#include "mirror/LocalTitle.h"

namespace vusk {

// Reads a catalog document in one pass straight into its titles and its copy map, without a
// document tree: a catalog near its size bound holds millions of values, and a tree of them
// costs many times the catalog's bytes. What it gives is what the document's values give: of
// a key given twice the last value counts, at every level.
class CatalogReader {
public:
    struct Read {
        // Every title object of "volumes" that has a name and an address, in order; none at
        // all when "volumes" is no array or holds anything but objects.
        std::vector<LocalTitle> titles;
        // The string values of the object "mirror", by key.
        CopyMap mirror;
        // The names, cut short, of the titles left out for a text longer than maxText, in
        // order.
        std::vector<std::string> tooLong;
        // Every title is the same as the one at its place in previous, and previous holds no
        // more: titles is left empty, as the catalog is previous read again unchanged.
        bool same = false;
    };

    // The longest text a title may hold (a key, a string, a number as written). No catalog
    // needs one near it; a title with a longer one is left out, so that one text of megabytes
    // is never copied into the title's own block.
    static constexpr std::size_t maxText = 64 * 1024;
    // The longest name kept for a title left out, in bytes.
    static constexpr std::size_t shownName = 80;

    // Text that is no JSON, or whose value is no object, gives nothing. Titles the same as one
    // of previous (a catalog read before), in about the same order, share its texts; the same
    // titles as previous, all in its order, are not kept at all (Read::same).
    static Read read(std::string_view json, const std::vector<LocalTitle>* previous = nullptr);
};

} // namespace vusk

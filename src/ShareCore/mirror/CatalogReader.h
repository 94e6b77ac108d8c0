#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
        std::unordered_map<std::string, std::string> mirror;
    };

    // Text that is no JSON, or whose value is no object, gives nothing.
    static Read read(std::string_view json);
};

} // namespace vusk

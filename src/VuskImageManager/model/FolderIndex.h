#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/HubConfig.h"

namespace vusk {

// What the folder tree and the categories ask of every folder on every redraw, worked out in one
// pass over the library's folders and items: which folders have sub-folders, how many items of
// each kind lie in each folder and below it, and the categories a library has before the person
// chooses any. Built once per library scan (on the scan worker), so that a tree or a categories
// list of thousands of rows answers in constant time per row instead of a pass over every folder
// or item, and no redraw sorts the top-level folders again.
struct FolderIndex {
    enum Kind : std::size_t { disks, audio, pictures };
    static constexpr std::size_t kinds = 3;

    // Items per kind; all() is their sum.
    struct Counts {
        std::array<std::int64_t, kinds> of{};
        std::int64_t all() const { return of[disks] + of[audio] + of[pictures]; }
    };

    std::unordered_set<std::string> parents; // folders that have children
    // Items in the folder and below it; "" holds the top-level items only.
    std::unordered_map<std::string, Counts> subtree;
    Counts library; // every item of the library
    // One category per top-level folder, in the localized order.
    HubConfig defaultHub;

    // folders: relative paths with "/" between components, every ancestor listed; items: per
    // kind, the folder of each item, "" for the top level.
    static FolderIndex build(const std::vector<std::string>& folders,
                             const std::array<std::vector<const std::string*>, kinds>& items);

    bool hasChildren(const std::string& folder) const { return parents.count(folder) != 0; }
    // Items of every kind in the folder and below it.
    std::int64_t count(const std::string& folder) const { return counts(folder).all(); }
    // Items of one kind in the folder and below it.
    std::int64_t count(const std::string& folder, Kind kind) const {
        return counts(folder).of[kind];
    }
    const Counts& counts(const std::string& folder) const;
};

} // namespace vusk

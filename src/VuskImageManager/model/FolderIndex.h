#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vusk {

// What the folder tree asks of every folder on every redraw, worked out in one pass over the
// library's folders and items: which folders have sub-folders and how many items lie in each
// folder and below it. Built once per library scan, so that a tree of thousands of folders
// answers in constant time per row instead of a pass over every folder or item.
struct FolderIndex {
    std::unordered_set<std::string> parents;               // folders that have children
    std::unordered_map<std::string, std::int64_t> subtree; // items in the folder and below

    // folders: relative paths with "/" between components; itemFolders: one entry per item,
    // "" for the top level.
    static FolderIndex build(const std::vector<std::string>& folders,
                             const std::vector<const std::string*>& itemFolders);

    bool hasChildren(const std::string& folder) const { return parents.count(folder) != 0; }
    std::int64_t count(const std::string& folder) const;
};

} // namespace vusk

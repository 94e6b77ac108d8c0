#include "model/FolderIndex.h"

namespace vusk {

FolderIndex FolderIndex::build(const std::vector<std::string>& folders,
                               const std::vector<const std::string*>& itemFolders) {
    FolderIndex index;
    // Every ancestor of a folder has children, listed or not.
    for (const auto& folder : folders)
        for (auto slash = folder.rfind('/'); slash != std::string::npos && slash > 0;
             slash = folder.rfind('/', slash - 1))
            if (!index.parents.insert(folder.substr(0, slash)).second)
                break; // its ancestors are in already

    // Items counted per folder first: a library holds far more items than folders.
    std::unordered_map<std::string, std::int64_t> direct;
    for (const std::string* folder : itemFolders)
        ++direct[*folder];
    for (const auto& [folder, n] : direct) {
        // An item at the top level lies in no folder's subtree but the empty path's own.
        index.subtree[folder] += n;
        if (folder.empty())
            continue;
        for (auto slash = folder.rfind('/'); slash != std::string::npos && slash > 0;
             slash = folder.rfind('/', slash - 1))
            index.subtree[folder.substr(0, slash)] += n;
    }
    return index;
}

std::int64_t FolderIndex::count(const std::string& folder) const {
    const auto found = subtree.find(folder);
    return found == subtree.end() ? 0 : found->second;
}

} // namespace vusk

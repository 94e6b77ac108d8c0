#include "model/FolderIndex.h"

namespace vusk {

FolderIndex FolderIndex::build(const std::vector<std::string>& folders,
                               const std::array<std::vector<const std::string*>, kinds>& items) {
    FolderIndex index;
    // Every ancestor of a folder has children, listed or not.
    for (const auto& folder : folders)
        for (auto slash = folder.rfind('/'); slash != std::string::npos && slash > 0;
             slash = folder.rfind('/', slash - 1))
            if (!index.parents.insert(folder.substr(0, slash)).second)
                break; // its ancestors are in already

    // Items counted per folder first: a library holds far more items than folders.
    std::unordered_map<std::string, Counts> direct;
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        for (const std::string* folder : items[kind])
            ++direct[*folder].of[kind];
        index.library.of[kind] = static_cast<std::int64_t>(items[kind].size());
    }
    const auto add = [](Counts& to, const Counts& n) {
        for (std::size_t kind = 0; kind < kinds; ++kind)
            to.of[kind] += n.of[kind];
    };
    for (const auto& [folder, n] : direct) {
        // An item at the top level lies in no folder's subtree but the empty path's own.
        add(index.subtree[folder], n);
        if (folder.empty())
            continue;
        for (auto slash = folder.rfind('/'); slash != std::string::npos && slash > 0;
             slash = folder.rfind('/', slash - 1))
            add(index.subtree[folder.substr(0, slash)], n);
    }
    index.defaultHub = HubConfig::defaults(folders);
    return index;
}

const FolderIndex::Counts& FolderIndex::counts(const std::string& folder) const {
    static const Counts none;
    const auto found = subtree.find(folder);
    return found == subtree.end() ? none : found->second;
}

} // namespace vusk

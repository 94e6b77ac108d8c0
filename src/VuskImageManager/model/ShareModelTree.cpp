#include "model/ShareModel.h"

#include "common/Text.h"

#include <string_view>
#include <unordered_set>

namespace vusk {

namespace {

// The folder itself or a folder below it; "A" holds "A/B" but not "AB".
bool inSubtree(const std::string& folder, const std::string& of) {
    return folder == of || (folder.size() > of.size() && folder.compare(0, of.size(), of) == 0 &&
                            folder[of.size()] == '/');
}

} // namespace

std::optional<std::filesystem::path> ShareModel::folderURL() const {
    if (folderPath_.empty())
        return std::nullopt;
    return std::filesystem::path(folderPath_);
}

std::int64_t ShareModel::libraryCount() const {
    return static_cast<std::int64_t>(images_.size() + tracks_.size() + pictures_.size());
}

std::int64_t ShareModel::count(const std::string& folder) const {
    return folderIndex().count(folder);
}

bool ShareModel::hasChildren(const std::string& folder) const {
    return folderIndex().hasChildren(folder);
}

const FolderIndex& ShareModel::folderIndex() const {
    // A scan brings its index along, made on the scan worker; lists put in place otherwise are
    // indexed here, once.
    if (!folderIndex_)
        folderIndex_ = std::make_shared<const FolderIndex>(
            indexFolders(folders_, images_, tracks_, pictures_));
    return *folderIndex_;
}

FolderIndex ShareModel::indexFolders(const std::vector<std::string>& folders,
                                     const std::vector<DiskImage>& images,
                                     const std::vector<AudioTrack>& tracks,
                                     const std::vector<StillPic>& pictures) {
    std::array<std::vector<const std::string*>, FolderIndex::kinds> items;
    const auto take = [&](FolderIndex::Kind kind, const auto& list) {
        items[kind].reserve(list.size());
        for (const auto& item : list)
            items[kind].push_back(&item.folder);
    };
    take(FolderIndex::disks, images);
    take(FolderIndex::audio, tracks);
    take(FolderIndex::pictures, pictures);
    return FolderIndex::build(folders, items);
}

namespace {

// No ancestor of the folder (the path cut before one of its "/") is collapsed. The ancestors
// are looked up as views into the path, so that a tree of thousands of folders costs no copies.
template <typename Collapsed>
bool noAncestorIn(const Collapsed& collapsed, std::string_view folder) {
    for (auto slash = folder.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = folder.rfind('/', slash - 1)) {
        if (collapsed.count(folder.substr(0, slash)))
            return false;
    }
    return true;
}

} // namespace

bool ShareModel::isVisible(const std::string& folder) const {
    auto parts = Text::split(folder, '/', true);
    if (!parts.empty())
        parts.pop_back();
    while (!parts.empty()) {
        if (collapsed_.count(Text::join(parts, "/")))
            return false;
        parts.pop_back();
    }
    return true;
}

std::vector<std::string> ShareModel::visibleFolders() const {
    if (collapsed_.empty())
        return folders_;
    const std::unordered_set<std::string_view> collapsed(collapsed_.begin(), collapsed_.end());
    std::vector<std::string> visible;
    for (const auto& folder : folders_)
        if (noAncestorIn(collapsed, folder))
            visible.push_back(folder);
    return visible;
}

void ShareModel::toggleCollapsed(const std::string& folder) {
    if (!collapsed_.erase(folder))
        collapsed_.insert(folder);
    publish(Aspect::tree);
}

void ShareModel::setCollapsed(bool collapse, const std::optional<std::string>& below) {
    auto next = collapsed_;
    for (const auto& folder : folders_) {
        if (below && !inSubtree(folder, *below))
            continue;
        if (!hasChildren(folder))
            continue;
        if (collapse)
            next.insert(folder);
        else
            next.erase(folder);
    }
    collapsed_ = std::move(next);
    publish(Aspect::tree);
}

bool ShareModel::allCollapsed() const {
    bool any = false;
    for (const auto& folder : folders_) {
        if (!hasChildren(folder))
            continue;
        any = true;
        if (!collapsed_.count(folder))
            return false;
    }
    return any;
}

} // namespace vusk

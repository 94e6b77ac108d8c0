/*
 * Answers questions about the library's folder tree without holding any of it: item counts and
 * children come from library_, collapsing and visibility from tree_.
 */
#include "model/ShareModel.h"

namespace vusk {

std::optional<std::filesystem::path> ShareModel::folderURL() const {
    // An empty path means there is no library folder. Callers must test for nullopt:
    // startSharing() returns on it before it stops or starts anything.
    if (folderPath_.empty())
        return std::nullopt;
    return std::filesystem::path(folderPath_);
}

std::int64_t ShareModel::libraryCount() const {
    return library_.libraryCount();
}

std::int64_t ShareModel::count(const std::string& folder) const {
    return library_.count(folder);
}

bool ShareModel::hasChildren(const std::string& folder) const {
    return library_.hasChildren(folder);
}

bool ShareModel::isVisible(const std::string& folder) const {
    return tree_.isVisible(folder);
}

std::vector<std::string> ShareModel::visibleFolders() const {
    return tree_.visibleFolders();
}

void ShareModel::toggleCollapsed(const std::string& folder) {
    tree_.toggleCollapsed(folder);
}

void ShareModel::setCollapsed(bool collapse, const std::optional<std::string>& below) {
    tree_.setCollapsed(collapse, below);
}

bool ShareModel::allCollapsed() const {
    return tree_.allCollapsed();
}

} // namespace vusk

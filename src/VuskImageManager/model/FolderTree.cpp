/*
 * Keeps which folders of the library's tree are folded and which categories were chosen, on top of
 * the folders and the index that LibraryState holds. A fold hides what lies below a folder, not
 * the folder itself, so visibility is decided by looking up a path's ancestors. Category edits
 * copy hub(), the choice in force, change the copy and hand it to setHubOverride(); the first edit
 * thus turns the library's defaults into a choice of its own.
 */
#include "model/FolderTree.h"

#include "common/Text.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "model/LibraryState.h"

namespace vusk {

namespace {

// The folder itself or a folder below it; "A" holds "A/B" but not "AB".
bool inSubtree(const std::string& folder, const std::string& of) {
    return folder == of || (folder.size() > of.size() && folder.compare(0, of.size(), of) == 0 &&
                            folder[of.size()] == '/');
}

// No ancestor of the folder (the path cut before one of its "/") is collapsed. The ancestors
// are looked up as views into the path, so that a tree of thousands of folders costs no copies.
template <typename Collapsed>
bool noAncestorIn(const Collapsed& collapsed, std::string_view folder) {
    // For "A/B/C" this looks up "A/B", then "A", and not the folder itself. The test for slash > 0
    // also keeps slash - 1 from wrapping around, which would start the search at the end again.
    for (auto slash = folder.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = folder.rfind('/', slash - 1)) {
        if (collapsed.count(folder.substr(0, slash)))
            return false;
    }
    return true;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

FolderTree::FolderTree(const LibraryState& library, QObject* parent)
    : QObject(parent), library_(library) {}

// --- Folds ---

bool FolderTree::isVisible(const std::string& folder) const {
    auto parts = Text::split(folder, '/', true);
    // The last component is dropped first because a folder's own fold does not hide it: "A/B"
    // depends on "A" alone.
    if (!parts.empty())
        parts.pop_back();
    while (!parts.empty()) {
        if (collapsed_.count(Text::join(parts, "/")))
            return false;
        parts.pop_back();
    }
    return true;
}

std::vector<std::string> FolderTree::visibleFolders() const {
    const auto& folders = library_.folders();
    if (collapsed_.empty())
        return folders;
    // The views point into collapsed_, which must stay unchanged while this set is in use.
    const std::unordered_set<std::string_view> collapsed(collapsed_.begin(), collapsed_.end());
    std::vector<std::string> visible;
    for (const auto& folder : folders)
        if (noAncestorIn(collapsed, folder))
            visible.push_back(folder);
    return visible;
}

void FolderTree::toggleCollapsed(const std::string& folder) {
    // erase() returns how many it removed; 0 means that the folder was open, so it is folded now.
    if (!collapsed_.erase(folder))
        collapsed_.insert(folder);
    Q_EMIT foldsChanged();
}

void FolderTree::setCollapsed(bool collapse, const std::optional<std::string>& below) {
    // Worked out on a copy, so that a call that changes nothing is noticed below and sends no
    // signal.
    auto next = collapsed_;
    for (const auto& folder : library_.folders()) {
        if (below && !inSubtree(folder, *below))
            continue;
        // Folders without sub-folders get no fold here; allCollapsed() leaves them out in the same
        // way.
        if (!library_.hasChildren(folder))
            continue;
        if (collapse)
            next.insert(folder);
        else
            next.erase(folder);
    }
    if (next == collapsed_)
        return;
    collapsed_ = std::move(next);
    Q_EMIT foldsChanged();
}

bool FolderTree::allCollapsed() const {
    bool any = false;
    for (const auto& folder : library_.folders()) {
        if (!library_.hasChildren(folder))
            continue;
        any = true;
        if (!collapsed_.count(folder))
            return false;
    }
    // False when no folder has sub-folders, as there is nothing to collapse.
    return any;
}

void FolderTree::forgetVanishedFolds() {
    if (collapsed_.empty())
        return;
    const std::unordered_set<std::string_view> folders(library_.folders().begin(),
                                                       library_.folders().end());
    // Folds are held by path: one left behind would fold a new folder that later appears under the
    // same path.
    const auto gone = std::erase_if(
        collapsed_, [&](const std::string& folder) { return !folders.count(folder); });
    if (gone)
        Q_EMIT foldsChanged();
}

// --- The category choice ---

bool FolderTree::setHubOverride(std::optional<HubConfig> hub) {
    // No choice and a choice equal to the defaults are different values here, so going from one to
    // the other is announced as a change.
    if (hub == hubOverride_)
        return false;
    hubOverride_ = std::move(hub);
    Q_EMIT choiceChanged();
    return true;
}

void FolderTree::setShowCategories(bool show) {
    if (show == showCategories_)
        return;
    showCategories_ = show;
    Q_EMIT showCategoriesChanged();
}

const HubConfig& FolderTree::hub() const {
    // The reference points into the override or the library's index and ends when that is
    // replaced; the editing methods therefore work on a copy.
    return hubOverride_ ? *hubOverride_ : library_.folderIndex().defaultHub;
}

bool FolderTree::editHub(const std::function<void(HubConfig&)>& change) {
    HubConfig edited = hub();
    change(edited);
    // Stored whatever the change did: a change that leaves the defaults as they were still makes
    // them an explicit choice.
    setHubOverride(std::move(edited));
    return true;
}

bool FolderTree::setPrefixSubfolder(bool on) {
    return editHub([on](HubConfig& config) { config.prefixSubfolder = on; });
}

bool FolderTree::setCategoryLabel(const std::string& path, const std::string& text) {
    HubConfig config = hub();
    const auto cat = std::find_if(config.cats.begin(), config.cats.end(),
                                  [&](const HubCategory& c) { return c.path == path; });
    if (cat == config.cats.end())
        return false;
    std::string trimmed = Text::trimWhitespace(text);
    std::optional<std::string> label;
    // A blank text or the folder's own name means no label: for "Games/Arcade", "Arcade" gives
    // none, while "Coin-op" is kept.
    if (!trimmed.empty() && trimmed != lastComponent(path))
        label = std::move(trimmed);
    // A field that loses the focus commits what it shows: when that is the label in force,
    // the defaults stay the defaults and nothing is stored.
    if (label == cat->label)
        return false;
    // The iterator points into config, so the label has to be set before config is moved away.
    cat->label = std::move(label);
    setHubOverride(std::move(config));
    return true;
}

bool FolderTree::moveCategories(const std::set<std::size_t>& from, std::size_t to) {
    // The target index counts positions before the move. With A, B, C, D, from {0} and to 3, B and
    // C go to before, A to moved and D to after, which gives B, C, A, D. A target at or past the
    // end puts the moved ones last, and they keep their order among themselves.
    return editHub([&](HubConfig& config) {
        std::vector<HubCategory> before;
        std::vector<HubCategory> moved;
        std::vector<HubCategory> after;
        for (std::size_t i = 0; i < config.cats.size(); ++i) {
            if (from.count(i))
                moved.push_back(std::move(config.cats[i]));
            else if (i < to)
                before.push_back(std::move(config.cats[i]));
            else
                after.push_back(std::move(config.cats[i]));
        }
        // The entries left here were moved from, so they are dropped before the three runs are put
        // back.
        config.cats.clear();
        for (auto* run : {&before, &moved, &after})
            std::move(run->begin(), run->end(), std::back_inserter(config.cats));
    });
}

bool FolderTree::toggleCategory(const std::string& path) {
    return editHub([&](HubConfig& config) {
        const auto cat = std::find_if(config.cats.begin(), config.cats.end(),
                                      [&](const HubCategory& c) { return c.path == path; });
        // Taking a category out drops its label and place too: toggled again, it comes back at the
        // end without a label.
        if (cat != config.cats.end())
            config.cats.erase(cat);
        else
            config.cats.push_back(HubCategory{path, std::nullopt});
    });
}

std::int64_t FolderTree::hubCount(const std::string& path,
                                  std::optional<FolderIndex::Kind> kind) const {
    const FolderIndex& index = library_.folderIndex();
    // Both counts include the items in folders below; a path that the index does not hold counts
    // 0.
    return kind ? index.count(path, *kind) : index.count(path);
}

std::vector<std::string> FolderTree::hubCandidates() const {
    const HubConfig& config = hub();
    // Views into the paths of the hub in force, which is not changed while they are used. The
    // candidates come out in the library's folder order.
    std::unordered_set<std::string_view> taken;
    for (const auto& cat : config.cats)
        taken.insert(cat.path);
    std::vector<std::string> candidates;
    for (const auto& folder : library_.folders())
        if (!taken.count(folder))
            candidates.push_back(folder);
    return candidates;
}

} // namespace vusk

#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/HubConfig.h"

#include "model/FolderIndex.h"

namespace vusk {

class LibraryState;

// The library's folders as the sidebar's tree and the categories show them: which folders are
// folded, and the category choice (the person's own list, else one category per top-level
// folder) with its edits. Reads the library it is given. Main thread only.
class FolderTree : public QObject {
    Q_OBJECT

public:
    explicit FolderTree(const LibraryState& library, QObject* parent = nullptr);

    // --- Folds ---

    const std::set<std::string>& collapsed() const { return collapsed_; }
    // No ancestor of the folder is collapsed.
    bool isVisible(const std::string& folder) const;
    // The library's folders, in their order, that no collapsed ancestor hides.
    std::vector<std::string> visibleFolders() const;
    void toggleCollapsed(const std::string& folder);
    // Collapses or expands every folder that has children, all of them or those of the given
    // folder's subtree, in one step.
    void setCollapsed(bool collapse, const std::optional<std::string>& below = std::nullopt);
    // Some folder has children, and every such folder is collapsed.
    bool allCollapsed() const;
    // Unfolds the folders the library no longer lists. A scan's result does this; lists
    // emptied for want of a library folder leave the folds as they were.
    void forgetVanishedFolds();

    // --- The category choice ---

    const std::optional<HubConfig>& hubOverride() const { return hubOverride_; }
    // False when the choice is the one in force already.
    bool setHubOverride(std::optional<HubConfig> hub);
    bool showCategories() const { return showCategories_; }
    void setShowCategories(bool show);
    // The categories in force: the person's, else the library's defaults (made with its folder
    // index, once per scan). Valid until the choice or the library's lists next change.
    const HubConfig& hub() const;
    // Each edit starts from hub(), so the first one turns the defaults into the person's own
    // list. An edit assigns the choice, also when the result equals the choice in force (true;
    // choiceChanged() only for a change); false when there was nothing to edit.
    bool setPrefixSubfolder(bool on);
    // The text trimmed; no label when that is empty or the folder's own name. No edit for a
    // path that is no category, nor when the label is the one in force.
    bool setCategoryLabel(const std::string& path, const std::string& text);
    // The categories at the positions, in their order, go before the one that stood at `to`
    // (at the end for the number of categories).
    bool moveCategories(const std::set<std::size_t>& from, std::size_t to);
    // Takes the folder's category off, or adds one without a label at the end.
    bool toggleCategory(const std::string& path);
    // Items of one kind in the folder and below it; of every kind without one.
    std::int64_t hubCount(const std::string& path, std::optional<FolderIndex::Kind> kind) const;
    // The library's folders, in their order and at any depth, that are no category yet.
    std::vector<std::string> hubCandidates() const;

Q_SIGNALS:
    // collapsed() changed.
    void foldsChanged();
    // hubOverride() changed: by the setter or by an edit.
    void choiceChanged();
    // showCategories() changed.
    void showCategoriesChanged();

private:
    bool editHub(const std::function<void(HubConfig&)>& change);

    const LibraryState& library_;
    std::set<std::string> collapsed_;
    std::optional<HubConfig> hubOverride_;
    bool showCategories_ = false;
};

} // namespace vusk

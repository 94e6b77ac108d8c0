#include "model/ShareModel.h"

#include <utility>

namespace vusk {

void ShareModel::selectKind(TableState::KindFilter kind) {
    publishOnce([&] {
        mirror_->setSel(std::nullopt);
        // A new kind lays the columns out for its rows in the same step; the kind shown already
        // is laid out again all the same.
        if (kind == table_.kindFilter())
            table_.autoLayout();
        else
            table_.setKindFilter(kind);
    });
}

void ShareModel::selectFolder(std::optional<std::string> folder) {
    publishOnce([&] {
        mirror_->setSel(std::nullopt);
        table_.setSelectedFolder(std::move(folder));
        table_.autoLayout();
    });
}

void ShareModel::selectLocal(MirrorState::Sel sel) {
    publishOnce([&] {
        mirror_->setSel(std::move(sel));
        mirror_->setPicked(std::nullopt);
    });
}

void ShareModel::toggleCollapsed(const std::string& folder) {
    tree_.toggleCollapsed(folder);
}

void ShareModel::setCollapsed(bool collapse, const std::optional<std::string>& below) {
    tree_.setCollapsed(collapse, below);
}

void ShareModel::setShowCategories(bool show) {
    tree_.setShowCategories(show);
}

} // namespace vusk

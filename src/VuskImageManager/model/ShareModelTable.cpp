/*
 * Forwards sort, column and preview requests to the state objects that hold them, table_ and
 * conversionState_, keeping nothing here.
 */
#include "model/ShareModel.h"

#include <utility>

namespace vusk {

// Asking for the key already in use flips the direction; another key starts ascending.
void ShareModel::setSort(TableState::SortKey key) {
    table_.setSort(key);
}

void ShareModel::setColumnWidth(TableColumn column, double width) {
    table_.setColumnWidth(column, width);
}

void ShareModel::fitColumn(TableColumn column) {
    table_.fitColumn(column);
}

void ShareModel::fitAllColumns() {
    table_.fitAllColumns();
}

void ShareModel::noteTableWidth(double width) {
    table_.noteTableWidth(width);
}

void ShareModel::autoLayoutColumns() {
    table_.autoLayout();
}

void ShareModel::setPreviewPic(std::optional<StillPic> pic) {
    conversionState_.setPreviewPic(std::move(pic));
}

} // namespace vusk

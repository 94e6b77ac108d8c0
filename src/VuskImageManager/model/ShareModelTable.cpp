#include "model/ShareModel.h"

#include <utility>

namespace vusk {

void ShareModel::setSort(SortKey key) {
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

void ShareModel::showLibrary(std::vector<DiskImage> images, std::vector<AudioTrack> tracks,
                             std::vector<std::string> pendingAudio, std::vector<StillPic> pictures,
                             std::vector<std::string> pendingPics,
                             std::vector<std::string> folders) {
    // One change: the lists and the table's rows over them.
    publishOnce([&] {
        library_.show(std::move(images), std::move(tracks), std::move(pendingAudio),
                      std::move(pictures), std::move(pendingPics), std::move(folders));
    });
    table_.autoLayout();
}

} // namespace vusk

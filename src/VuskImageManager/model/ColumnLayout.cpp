#include "model/ColumnLayout.h"

namespace vusk {

double ColumnLayout::width(TableColumn column) const {
    if (auto found = widths.find(column); found != widths.end())
        return found->second;
    const auto& base = stock().widths;
    if (auto found = base.find(column); found != base.end())
        return found->second;
    return 60;
}

const ColumnLayout& ColumnLayout::stock() {
    static const ColumnLayout layout{{{TableColumn::type, 44},
                                      {TableColumn::name, 160},
                                      {TableColumn::folder, 120},
                                      {TableColumn::volume, 150},
                                      {TableColumn::created, 72},
                                      {TableColumn::modified, 80},
                                      {TableColumn::size, 84},
                                      {TableColumn::blocks, 76},
                                      {TableColumn::boot, 30}}};
    return layout;
}

} // namespace vusk

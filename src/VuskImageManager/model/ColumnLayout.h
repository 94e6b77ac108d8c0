#pragma once

#include <map>

namespace vusk {

// The library table's nine columns, in their order on screen.
enum class TableColumn { type, name, folder, volume, created, modified, size, blocks, boot };

// The widths of the library table's columns, in points.
struct ColumnLayout {
    std::map<TableColumn, double> widths;

    // The stored width, else the stock one, else 60.
    double width(TableColumn column) const;

    static const ColumnLayout& stock();

    bool operator==(const ColumnLayout&) const = default;
};

} // namespace vusk

/*
 * Gives the library table's columns their raw texts, header titles and widths. rawValue() holds
 * the raw texts, and tableColumnFromRawValue() searches through it, so the two directions agree.
 * ColumnLayout::width() asks the layout's own map first and stock() next.
 */
#include "model/ColumnLayout.h"

namespace vusk {

std::string rawValue(TableColumn column) {
    switch (column) {
    case TableColumn::type:
        return "type";
    case TableColumn::name:
        return "name";
    case TableColumn::folder:
        return "folder";
    case TableColumn::volume:
        return "volume";
    case TableColumn::created:
        return "created";
    case TableColumn::modified:
        return "modified";
    case TableColumn::size:
        return "size";
    case TableColumn::blocks:
        return "blocks";
    case TableColumn::boot:
        return "boot";
    }
    // Reached only by a value outside the enumeration. With no default in the switch, a compiler
    // can warn about a new column that lacks its case.
    return {};
}

std::optional<TableColumn> tableColumnFromRawValue(std::string_view raw) {
    // The comparison is exact, so "Type" finds nothing. A new column must also be in
    // allTableColumns to be found here.
    for (const TableColumn column : allTableColumns)
        if (rawValue(column) == raw)
            return column;
    return std::nullopt;
}

double minWidth(TableColumn column) {
    switch (column) {
    case TableColumn::type:
        return 30;
    case TableColumn::boot:
        return 24;
    default:
        return 28;
    }
}

const char* headerTitle(TableColumn column) {
    switch (column) {
    case TableColumn::type:
        return "Type";
    case TableColumn::name:
        return "Name";
    case TableColumn::folder:
        return "Folder";
    case TableColumn::volume:
        return "Volume/Length";
    case TableColumn::created:
        return "Created";
    case TableColumn::modified:
        return "Modified";
    case TableColumn::size:
        return "Size";
    case TableColumn::blocks:
        return "Blocks";
    case TableColumn::boot:
        return "B";
    }
    return "";
}

double ColumnLayout::width(TableColumn column) const {
    // A layout may hold just some of the columns: with only the name set to 200, the size still
    // gets its stock 84. The width is returned as held, even when it is below minWidth().
    if (auto found = widths.find(column); found != widths.end())
        return found->second;
    const auto& base = stock().widths;
    if (auto found = base.find(column); found != base.end())
        return found->second;
    // stock() lists all nine columns, so this serves a column added without a stock width.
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

#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vusk {

// The library table's nine columns, in their order on screen.
enum class TableColumn { type, name, folder, volume, created, modified, size, blocks, boot };

// Every column, in the order on screen.
inline constexpr std::array<TableColumn, 9> allTableColumns{
    TableColumn::type,   TableColumn::name,    TableColumn::folder,
    TableColumn::volume, TableColumn::created, TableColumn::modified,
    TableColumn::size,   TableColumn::blocks,  TableColumn::boot};

// "type", "name", ...: the column's raw text.
std::string rawValue(TableColumn column);
// The column of a raw text; none for any other text.
std::optional<TableColumn> tableColumnFromRawValue(std::string_view raw);
// The narrowest a column gets: 30 for the type, 24 for the boot chip, 28 for the others.
double minWidth(TableColumn column);
// The column's title in the header, as the IIGS look writes it ("Volume/Length", "B").
const char* headerTitle(TableColumn column);

// The widths of the library table's columns, in points.
struct ColumnLayout {
    std::map<TableColumn, double> widths;

    // The stored width, else the stock one, else 60.
    double width(TableColumn column) const;

    static const ColumnLayout& stock();

    bool operator==(const ColumnLayout&) const = default;
};

} // namespace vusk

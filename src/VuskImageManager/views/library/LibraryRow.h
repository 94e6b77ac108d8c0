#pragma once

#include "model/ShareModel.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace vusk {

struct Theme;

// One line of the library table, painted by hand: fixed-width cells in the order of the columns
// (the folder cell only while the library has folders), 10 points in from each side and 3 above
// and below, the stripe behind every second line.
namespace LibraryRow {

inline constexpr qreal padH = 10;
inline constexpr qreal padV = 3;

// One text cell as drawn.
struct Cell {
    TableColumn column;
    QRectF rect; // the whole column's width
    QString text;
    QFont font;
    QColor color;
    Qt::Alignment align;
    qreal trailingPad = 8;
    Qt::TextElideMode elide = Qt::ElideRight;
    QString toolTip;
};

// The height of every row in a look.
qreal height(const Theme& theme);

// The columns a row shows, in order.
std::vector<TableColumn> columns(bool showFolder);

// The left edge and width of each shown column, from the row's left edge.
std::vector<std::pair<TableColumn, QRectF>> columnRects(const ColumnLayout& cols, bool showFolder,
                                                        qreal left, qreal top, qreal rowHeight);

// The texts of a row's cells (the type and boot cells are drawn apart).
std::vector<Cell> cells(const TableState::Row& row, const Theme& theme, const ColumnLayout& cols,
                        bool showFolder, const QRectF& rowRect);

// Where the boot chip lies, when the row has one, and its letter.
std::optional<std::pair<QRectF, QString>> bootChip(const TableState::Row& row, const Theme& theme,
                                                   const ColumnLayout& cols, bool showFolder,
                                                   const QRectF& rowRect);
// Where the activity light's dot lies; none for the waiting rows.
std::optional<QRectF> lightRect(const TableState::Row& row, const Theme& theme,
                                const ColumnLayout& cols, const QRectF& rowRect);

// Paints one row into its rectangle (the table's full width). The index picks the stripe.
void paint(QPainter& p, const QRectF& rowRect, const TableState::Row& row, std::size_t index,
           const Theme& theme, const ColumnLayout& cols, bool showFolder,
           ShareState::Activity activity);

// The help text under a point of the row: the boot chip's, the light's, the folder cell's, else
// the row's own.
QString toolTipAt(const TableState::Row& row, QPointF at, const Theme& theme,
                  const ColumnLayout& cols, bool showFolder, const QRectF& rowRect,
                  ShareState::Activity activity);

// The row's own help text: an image's relPath, a track's source and PCM names, the picture's
// invitation to preview; none for the waiting rows.
QString rowToolTip(const TableState::Row& row);

// The type chip's letter: "I", "A" or "P".
QString typeLetter(const TableState::Row& row);

} // namespace LibraryRow

} // namespace vusk

#pragma once

#include "model/ShareModel.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace vusk {

struct Theme;

// The sidebar's last section, the local mirror of the online disk catalog: a header that names
// the mirror and shows a running job, and one row per side row of the model. A click on the
// header or a row opens the mirror's panel with that selection. Shown only while a library
// folder is chosen. The sidebar places it, at least 12 points below the folders.
class LocalSection : public QWidget {
    Q_OBJECT
public:
    // One row as drawn.
    struct Row {
        MirrorState::SideRow entry;
        QRectF rect;
        bool selected = false;
        QColor color;
        QFont labelFont;
    };

    LocalSection(ShareModel& model, QWidget* parent = nullptr);

    // The section's share of the sidebar's fitted width: its widest row in a look, 0 without a
    // library folder.
    static double fitWidth(const ShareModel& model, const Theme& theme);

    // The header's clickable rectangle and the rows, placed in the present width.
    QRectF headerRect() const;
    // The header's line of text, under its rule, and the gear's 14-point box at its right end.
    QRectF headerLine() const;
    QRectF gearRect() const;
    std::vector<Row> rows() const;
    // The text colour and label weight of a row (selected or not) in a look.
    static QColor rowColor(const MirrorState::SideRow& row, bool selected, const Theme& theme);
    static bool rowBold(const MirrorState::SideRow& row, bool selected);
    static QString headerHelp();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    qreal headerHeight() const;
    qreal rowHeight() const;
    void sync();

    ShareModel& model_;
    // What the press landed on: -1 the header, a row's index, or none.
    std::optional<int> pressed_;
};

} // namespace vusk

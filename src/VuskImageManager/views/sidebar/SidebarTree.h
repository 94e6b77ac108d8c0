#pragma once

#include "model/ShareModel.h"

#include <QVariantAnimation>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QMenu;

namespace vusk {

struct Theme;

// The sidebar's rows above its mirror section, painted by one widget so that a library of
// thousands of folders costs only the rows in view: the "Library" title, the kind rows and, while
// the library has folders (once its first scan is in), the folders header, the library's root row
// and one row per visible folder with its triangle, glyph, name, category label, count and category
// chip.
class SidebarTree : public QWidget {
    Q_OBJECT
public:
    struct Row {
        enum class Kind { title, kind, foldersHeader, root, folder };
        Kind kind = Kind::title;
        int top = 0;
        int height = 0;
        TableState::KindFilter filter = TableState::KindFilter::all; // kind rows
        std::string folder;                                          // folder rows
        QString label; // as drawn, upper-cased in the phosphor look
        QString name;  // the folder's own name, as the path has it
        int depth = 0; // 0 for the root, 1 for a top-level folder
        std::int64_t count = 0;
        // The count is drawn; not before the library folder's first scan is in.
        bool counted = true;
        bool hasChildren = false;
        bool collapsed = false;
        bool category = false;
        QString categoryLabel; // shown only when it differs from the name
    };

    // The header's small buttons, left to right.
    enum class Tiny { categories, expandAll, collapseAll };

    explicit SidebarTree(ShareModel& model, QWidget* parent = nullptr);

    // Reads the model again and repaints.
    void sync();

    const std::vector<Row>& rows() const { return rows_; }
    const Row* kindRow(TableState::KindFilter kind) const;
    // The root row for none.
    const Row* folderRow(const std::optional<std::string>& folder) const;
    QRect rowRect(const Row& row) const;
    QRectF triangleRect(const Row& row) const;
    QRectF chipRect(const Row& row) const;
    QRectF tinyRect(Tiny which) const;
    bool chipShown(const Row& row) const;

    // The folder row under the pointer; none over any other row.
    const std::optional<std::string>& hovered() const { return hovered_; }
    // The help text at a point, empty where there is none.
    QString toolTipAt(QPoint at) const;
    // The root row's or a folder row's menu; none for other rows.
    std::unique_ptr<QMenu> contextMenu(const Row& row);

    static QString kindMark(TableState::KindFilter kind);
    static QString kindLabel(TableState::KindFilter kind);
    // A folder's own name, the last part of its path inside the library.
    static QString lastComponent(const std::string& path);
    // The number of non-empty parts of a path (1 for a folder at the top of the library).
    static int depthOf(const std::string& path);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    // What a click lands on.
    struct Target {
        enum class Part { none, select, triangle, chip, tiny };
        Part part = Part::none;
        int row = -1; // the index in rows_
        Tiny tiny = Tiny::categories;
        bool operator==(const Target&) const = default;
    };

    // Where a tree row's name, category label and count go.
    struct Texts {
        QString name;
        QRectF nameRect;
        QString quoted;
        QRectF quotedRect;
        QString count;
        QRectF countRect;
        // The left edge of the chip's slot.
        qreal slotX = 0;
    };

    const Theme& theme() const;
    Texts layoutTexts(const Row& row) const;
    const Row* rowAt(int y) const;
    Target targetAt(QPointF at) const;
    bool selected(const Row& row) const;
    void act(const Target& target, bool alt);
    void track(QPointF at);
    void reveal(const std::optional<std::string>& folder) const;

    void paintTitle(QPainter& p, const Row& row) const;
    void paintKind(QPainter& p, const Row& row) const;
    void paintHeader(QPainter& p, const Row& row) const;
    void paintTreeRow(QPainter& p, const Row& row) const;

    ShareModel& model_;
    std::vector<Row> rows_;
    int height_ = 0;
    std::optional<std::string> hovered_;
    bool chipHot_ = false;
    std::optional<Target> pressed_;

    // The triangles turn into place when a folder opens or closes; keyed by folder, "" for the
    // root row.
    struct Turn {
        qreal from;
        qreal to;
    };
    qreal angleOf(const Row& row) const;
    std::unordered_map<std::string, bool> shownCollapsed_;
    std::unordered_map<std::string, Turn> turns_;
    QVariantAnimation turn_;
};

} // namespace vusk

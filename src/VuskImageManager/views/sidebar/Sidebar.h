#pragma once

#include <QWidget>

class QScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace vusk {

struct Theme;
class ShareModel;
class PanelStyle;
class SidebarTree;

// The window's left column, the framed "Library" panel in which the person narrows the table to
// a kind or a folder and opens the mirror. It is as wide as the window tells it; its rows scroll
// when they are taller than the panel (never in a snapshot).
class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr double defaultWidth = 200;

    Sidebar(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    // The width that fits the sidebar's widest row in a look, measured with the fonts the rows
    // are drawn with.
    static double fitWidth(const ShareModel& model, const Theme& theme);
    // The widest kind row and the widest folder row (root included; none without folders), each
    // without the panel's last 4 points.
    static double kindRowsWidth(const ShareModel& model, const Theme& theme);
    static double folderRowsWidth(const ShareModel& model, const Theme& theme);

    // Places a widget after the folder section: at the panel's foot while the rows leave room,
    // and never less than 12 points below the folders. Shown and hidden with it.
    void setFoot(QWidget* foot);
    QWidget* foot() const { return foot_; }

    PanelStyle* panel() const { return panel_; }
    SidebarTree* tree() const { return tree_; }
    // None in a snapshot.
    QScrollArea* scrollArea() const { return scroll_; }
    // The scroll bar beside the rows, shown while they are taller than the panel; none in a
    // snapshot.
    QScrollBar* scrollBar() const;
    // The widget that paints the rows' ground, the panel's colour.
    QWidget* ground() const { return ground_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();

    ShareModel& model_;
    PanelStyle* panel_;
    SidebarTree* tree_;
    QScrollArea* scroll_ = nullptr;
    QWidget* ground_ = nullptr;
    QWidget* footHolder_;
    QWidget* foot_ = nullptr;
};

} // namespace vusk

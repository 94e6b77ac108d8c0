#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QListView;
class QStringListModel;

namespace vusk {

struct Theme;
class ShareModel;
class PanelStyle;
class LogBar;
class StaticLogLines;

// The running log at the foot of the pane column: its bar, and while open a divider and the
// model's log lines, kept scrolled to the newest (a still picture of the last 40 in snapshot
// mode). Whether it is open belongs to the window, which the pane asks through openRequested().
class LogPane : public QWidget {
    Q_OBJECT
public:
    LogPane(ShareModel& model, bool open, bool snapshot, QWidget* parent = nullptr);

    void setOpen(bool open);
    bool isOpen() const { return open_; }
    // The height the window gives the pane. It is the pane's size hint and its maximum, never
    // its minimum, so that a tall chosen height never holds the window open wider than the
    // person sized it: a short column squeezes the pane down to its bar.
    void setShownHeight(int height);

    QSize sizeHint() const override;

    static QColor lineColor(const Theme& theme);
    static QString nothingYet(bool phosphor);

    LogBar* bar() const { return bar_; }
    QWidget* divider() const { return divider_; }
    QLabel* emptyText() const { return empty_; }
    // The scrolled list; none in snapshot mode.
    QListView* list() const { return list_; }
    StaticLogLines* staticLines() const { return static_; }

Q_SIGNALS:
    // The bar was clicked: the pane should be open (true) or closed (false).
    void openRequested(bool open);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    // The lines' part of sync(): which of the list and the empty note show.
    void syncShown();
    // The log lost `dropped` lines at its start and gained `added` at its end: the list follows
    // by those rows only.
    void linesChanged(std::size_t dropped, std::size_t added);
    void copySelection();

    ShareModel& model_;
    bool open_;
    bool snapshot_;
    int shownHeight_ = 0;
    PanelStyle* panel_;
    LogBar* bar_;
    QWidget* divider_;
    QLabel* empty_;
    QListView* list_ = nullptr;
    QStringListModel* lines_ = nullptr;
    StaticLogLines* static_ = nullptr;
};

} // namespace vusk

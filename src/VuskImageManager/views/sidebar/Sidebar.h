#pragma once

#include <QWidget>

class QVBoxLayout;

namespace vusk {

struct Theme;
class ShareModel;
class PanelStyle;

// The window's left column, the framed "Library" panel in which the person narrows the table to
// a kind or a folder and opens the mirror. It is as wide as the window tells it.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr double defaultWidth = 200;

    Sidebar(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    // The width that fits the sidebar's widest row in a look.
    static double fitWidth(const ShareModel& model, const Theme& theme);

    PanelStyle* panel() const { return panel_; }

    // Puts a widget below the sidebar's rows (the mirror's section); the sidebar owns it.
    void setFoot(QWidget* foot);
    QWidget* foot() const { return foot_; }

private:
    void sync();

    ShareModel& model_;
    PanelStyle* panel_;
    QVBoxLayout* rows_;
    QWidget* foot_ = nullptr;
};

} // namespace vusk

#pragma once

#include <QWidget>

namespace vusk {

class ShareModel;
class PanelStyle;

// The mirror's panel, shown in the table's place while the sidebar has a part of the mirror
// selected.
class LocalPanel : public QWidget {
    Q_OBJECT
public:
    LocalPanel(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    PanelStyle* panel() const { return panel_; }

private:
    void sync();

    ShareModel& model_;
    PanelStyle* panel_;
};

} // namespace vusk

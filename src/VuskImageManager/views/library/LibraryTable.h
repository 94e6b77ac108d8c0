#pragma once

#include <QString>
#include <QWidget>

namespace vusk {

class ShareModel;
class PanelStyle;

// The library table's framed panel, titled by the kind and folder the sidebar chose.
class LibraryTable : public QWidget {
    Q_OBJECT
public:
    LibraryTable(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    // "Disk Images, Audio & Pictures", "Disk Images", "Audio" or "Pictures", and " in " and the
    // chosen folder's last name.
    static QString tableTitle(const ShareModel& model);

    PanelStyle* panel() const { return panel_; }

private:
    void sync();

    ShareModel& model_;
    PanelStyle* panel_;
};

} // namespace vusk

#pragma once

#include <QString>
#include <QWidget>

namespace vusk {

class ShareModel;
class PanelStyle;
class SummaryLine;
class LibraryHeader;
class LibraryBody;

// The library table's framed panel, titled by the kind and folder the sidebar chose: the summary
// line, the header, a divider and the rows.
class LibraryTable : public QWidget {
    Q_OBJECT
public:
    LibraryTable(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    // "Disk Images, Audio & Pictures", "Disk Images", "Audio" or "Pictures", and " in " and the
    // chosen folder's last name.
    static QString tableTitle(const ShareModel& model);

    PanelStyle* panel() const { return panel_; }
    SummaryLine* summary() const { return summary_; }
    LibraryHeader* header() const { return header_; }
    QWidget* divider() const { return divider_; }
    LibraryBody* body() const { return body_; }

private:
    void sync();

    ShareModel& model_;
    PanelStyle* panel_;
    SummaryLine* summary_;
    LibraryHeader* header_;
    QWidget* divider_;
    LibraryBody* body_;
};

} // namespace vusk

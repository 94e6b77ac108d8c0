#pragma once

#include "model/ShareModel.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QScrollArea;
class QVBoxLayout;

namespace vusk {

struct Theme;
class PanelStyle;
class LocalControls;
class LocalIntro;
class LocalListHeader;
class LocalList;

// The mirror's panel, shown in the table's place while the sidebar has a part of the mirror
// selected: the controls that download, sync, stop, reset and remove the mirror above its list,
// or an introduction before the first download. A confirmation alert guards every reset.
class LocalPanel : public QWidget {
    Q_OBJECT
public:
    LocalPanel(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    // The panel takes the height the window gives it: its wrapped texts never ask the window for
    // more (a layout holds a height-for-width item at that height whatever its size policy), and
    // an introduction that does not fit scrolls (a snapshot cuts it at its bottom).
    bool hasHeightForWidth() const override { return false; }

    PanelStyle* panel() const { return panel_; }
    LocalControls* controls() const { return controls_; }
    LocalIntro* intro() const { return intro_; }
    LocalListHeader* header() const { return header_; }
    LocalList* list() const { return list_; }
    // The scroll area that holds the introduction; none in a snapshot.
    QScrollArea* introScroll() const { return introScroll_; }

    // The panel's title: the mirror's name and the label of the selection.
    static QString title(const ShareModel& model);
    // The picked row a reset would take: a row of the list with the picked file whose status is
    // "yours" or "newer".
    static std::optional<MirrorState::Row> resetOne(const ShareModel& model);
    static QString resetTitle(const ShareModel& model);
    static QString resetMessage(const ShareModel& model);
    // "Synced <date>.  <folder>" or "Not synced yet.  <folder>", the home folder as "~".
    static QString syncedLine(const ShareModel& model);
    // A folder's path as shown: the home folder written as "~", no separator at its end.
    static QString tildePath(const std::filesystem::path& path);
    // The status word of a row, upper-cased in the phosphor look, and its colour.
    static QString statusWord(const std::string& status, const Theme& theme);
    static QColor statusColor(const std::string& status, const Theme& theme);
    // The catalog web site's host name as the texts show it.
    static QString siteHost();

    // Asks, through the model's alert, about what resetOne() names now; Reset resets exactly
    // that.
    void askReset();
    // The alert's Reset: the one image the alert named when it still qualifies (nothing when
    // it no longer does), else every image marked the user's own.
    static void doReset(ShareModel& model, const std::optional<std::string>& named);

private:
    void sync();

    ShareModel& model_;
    bool snapshot_;
    PanelStyle* panel_;
    LocalControls* controls_;
    LocalListHeader* header_;
    LocalList* list_;
    QWidget* introRow_;
    LocalIntro* intro_;
    // Holds the introduction at its own height under the controls: in the window it scrolls
    // when the panel is too short for it, in a snapshot it is cut at the panel's bottom.
    QWidget* introHolder_;
    QScrollArea* introScroll_ = nullptr;
};

} // namespace vusk

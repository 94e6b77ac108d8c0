#pragma once

#include <QWidget>

#include "views/style/WrapLabel.h"

class QLabel;
class QShortcut;

namespace vusk {

class ShareModel;
class PanelStyle;
class InverseChip;
class LineText;
class A2Button;
class A2Toggle;
class CategoryBadge;
class FirstBaselineRow;
class FileTypesRow;
class PortField;

// The "Sharing" panel: the library folder and its chooser, Writable and Announce on LAN, the file
// types served, the address for the Apple II with Copy, the port, Start/Stop Sharing (also on
// Return), the hint, the category legend and the last error.
class ShareCard : public QWidget {
    Q_OBJECT
public:
    ShareCard(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    // A path with the home folder written as "~".
    static QString tildePath(const QString& path);

    static QString hintText();
    static QString legendText();

    PanelStyle* panel() const { return panel_; }
    InverseChip* libraryChip() const { return libraryChip_; }
    LineText* folderText() const { return folder_; }
    A2Button* chooseButton() const { return choose_; }
    A2Toggle* writableToggle() const { return writable_; }
    A2Toggle* announceToggle() const { return announce_; }
    FileTypesRow* fileTypes() const { return fileTypes_; }
    InverseChip* urlChip() const { return urlChip_; }
    LineText* urlText() const { return url_; }
    A2Button* copyButton() const { return copy_; }
    PortField* portField() const { return port_; }
    A2Button* startStopButton() const { return startStop_; }
    QShortcut* returnShortcut() const { return returnKey_; }
    QLabel* hint() const { return hint_; }
    QWidget* legend() const { return legend_; }
    CategoryBadge* legendBadge() const { return badge_; }
    QLabel* errorLine() const { return error_; }

private:
    // Everything, for a change of the state not yet split by concern (the look, the settings).
    void sync();
    // What follows the share: the running state's controls, the address and the error line.
    void syncRunning();
    void syncAddress();
    void syncError();
    void startOrStop();

    ShareModel& model_;
    PanelStyle* panel_;
    InverseChip* libraryChip_;
    LineText* folder_;
    A2Button* choose_;
    A2Toggle* writable_;
    A2Toggle* announce_;
    FileTypesRow* fileTypes_;
    InverseChip* urlChip_;
    LineText* url_;
    A2Button* copy_;
    PortField* port_;
    A2Button* startStop_;
    QShortcut* returnKey_;
    WrapLabel* hint_;
    QWidget* legend_;
    CategoryBadge* badge_;
    WrapLabel* legendText_;
    FirstBaselineRow* legendRow_;
    WrapLabel* error_;
};

} // namespace vusk

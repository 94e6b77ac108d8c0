#pragma once

#include "model/Theme.h"

#include <QVariantAnimation>
#include <QVariantMap>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace vusk {

class ShareModel;
class TitleRow;
class ShareCard;
class Sidebar;
class PaneHandle;
class LibraryTable;
class LocalPanel;
class LogPane;
class StatusStrip;

// The main window's root: the title row, the sharing card, the panes (sidebar, split handle,
// library table or mirror panel, log handle, log pane) and the status strip, on the look's
// background. It keeps the sidebar's width and the log's state and height in the settings
// ("sidebarWidth", "logOpen", "logHeight"), written at every change.
class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr double minSidebar = 40;
    static constexpr double maxSidebar = 420;
    static constexpr double minLog = 70;
    static constexpr int closedLog = 22;
    static constexpr int closedLogGap = 8;

    ContentView(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    // The window's formats (TextFormat), named here as the window's own.
    // "v1.5 (b123)": the short version and, when it differs, the build; " dev" without a build.
    static QString versionString();
    // The same for the given information ("CFBundleShortVersionString", "CFBundleVersion"), or
    // for none.
    static QString versionString(const std::optional<QVariantMap>& info);
    // A byte count: "1023 B", "1 KB", "1.5 MB".
    static QString byteString(std::uint64_t bytes);
    // The log's height while open, for a chosen height (0: a third of the column) and the
    // measured height of the pane column (0: not measured yet).
    static double logShown(double logHeight, double paneColumnH);

    bool snapshotMode() const { return snapshot_; }
    double sidebarWidth() const { return sidebarWidth_; }
    std::optional<double> dragStartWidth() const { return dragStartWidth_; }
    bool logOpen() const { return logOpen_; }
    double logHeight() const { return logHeight_; }
    std::optional<double> dragStartLog() const { return dragStartLog_; }
    double paneColumnH() const { return paneColumnH_; }
    double logShown() const { return logShown(logHeight_, paneColumnH_); }

    void setSidebarWidth(double width);
    void setLogOpen(bool open);
    void setLogHeight(double height);

    TitleRow* titleRow() const { return titleRow_; }
    ShareCard* shareCard() const { return shareCard_; }
    Sidebar* sidebar() const { return sidebar_; }
    PaneHandle* splitHandle() const { return splitHandle_; }
    QWidget* paneColumn() const { return paneColumn_; }
    LibraryTable* libraryTable() const { return table_; }
    LocalPanel* localPanel() const { return localPanel_; }
    PaneHandle* logHandle() const { return logHandle_; }
    LogPane* logPane() const { return logPane_; }
    StatusStrip* statusStrip() const { return statusStrip_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    // Runs every layout pass that the views' new fonts and sizes asked for, before the next
    // frame is painted.
    static void settleLayouts();
    void layoutPanes();
    void splitDragged(QPointF translation);
    void fitSidebar();
    void logDragged(QPointF translation);
    void resetLog();
    double logUpperBound() const;

    ShareModel& model_;
    bool snapshot_;
    double sidebarWidth_;
    std::optional<double> dragStartWidth_;
    bool logOpen_;
    double logHeight_;
    std::optional<double> dragStartLog_;
    double paneColumnH_ = 0;
    bool appeared_ = false;
    // The look the window was last laid out in.
    std::optional<UITheme> laidOutLook_;

    TitleRow* titleRow_;
    ShareCard* shareCard_;
    Sidebar* sidebar_;
    PaneHandle* splitHandle_;
    QWidget* paneColumn_;
    LibraryTable* table_;
    LocalPanel* localPanel_;
    PaneHandle* logHandle_;
    QWidget* logGap_;
    LogPane* logPane_;
    StatusStrip* statusStrip_;

    // The fitted sizes ease into place; the stored values change at once.
    QVariantAnimation sidebarEase_;
    QVariantAnimation logEase_;
};

} // namespace vusk

#pragma once

#include <QWidget>

class QHBoxLayout;

namespace vusk {

class ShareModel;
class LineText;
class A2Button;

// The column of controls above the mirror's list: the counts (or "Not downloaded yet"), the
// sort, stop, sync or download, reset and reveal buttons, and below them the running job's line
// or the added count, the last sync and the removal button.
class LocalControls : public QWidget {
    Q_OBJECT
public:
    explicit LocalControls(ShareModel& model, QWidget* parent = nullptr);

    LineText* notDownloaded() const { return notDownloaded_; }
    LineText* imagesText() const { return images_; }
    LineText* titlesText() const { return titles_; }
    LineText* yoursText() const { return yours_; }
    LineText* newerText() const { return newer_; }
    A2Button* sortButton() const { return sort_; }
    A2Button* stopButton() const { return stop_; }
    A2Button* syncButton() const { return sync_; }
    A2Button* resetButton() const { return reset_; }
    A2Button* showButton() const { return show_; }
    LineText* jobLine() const { return jobLine_; }
    QWidget* secondRow() const { return second_; }
    LineText* addedText() const { return added_; }
    LineText* syncedText() const { return synced_; }
    A2Button* removeButton() const { return remove_; }
    // The reset button's opacity: 1, or 0.4 while there is nothing to reset.
    qreal resetOpacity() const;

Q_SIGNALS:
    // The reset button was clicked: the panel asks for confirmation.
    void resetRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void syncOrDownload();
    void fitFirstRow();

    ShareModel& model_;
    QHBoxLayout* first_;
    LineText* notDownloaded_;
    LineText* images_;
    LineText* titles_;
    LineText* yours_;
    LineText* newer_;
    A2Button* sort_;
    A2Button* stop_;
    A2Button* sync_;
    A2Button* reset_;
    A2Button* show_;
    LineText* jobLine_;
    QWidget* second_;
    LineText* added_;
    LineText* synced_;
    A2Button* remove_;
};

} // namespace vusk

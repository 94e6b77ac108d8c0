#pragma once

#include "media/StillPic.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

namespace vusk {

struct Theme;
class A2Button;
class LineText;

// The black area of a preview pane: a picture scaled to fit with its proportions kept, smoothly
// or with every pixel a hard block, or a message; empty while the picture is still being read.
class PictureFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int minHeight = 200;
    static constexpr int maxHeight = 400;

    explicit PictureFrame(const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    void setPicture(const QImage& picture, bool smooth);
    void setMessage(const QString& message);
    void setPlaceholder();

    bool isPlaceholder() const { return picture_.isNull() && message_.isEmpty(); }
    const QImage& picture() const { return picture_; }
    bool smooth() const { return smooth_; }
    const QString& message() const { return message_; }
    // Where the picture lies, centred in the frame.
    QRectF pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Theme* theme_;
    QImage picture_;
    bool smooth_ = true;
    QString message_;
};

// One picture of the sheet under a title and a one-line subtitle.
class PreviewPane : public QWidget {
    Q_OBJECT
public:
    PreviewPane(const QString& title, const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    void setSubtitle(const QString& subtitle);

    LineText* titleText() const { return title_; }
    LineText* subtitleText() const { return subtitle_; }
    PictureFrame* frame() const { return frame_; }

private:
    LineText* title_;
    LineText* subtitle_;
    PictureFrame* frame_;
};

// The sheet that sets a library picture beside the Super Hi-Res picture the card shows. The
// files are read and decoded on a worker thread; the panes stay empty until they are in, so the
// window never waits for a slow disk. It changes nothing but through its close action.
class StillPicPreviewSheet : public QWidget {
    Q_OBJECT
public:
    // What the files gave, read once per sheet.
    struct Found {
        std::optional<std::filesystem::path> original; // the source picture's location
        QImage originalPicture;                        // null when it can't be read
        QImage shr;                                    // the decoded picture, else the preview
    };

    StillPicPreviewSheet(StillPic pic, const Theme& theme, std::function<void()> onClose,
                         QWidget* parent = nullptr);

    // Reads and decodes the pictures of a picture; safe on any thread.
    static Found find(const StillPic& pic);

    void setTheme(const Theme& theme);
    const StillPic& pic() const { return pic_; }
    // The files have been read and the panes show what they gave.
    bool isLoaded() const { return loaded_; }

    LineText* nameText() const { return name_; }
    A2Button* closeButton() const { return close_; }
    PreviewPane* originalPane() const { return original_; }
    PreviewPane* shrPane() const { return shr_; }
    LineText* noteText() const { return note_; }

Q_SIGNALS:
    // The panes show the pictures read from the files.
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showFound(const Found& found);
    void applyLook();

    StillPic pic_;
    const Theme* theme_;
    std::function<void()> onClose_;
    bool loaded_ = false;

    LineText* name_;
    A2Button* close_;
    PreviewPane* original_;
    PreviewPane* shr_;
    LineText* note_;
};

} // namespace vusk

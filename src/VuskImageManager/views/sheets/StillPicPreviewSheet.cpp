/*
 * Shows a source picture and its 320 x 200 counterpart side by side, reading both away from the
 * GUI thread. The sheet's constructor builds the panes, leaves them empty and starts a job on the
 * global thread pool. That job runs find(), which touches no widget, and posts the result back to
 * the application's thread, where showFound() fills the two frames. Each frame holds a picture, a
 * message or nothing, and paints accordingly. Closing goes out through the callback given to the
 * constructor.
 */
#include "views/sheets/StillPicPreviewSheet.h"

#include "media/ShrPreview.h"
#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/A2Button.h"
#include "views/style/LineText.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cstring>

namespace vusk {

namespace {

constexpr int messagePadding = 16;

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// An unreadable or missing file gives a null image, which showFound() later turns into a message.
QImage readPicture(const std::filesystem::path& path) {
    QImageReader reader(qpath(path));
    // Upright as the converter turns it before converting.
    reader.setAutoTransform(true);
    return reader.read();
}

// Copies row by row because QImage decides where its own scan lines start, while the source is
// packed at four bytes a pixel. With a width of 320 a row is 1280 bytes, so row 2 starts at byte
// 2560. The source must hold width x height x 4 bytes.
QImage fromShr(const ShrPreview::Image& decoded) {
    QImage out(decoded.width, decoded.height, QImage::Format_RGBA8888);
    const std::size_t rowBytes = static_cast<std::size_t>(decoded.width) * 4;
    for (int y = 0; y < decoded.height; ++y) {
        std::memcpy(out.scanLine(y), decoded.rgba.data() + rowBytes * static_cast<std::size_t>(y),
                    rowBytes);
    }
    return out;
}

// Pictures are read on the pool of the application's short jobs; this one is never waited for.
QThreadPool& readers() {
    return *QThreadPool::globalInstance();
}

} // namespace

// --- PictureFrame ---

PictureFrame::PictureFrame(const Theme& theme, QWidget* parent) : QWidget(parent), theme_(&theme) {
    setMinimumHeight(minHeight);
    setMaximumHeight(maxHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The frame keeps the theme's address, so the theme must outlive it or be replaced here first.
void PictureFrame::setTheme(const Theme& theme) {
    theme_ = &theme;
    update();
}

// Clearing the message keeps picture and message exclusive, as setMessage() does from its side;
// isPlaceholder() relies on both being empty.
void PictureFrame::setPicture(const QImage& picture, bool smooth) {
    picture_ = picture;
    smooth_ = smooth;
    message_.clear();
    update();
}

void PictureFrame::setMessage(const QString& message) {
    picture_ = QImage();
    message_ = message;
    update();
}

void PictureFrame::setPlaceholder() {
    picture_ = QImage();
    message_.clear();
    update();
}

// Scales up as well as down, then halves the spare room on both axes. A 320 x 200 picture in a 400
// x 300 frame becomes 400 x 250 and sits at (0, 25). Without a picture the rectangle is empty.
QRectF PictureFrame::pictureRect() const {
    if (picture_.isNull()) {
        return {};
    }
    const QSizeF fitted = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
            fitted.height()};
}

void PictureFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The fill comes first, so whatever the fitted picture leaves uncovered shows as black bars.
    p.fillRect(rect(), Qt::black);
    if (!picture_.isNull()) {
        // A Super Hi-Res pixel stays a sharp block at any size; a photograph is smoothed.
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth_);
        p.drawImage(pictureRect(), picture_);
    } else if (!message_.isEmpty()) {
        p.setFont(LookFont::of(*theme_, 11));
        p.setPen(theme_->dim);
        p.drawText(QRectF(rect()).adjusted(messagePadding, messagePadding, -messagePadding,
                                           -messagePadding),
                   Qt::AlignCenter | Qt::TextWordWrap, message_);
    }
}

// --- PreviewPane ---

PreviewPane::PreviewPane(const QString& title, const Theme& theme, QWidget* parent)
    : QWidget(parent) {
    title_ = new LineText(this);
    title_->setFullText(title);
    title_->setMinimumTextWidth(20);
    subtitle_ = new LineText(this);
    subtitle_->setMinimumTextWidth(20);
    frame_ = new PictureFrame(theme, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    // The frame takes the spare height through its stretch of 1 until it reaches its maximum.
    column->addWidget(frame_, 1);
    // Beyond the frame's tallest the room is left below it, so panes stay aligned at the top.
    column->addStretch(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTheme(theme);
}

void PreviewPane::setTheme(const Theme& theme) {
    title_->setLook(LookFont::of(theme, 12, true), theme.titleText);
    subtitle_->setLook(LookFont::of(theme, 10), theme.dim);
    frame_->setTheme(theme);
}

void PreviewPane::setSubtitle(const QString& subtitle) {
    subtitle_->setFullText(subtitle);
}

// --- StillPicPreviewSheet ---

StillPicPreviewSheet::StillPicPreviewSheet(StillPic pic, const Theme& theme,
                                           std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), pic_(std::move(pic)), theme_(&theme), onClose_(std::move(onClose)) {
    name_ = new LineText(this);
    name_->setFullText(QString::fromStdString(pic_.displayName));
    name_->setMinimumTextWidth(40);
    close_ = new A2Button(QStringLiteral("Close"), A2ButtonStyle(theme), this);
    original_ = new PreviewPane(QStringLiteral("Original"), theme, this);
    shr_ = new PreviewPane(QStringLiteral("SHR  320 x 200"), theme, this);
    shr_->setSubtitle(QStringLiteral("what the CDA paints"));
    note_ = new LineText(this);
    note_->setFullText(
        QStringLiteral("Knobs (sat / contrast / dither) come next. This pane is the CDA check."));
    note_->setMinimumTextWidth(40);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->addWidget(name_, 1, Qt::AlignVCenter);
    header->addWidget(close_, 0, Qt::AlignVCenter);
    column->addLayout(header);
    auto* panes = new QHBoxLayout;
    panes->setSpacing(16);
    panes->addWidget(original_, 1);
    panes->addWidget(shr_, 1);
    column->addLayout(panes, 1);
    column->addWidget(note_);
    setMinimumSize(720, 460);

    // An empty callback is allowed; the button then does nothing. The sheet doesn't hide or delete
    // itself, which is left to the callback's owner.
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (onClose_) {
            onClose_();
        }
    });
    // Has to follow the creation of the children, since it styles them all through their pointers.
    applyLook();

    // Until the files are read the frames stay black and empty.
    original_->frame()->setPlaceholder();
    shr_->frame()->setPlaceholder();
    // The job gets its own copy of the picture's description and a guarded pointer, because the
    // sheet may be closed and deleted before the reading ends.
    readers().start([guard = QPointer<StillPicPreviewSheet>(this), pic = pic_] {
        Found found = find(pic);
        // Posting to the application object rather than the sheet gives the call a receiver that
        // doesn't go with the sheet. The guard is tested there, in the thread where widgets are
        // deleted, so the sheet can't vanish between the test and the use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, found = std::move(found)] {
                if (guard) {
                    guard->showFound(found);
                }
            },
            Qt::QueuedConnection);
    });
}

// Being static, it works from its argument alone, which is what lets the pool thread run it while
// the sheet may already be gone.
StillPicPreviewSheet::Found StillPicPreviewSheet::find(const StillPic& pic) {
    Found found;
    found.original = pic.originalURL();
    if (found.original) {
        found.originalPicture = readPicture(*found.original);
    }
    // The decoded screen file comes first; the stored preview stands in only when decoding gives
    // nothing. If that can't be read either, the image stays null.
    if (const auto decoded = ShrPreview::image(pic.shrURL)) {
        found.shr = fromShr(*decoded);
    } else {
        found.shr = readPicture(pic.previewURL);
    }
    return found;
}

// Runs in the GUI thread. The two panes are filled independently, so a missing source still leaves
// the decoded picture in view, and the other way round.
void StillPicPreviewSheet::showFound(const Found& found) {
    original_->setSubtitle(found.original
                               ? QString::fromStdString(found.original->filename().string())
                               : QStringLiteral("no source scan in this folder"));
    if (!found.originalPicture.isNull()) {
        original_->frame()->setPicture(found.originalPicture, true);
    } else {
        original_->frame()->setMessage(
            QStringLiteral("Drop the jpeg next to the .shr to compare."));
    }
    if (!found.shr.isNull()) {
        shr_->frame()->setPicture(found.shr, false);
    } else {
        shr_->frame()->setMessage(QStringLiteral("Could not decode ") +
                                  QString::fromStdString(pic_.fileName));
    }
    // Set before the signal so that a listener asking isLoaded() gets true. It means the reading
    // is over, not that a picture was found.
    loaded_ = true;
    Q_EMIT loaded();
}

void StillPicPreviewSheet::setTheme(const Theme& theme) {
    theme_ = &theme;
    applyLook();
}

void StillPicPreviewSheet::applyLook() {
    const Theme& theme = *theme_;
    name_->setLook(LookFont::of(theme, 16, true), theme.titleText);
    close_->setButtonStyle(A2ButtonStyle(theme));
    original_->setTheme(theme);
    shr_->setTheme(theme);
    note_->setLook(LookFont::of(theme, 10), theme.dim);
    update();
}

void StillPicPreviewSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme_->background);
}

} // namespace vusk

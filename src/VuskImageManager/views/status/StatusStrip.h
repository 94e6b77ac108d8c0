#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace vusk {

class ShareModel;

// The window's foot: the share's light and state, the request and byte counters, the tracks and
// the documents put into files/, and at the right edge whether the card may write.
class StatusStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal inset = 4;
    static constexpr qreal spacing = 14;
    static constexpr qreal lightSize = 9;
    static constexpr qreal glow = 4;

    // One text of the strip as drawn.
    struct Item {
        QString text;
        QFont font;
        QColor color;
        QString toolTip;
        QRectF rect;
    };

    explicit StatusStrip(ShareModel& model, QWidget* parent = nullptr);

    // The texts of the model's present state, placed in the strip's present width; the last is
    // the write tag at the right edge.
    std::vector<Item> items() const;
    // Where the light lies and its colour.
    QRectF lightRect() const;
    QColor lightColor() const;

    // A byte count as the strip shows it: "1023 B", "1 KB", "1.5 MB".
    static QString byteString(std::uint64_t bytes);
    // "3 tracks", "1 track (2 transcoding)"; empty when there is nothing to count.
    static QString tracksText(std::size_t tracks, std::size_t pending);
    // "12 files in files/"; empty for none.
    static QString filesText(std::int64_t files);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    ShareModel& model_;
};

} // namespace vusk

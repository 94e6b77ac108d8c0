#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

namespace vusk {

struct Theme;
class ShareModel;
class A2Button;

// The line above the table's header: how many disk images (and how many boot), tracks and
// pictures the table covers, what still waits for conversion, what was skipped, and "Rescan" at
// the right edge. The two notes on files skipped for want of a converter open the conversion
// tools.
class SummaryLine : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal insetH = 12;
    static constexpr qreal insetTop = 14;
    static constexpr qreal insetBottom = 12;
    static constexpr qreal spacing = 8;

    enum class Action { none, openConversionTools };

    struct Item {
        Item(QString text, QFont font, QColor color, Action action = Action::none)
            : text(std::move(text)), font(std::move(font)), color(std::move(color)),
              action(action) {}

        QString text;
        QFont font;
        QColor color;
        Action action = Action::none;
        QRectF rect;
    };

    explicit SummaryLine(ShareModel& model, QWidget* parent = nullptr);

    // What the line says while the library's first scan runs.
    static QString scanningText(const Theme& theme);

    // The items of the model's present state, placed from the left edge, as far as they fit
    // before "Rescan": the first that does not fit is shortened with "…", the rest left out.
    std::vector<Item> items() const;
    // Where the items must end: a gap before "Rescan".
    qreal textLimit() const;
    A2Button* rescanButton() const { return rescan_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The items before they are placed.
    std::vector<Item> stated() const;
    void sync();
    int rescanLeft() const;

    ShareModel& model_;
    A2Button* rescan_;
};

} // namespace vusk

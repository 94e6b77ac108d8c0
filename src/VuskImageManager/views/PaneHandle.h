#pragma once

#include <QPoint>
#include <QPointF>
#include <QWidget>

#include <optional>

namespace vusk {

struct Theme;

// A strip between two panes that the person drags to resize them and double-clicks to fit: 12
// points wide beside the sidebar (a vertical strip), 10 points high above the log (horizontal).
// It reports the drag's translation from where it began; the window does the sizing.
class PaneHandle : public QWidget {
    Q_OBJECT
public:
    PaneHandle(Qt::Orientation orientation, const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    QRect gripRect() const;
    QColor gripColor() const;

Q_SIGNALS:
    // The pointer moved by this much since the press (once it moved at least one point).
    void dragged(QPointF translation);
    void dragEnded();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Qt::Orientation orientation_;
    const Theme* theme_;
    std::optional<QPointF> pressAt_;
    bool dragging_ = false;
};

} // namespace vusk

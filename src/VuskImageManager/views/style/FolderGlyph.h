#pragma once

#include <QWidget>

class QPainter;

namespace vusk {

struct Theme;

// The tiny folder before a folder's name: a 13 x 9 body under a tab, in a 14 x 12 box whose
// body reaches 1.5 points below it. Open changes only the IIGS look's fill.
class FolderGlyph : public QWidget {
    Q_OBJECT
public:
    static constexpr int boxWidth = 14;
    static constexpr int boxHeight = 12;

    FolderGlyph(const Theme& theme, bool open, QWidget* parent = nullptr);
    void setLook(const Theme& theme, bool open);

    // Draws the glyph with its 14 x 12 box's top-left corner at the point.
    static void paint(QPainter& p, QPointF topLeft, const Theme& theme, bool open);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Theme* theme_;
    bool open_;
};

} // namespace vusk

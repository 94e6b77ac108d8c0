#pragma once

#include <QObject>

#include <cstddef>
#include <vector>

#include "model/LookFont.h"

class QWidget;

namespace vusk {

struct Theme;

// The first time a look is drawn, its fonts are found, opened and their glyphs rendered, which
// puts tens of milliseconds into the first switch to the other look. Once the window has
// painted, this draws the other look's fonts (every size the window has asked for so far) into
// a small picture, one font per turn of the event loop, so that the switch finds them ready.
// Ends itself when done or when the window goes.
class FontWarmUp : public QObject {
public:
    static void start(QWidget& window, const Theme& other);

    // Draws the text of the window in one font at the given device pixel ratio.
    static void draw(const QFont& font, qreal devicePixelRatio);

private:
    FontWarmUp(QWidget& window, const Theme& other);
    void next();

    QWidget& window_;
    const Theme& other_;
    std::vector<LookFont::Used> fonts_;
    std::size_t done_ = 0;
};

} // namespace vusk

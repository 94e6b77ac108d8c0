/*
 * Sets up a wrapping label and remembers the heights already worked out, by width, so that
 * repeated layout passes need not measure the same text again.
 */
#include "views/style/WrapLabel.h"

#include <algorithm>

#include <QPalette>

namespace vusk {

namespace {

// Widths asked for in one pass are few; a label resized by hand sees many over time.
constexpr std::size_t heightsKept = 16;

} // namespace

WrapLabel::WrapLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void WrapLabel::setLook(const QFont& font, const QColor& color) {
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    setPalette(pal);
}

int WrapLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    // The inputs are compared with the copies from the last miss, so no setter has to announce a
    // change.
    if (text() != text_ || font() != font_ || margins != margins_ || textFormat() != format_) {
        text_ = text();
        font_ = font();
        margins_ = margins;
        format_ = textFormat();
        heights_.clear();
    }
    const auto known = std::find_if(heights_.begin(), heights_.end(),
                                    [width](const Height& h) { return h.width == width; });
    if (known != heights_.end())
        return known->height;
    const int height = QLabel::heightForWidth(width);
    // The entry stored first goes first: with 16 widths held, a 17th pushes it out, however often
    // it was asked for since.
    if (heights_.size() == heightsKept)
        heights_.erase(heights_.begin());
    heights_.push_back({width, height});
    return height;
}

} // namespace vusk

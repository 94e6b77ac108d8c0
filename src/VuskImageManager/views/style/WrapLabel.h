#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>

#include <vector>

namespace vusk {

// A label whose text wraps, left and top aligned, plain text unless told otherwise. A layout
// asks a wrapped label for its height at several widths on every pass, and each answer lays the
// whole text out again: the answers are kept until the text, the font or the margins change.
class WrapLabel : public QLabel {
public:
    explicit WrapLabel(QWidget* parent = nullptr);

    // The font and the text's colour.
    void setLook(const QFont& font, const QColor& color);

    int heightForWidth(int width) const override;

private:
    struct Height {
        int width;
        int height;
    };
    mutable QString text_;
    mutable QFont font_;
    mutable QMargins margins_;
    mutable Qt::TextFormat format_ = Qt::PlainText;
    mutable std::vector<Height> heights_;
};

} // namespace vusk

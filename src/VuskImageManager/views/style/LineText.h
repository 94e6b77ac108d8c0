#pragma once

#include <QLabel>

namespace vusk {

// One line of text in a look's font and colour. A text too wide for its room first shrinks (down
// to a minimum scale, when one is set) and is then shortened with an ellipsis where its elide
// mode says. Its size hint is the whole text's, so a layout gives it its natural size unless the
// room runs out.
class LineText : public QLabel {
    Q_OBJECT
public:
    explicit LineText(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    void setLook(const QFont& font, const QColor& color);
    const QColor& color() const { return color_; }
    void setElide(Qt::TextElideMode mode);
    // The smallest fraction of the font's size the text may shrink to before it is cut.
    void setMinimumScale(qreal scale);
    // The narrowest the text gets; 0 lets it take its natural width only.
    void setMinimumTextWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();

    QString full_;
    QFont font_;
    QColor color_;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    qreal minimumScale_ = 1;
    int minimumWidth_ = 0;
};

} // namespace vusk

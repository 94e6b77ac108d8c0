#pragma once

#include <QTextEdit>

namespace vusk {

// A text of the looks that wraps onto as many lines as its width needs, breaking inside a word
// (a long path, a long command) when a word alone is wider than the room. Its height follows its
// width, so that a layout never squeezes it. Read only; optionally selectable for copying.
class WrapText : public QTextEdit {
    Q_OBJECT
public:
    explicit WrapText(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setLook(const QFont& font, const QColor& color);
    void setAlignment(Qt::Alignment alignment);
    // Lets the person select the text with the mouse and copy it.
    void setSelectable(bool selectable);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QString text_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

} // namespace vusk

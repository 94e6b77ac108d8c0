#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace vusk {

struct Theme;

// A small bold label on a filled, rounded chip; upper-cased in the phosphor look, outlined in
// black in the IIGS look.
class InverseChip : public QWidget {
    Q_OBJECT
public:
    InverseChip(const QString& text, const Theme& theme, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setTheme(const Theme& theme);
    // The fill, chipBG when absent; the text colour, chipFG when absent.
    void setColors(std::optional<QColor> color, std::optional<QColor> fg);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The distance from the chip's top edge to its text's baseline at its natural height, the one
    // its rows give it.
    qreal baseline() const;

    // The text as the look shows it.
    static QString shownText(const QString& text, const Theme& theme);
    static QSizeF sizeFor(const QString& text, const Theme& theme);
    static void paint(QPainter& p, const QRectF& rect, const QString& text, const Theme& theme,
                      const std::optional<QColor>& color, const std::optional<QColor>& fg);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    const Theme* theme_;
    std::optional<QColor> color_;
    std::optional<QColor> fg_;
};

} // namespace vusk

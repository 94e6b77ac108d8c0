#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace vusk {

struct Theme;

// The one-letter kind chip of the library table's rows: an inverse chip whose colours follow the
// look and whether the row is still waiting for its conversion (dimmed).
class TypeChip : public QWidget {
    Q_OBJECT
public:
    TypeChip(const QString& letter, const Theme& theme, bool dimmed, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);

    QSize sizeHint() const override;

    static QColor fill(const Theme& theme, bool dimmed);
    static QColor textColor(const Theme& theme, bool dimmed);
    static QSizeF sizeFor(const QString& letter, const Theme& theme);
    static void paint(QPainter& p, const QRectF& rect, const QString& letter, const Theme& theme,
                      bool dimmed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString letter_;
    const Theme* theme_;
    bool dimmed_;
};

} // namespace vusk

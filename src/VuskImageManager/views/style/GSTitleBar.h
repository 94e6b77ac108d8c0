#pragma once

#include <QString>
#include <QWidget>

namespace vusk {

struct Theme;

// The striped title bar of a panel in the IIGS look: 18 points high, as wide as it is given.
class GSTitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 18;

    GSTitleBar(const QString& title, const Theme& theme, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setTheme(const Theme& theme);

    static void paint(QPainter& p, const QRectF& rect, const QString& title, const Theme& theme);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    const Theme* theme_;
};

} // namespace vusk

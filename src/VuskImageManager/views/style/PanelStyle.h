#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace vusk {

struct Theme;
class GSTitleBar;

// The framed panel of the two looks around one content widget. The phosphor look draws scan
// lines over the content and never shows the title; the IIGS look shows the title (when there is
// one) in an 18-point striped bar above the content and casts a hard shadow 2 points right and
// down, for which the widget keeps 2 points free at its right and bottom.
class PanelStyle : public QWidget {
    Q_OBJECT
public:
    static constexpr int shadowOffset = 2;

    PanelStyle(const Theme& theme, std::optional<QString> title, QWidget* parent = nullptr);

    // Fills the parent widget edge to edge, through a layout of the parent's.
    void fillParent();

    // Takes the content into the frame (the frame owns it).
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    void setTheme(const Theme& theme);
    void setTitle(std::optional<QString> title);
    const Theme& theme() const { return *theme_; }

    // The panel itself: the widget less the shadow's room.
    QRect panelRect() const;

    // The corner radius and border width of the look.
    static qreal cornerRadius(const Theme& theme);
    static qreal borderWidth(const Theme& theme);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void relayout();

    // First, so that it is null while the members after it add their children.
    QWidget* overlay_ = nullptr;
    const Theme* theme_;
    std::optional<QString> title_;
    QVBoxLayout* layout_;
    GSTitleBar* titleBar_;
    QWidget* content_ = nullptr;
};

} // namespace vusk

#pragma once

#include <QTimer>
#include <QWidget>

namespace vusk {

struct Theme;

// The Apple II prompt: "]" and a block cursor that blinks every 0.55 seconds while the prompt is
// on screen. The blink timer runs only while the prompt is shown, so switching looks back and
// forth leaves no timer behind.
class PromptCursor : public QWidget {
    Q_OBJECT
public:
    static constexpr int blinkMs = 550;
    static constexpr int blockWidth = 11;
    static constexpr int blockHeight = 18;
    static constexpr int spacing = 2;

    explicit PromptCursor(const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);

    bool blockShown() const { return on_; }
    bool blinking() const { return blink_.isActive(); }
    // Where the block lies, shown or not.
    QRect blockRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const Theme* theme_;
    bool on_ = true;
    QTimer blink_{this};
};

} // namespace vusk

#pragma once

#include <QScrollBar>

class QAbstractScrollArea;

namespace vusk {

struct Theme;

// A scroll area's vertical bar laid over the right edge of its content instead of beside it:
// the content keeps the whole width, so the rows are cut where a picture without any bar cuts
// them. It follows the area's own bar, which stays hidden and keeps the range, and shows only
// while there is something to scroll. Styled as every list of the window.
class OverlayScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit OverlayScrollBar(QAbstractScrollArea* area);

    void setLook(const Theme& theme);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void place();

    QAbstractScrollArea* area_;
    QScrollBar* inner_;
};

} // namespace vusk

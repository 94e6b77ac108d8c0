#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

namespace vusk {

class ShareModel;
class LocalList;

// The headings above the mirror's list ("Title" or "Image file", "Blocks", "Size", "B",
// "Status") and the divider below them.
class LocalListHeader : public QWidget {
    Q_OBJECT
public:
    struct Cell {
        QString text; // as drawn
        QRectF rect;
        bool trailing = false;
    };

    explicit LocalListHeader(ShareModel& model, QWidget* parent = nullptr);

    // The list under the headings: they stand over its cells, which its scroll bar narrows.
    void setList(const LocalList* list);

    // The heading cells placed in the present width.
    std::vector<Cell> cells() const;
    // The selection lists image files rather than titles.
    static bool imageSelection(const ShareModel& model);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal rowHeight() const;

    ShareModel& model_;
    const LocalList* list_ = nullptr;
};

} // namespace vusk

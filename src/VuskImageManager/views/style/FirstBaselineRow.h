#pragma once

#include <QHBoxLayout>

#include <functional>

class QLabel;
class QSpacerItem;

namespace vusk {

// A mark (a chip) beside a wrapping label, placed so that the label's first line of text sits on
// the mark's own text baseline, whatever the two fonts are. The mark tells its baseline (from its
// top edge); the label's is its top margin and its font's ascent. Fonts change with the look, so
// the owner calls realign() after setting them.
class FirstBaselineRow : public QHBoxLayout {
public:
    FirstBaselineRow(QWidget* mark, std::function<qreal()> markBaseline, QLabel* label,
                     int spacing);

    void realign();

    // The distance from the label's top edge to its first line's baseline.
    static qreal labelBaseline(const QLabel& label);

private:
    std::function<qreal()> markBaseline_;
    QLabel* label_;
    QSpacerItem* markTop_;
    QSpacerItem* labelTop_;
};

} // namespace vusk

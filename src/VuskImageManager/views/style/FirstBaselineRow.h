#pragma once

#include <QHBoxLayout>

#include <functional>

class QLabel;
class QSpacerItem;

namespace vusk {

// A mark (a chip) beside a wrapping text, placed so that the text's first line sits on the
// mark's own text baseline, whatever the two fonts are. The mark and the text tell their
// baselines (from their top edges); a label's is its top margin and its font's ascent. Fonts
// change with the look, so the owner calls realign() after setting them.
class FirstBaselineRow : public QHBoxLayout {
public:
    FirstBaselineRow(QWidget* mark, std::function<qreal()> markBaseline, QLabel* label,
                     int spacing);
    FirstBaselineRow(QWidget* mark, std::function<qreal()> markBaseline, QWidget* text,
                     std::function<qreal()> textBaseline, int spacing);

    void realign();

    // The distance from the label's top edge to its first line's baseline.
    static qreal labelBaseline(const QLabel& label);

private:
    std::function<qreal()> markBaseline_;
    std::function<qreal()> textBaseline_;
    QSpacerItem* markTop_;
    QSpacerItem* labelTop_;
};

} // namespace vusk

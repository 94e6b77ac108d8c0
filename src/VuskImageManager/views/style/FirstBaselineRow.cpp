/*
 * Lines up a mark and a text by their first baselines, using two columns that each start with a
 * spacer of adjustable height. realign asks both baseline functions anew and gives the difference
 * to one spacer, the other going to 0. The functions are kept and called on each realign, so the
 * widgets they read must still exist then.
 */
#include "views/style/FirstBaselineRow.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cmath>

namespace vusk {

FirstBaselineRow::FirstBaselineRow(QWidget* mark, std::function<qreal()> markBaseline,
                                   QLabel* label, int spacing)
    : FirstBaselineRow(
          mark, std::move(markBaseline), label, [label] { return labelBaseline(*label); },
          spacing) {}

FirstBaselineRow::FirstBaselineRow(QWidget* mark, std::function<qreal()> markBaseline,
                                   QWidget* label, std::function<qreal()> textBaseline, int spacing)
    : markBaseline_(std::move(markBaseline)), textBaseline_(std::move(textBaseline)),
      markTop_(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed)),
      labelTop_(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed)) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
    auto* markColumn = new QVBoxLayout;
    markColumn->setContentsMargins(0, 0, 0, 0);
    markColumn->setSpacing(0);
    markColumn->addSpacerItem(markTop_);
    markColumn->addWidget(mark);
    // Takes up the spare height below the mark, so that a text of many lines does not pull the
    // mark down.
    markColumn->addStretch(1);
    auto* labelColumn = new QVBoxLayout;
    labelColumn->setContentsMargins(0, 0, 0, 0);
    labelColumn->setSpacing(0);
    labelColumn->addSpacerItem(labelTop_);
    labelColumn->addWidget(label, 1);
    addLayout(markColumn, 0);
    addLayout(labelColumn, 1);
    realign();
}

qreal FirstBaselineRow::labelBaseline(const QLabel& label) {
    // Counts from the top edge, so it holds for a label whose text starts there; the alignment is
    // not looked at.
    return label.contentsMargins().top() + label.margin() + QFontMetricsF(label.font()).ascent();
}

void FirstBaselineRow::realign() {
    // Whichever baseline lies higher is pushed down to the other, by whole pixels.
    const qreal difference = markBaseline_() - textBaseline_();
    const int shift = static_cast<int>(std::lround(std::abs(difference)));
    // With baselines of 11.4 for the mark and 14 for the text, the difference is -2.6 and the mark
    // moves down by 3.
    markTop_->changeSize(0, difference < 0 ? shift : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    labelTop_->changeSize(0, difference > 0 ? shift : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Changing a spacer's size does not tell the layout, which would go on using its cached sizes.
    invalidate();
}

} // namespace vusk

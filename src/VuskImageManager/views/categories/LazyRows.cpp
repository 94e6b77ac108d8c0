/*
 * Keeps a column of equally tall rows and makes a row's widget only when it comes near the part in
 * sight. setKeys sets the column up: it carries made rows over to their keys' new places, measures
 * one row for the shared height and fixes the total height from it. From then on scrolling,
 * resizing and showing all end in makeInSight, which fills the gaps in rows_, where null stands
 * for a row not made yet. Subclasses supply the widgets through makeRow and refreshRow, and
 * rowsMade tells them when the set of rows has changed.
 */
#include "views/categories/LazyRows.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace vusk {

LazyRows::LazyRows(bool makeAll, QWidget* parent) : QWidget(parent), makeAll_(makeAll) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LazyRows::follow(QScrollArea* scroll) {
    scroll_ = scroll;
    // The list moves in the viewport as it scrolls; the viewport's own size says how much shows.
    scroll_->viewport()->installEventFilter(this);
}

void LazyRows::setKeys(std::vector<std::string> keys, std::optional<std::size_t> measured) {
    std::map<std::string, std::size_t> places;
    for (std::size_t i = 0; i < keys.size(); ++i)
        places.emplace(keys[i], i);
    // Rows follow their keys: a row is made once per key and moved, never rebuilt.
    std::vector<QWidget*> rows(keys.size(), nullptr);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        QWidget* row = rows_[i];
        if (row == nullptr)
            continue;
        // keys_ still holds the old keys here, in step with rows_, so this loop must come before
        // the moves below. With a repeated key only one row can take the place; a second one is
        // dropped.
        if (const auto found = places.find(keys_[i]);
            found != places.end() && rows[found->second] == nullptr) {
            rows[found->second] = row;
        } else {
            // Later: the row may be the one whose click led here.
            row->hide();
            row->deleteLater();
        }
    }
    rows_ = std::move(rows);
    keys_ = std::move(keys);
    places_ = std::move(places);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i] != nullptr)
            refreshRow(rows_[i], i);

    // Zero keeps make() from placing the measured row by the old height; the loop below places it.
    rowHeight_ = 0;
    if (!rows_.empty()) {
        // rows_.size() stands for no choice: with 5 rows, a measured of 7 falls back to the first
        // row already made, or to row 0.
        std::size_t at = measured && *measured < rows_.size() ? *measured : rows_.size();
        if (at == rows_.size()) {
            const auto first = std::find_if(rows_.begin(), rows_.end(),
                                            [](const QWidget* row) { return row != nullptr; });
            at = first != rows_.end() ? static_cast<std::size_t>(first - rows_.begin()) : 0;
        }
        QWidget* row = rows_[at] != nullptr ? rows_[at] : make(at);
        rowHeight_ = row->sizeHint().height();
    }
    setFixedHeight(static_cast<int>(rows_.size()) * rowHeight_);
    // A mere reorder leaves the total height as it was and brings no resize event, so the rows are
    // placed here too.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i] != nullptr)
            place(rows_[i], i);
    updateGeometry();
    makeInSight();
    rowsMade();
}

// Leaves rowsMade to the caller, so that a batch of new rows is announced once.
QWidget* LazyRows::make(std::size_t index) {
    QWidget* row = makeRow(index);
    rows_[index] = row;
    refreshRow(row, index);
    if (rowHeight_ > 0)
        place(row, index);
    row->show();
    return row;
}

void LazyRows::place(QWidget* row, std::size_t index) {
    row->setGeometry(0, static_cast<int>(index) * rowHeight_, width(), rowHeight_);
}

QWidget* LazyRows::rowAt(std::size_t index) {
    if (index >= rows_.size())
        return nullptr;
    if (rows_[index] == nullptr) {
        make(index);
        rowsMade();
    }
    return rows_[index];
}

QWidget* LazyRows::rowOf(const std::string& key) {
    const auto found = places_.find(key);
    return found == places_.end() ? nullptr : rowAt(found->second);
}

void LazyRows::makeInSight() {
    if (rows_.empty() || rowHeight_ <= 0)
        return;
    std::size_t first = 0;
    std::size_t end = rows_.size();
    if (!makeAll_) {
        if (scroll_ == nullptr)
            return;
        // One row more on either side, so that the keyboard's next row is there to go to.
        const int top = std::max(0, -y());
        const int bottom = top + scroll_->viewport()->height();
        // With rows 30 high, the list at y -95 and a viewport of 100, top is 95 and bottom 195:
        // rows 2 to 7 are made, while 3 to 6 show.
        first = static_cast<std::size_t>(std::max(0, top / rowHeight_ - 1));
        end = std::min(rows_.size(), static_cast<std::size_t>(bottom / rowHeight_ + 2));
    }
    bool madeAny = false;
    for (std::size_t i = first; i < end; ++i)
        if (rows_[i] == nullptr) {
            make(i);
            madeAny = true;
        }
    if (madeAny)
        rowsMade();
}

// The width comes from the rows made so far and can grow as more are made; the height counts them
// all.
QSize LazyRows::hintOver(QSize (QWidget::*hint)() const) const {
    int width = 0;
    for (const QWidget* row : rows_)
        if (row != nullptr)
            width = std::max(width, (row->*hint)().width());
    return {width, static_cast<int>(rows_.size()) * rowHeight_};
}

QSize LazyRows::sizeHint() const {
    return hintOver(&QWidget::sizeHint);
}

QSize LazyRows::minimumSizeHint() const {
    return hintOver(&QWidget::minimumSizeHint);
}

bool LazyRows::eventFilter(QObject* watched, QEvent* event) {
    if (scroll_ != nullptr && watched == scroll_->viewport() && event->type() == QEvent::Resize)
        makeInSight();
    return QWidget::eventFilter(watched, event);
}

// Scrolling arrives here, as the scroll area moves the list inside its viewport.
void LazyRows::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    makeInSight();
}

void LazyRows::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i] != nullptr)
            place(rows_[i], i);
    makeInSight();
}

void LazyRows::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    makeInSight();
}

} // namespace vusk

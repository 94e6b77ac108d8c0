#pragma once

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;

namespace vusk {

// Rows of one height, each at its place in a list of keys. A row is made when it comes into
// sight in the scroll area that holds the list, or when it is asked for, and kept while its key
// stays in the list: a long list costs the rows in sight. With makeAll every row is made (a
// snapshot shows the list whole).
class LazyRows : public QWidget {
    Q_OBJECT
public:
    explicit LazyRows(bool makeAll, QWidget* parent = nullptr);

    // Follows a scroll area that holds the list: rows coming into sight are made.
    void follow(QScrollArea* scroll);

    std::size_t count() const { return keys_.size(); }
    const std::vector<std::string>& keys() const { return keys_; }
    // The row at a place, made now when it was not yet; none past the end.
    QWidget* rowAt(std::size_t index);
    // The row of a key, made now when it was not yet; none for a key not in the list.
    QWidget* rowOf(const std::string& key);
    int rowHeight() const { return rowHeight_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Takes the keys in their order: the rows of keys gone go, the others move to their places
    // and are shown again (refreshRow()). The row at `measured`'s place (the first one made when
    // none is given) is made now: every row is as tall as it, and the list as wide as the widest
    // row made.
    void setKeys(std::vector<std::string> keys, std::optional<std::size_t> measured = {});

    // A new row for the key at a place, a child of this list; it is refreshed when made.
    virtual QWidget* makeRow(std::size_t index) = 0;
    // Shows the row at its (new) place.
    virtual void refreshRow(QWidget* row, std::size_t index) = 0;
    // Rows were made.
    virtual void rowsMade() {}

    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // The rows made so far, by place; null for a row not made yet.
    const std::vector<QWidget*>& madeRows() const { return rows_; }

private:
    QWidget* make(std::size_t index);
    void place(QWidget* row, std::size_t index);
    void makeInSight();
    // The widest row made by a size hint of rows, and all rows' height.
    QSize hintOver(QSize (QWidget::*hint)() const) const;

    bool makeAll_;
    QScrollArea* scroll_ = nullptr;
    int rowHeight_ = 0;
    std::vector<std::string> keys_;
    std::map<std::string, std::size_t> places_;
    std::vector<QWidget*> rows_;
};

} // namespace vusk

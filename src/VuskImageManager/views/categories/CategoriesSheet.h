#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QScrollArea>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "views/categories/LazyRows.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace vusk {

struct Theme;
class ShareModel;
class A2Button;
class CheckBox;
class FolderCell;
class FolderGlyph;
class LabelField;
class LineText;
class TinyButton;
class CandidateRows;

// One category of the sheet's list: its number, label editor, folder, counts of disk images,
// audio and pictures, and its buttons. It follows its category when the list is reordered, so an
// unfinished label goes with it.
class CategoryRow : public QWidget {
    Q_OBJECT
public:
    CategoryRow(ShareModel& model, const std::string& path, bool snapshot,
                QWidget* parent = nullptr);
    // Shows the category at a place of the list of count, with the label it has.
    void refresh(const Theme& theme, std::size_t index, std::size_t count, const QString& label);

    const std::string& path() const { return path_; }
    std::size_t index() const { return index_; }
    LabelField* labelField() const { return label_; }
    FolderCell* folderCell() const { return folder_; }
    QLabel* countCell(int kind) const { return counts_[kind]; }
    TinyButton* upButton() const { return up_; }
    TinyButton* downButton() const { return down_; }
    TinyButton* offButton() const { return off_; }
    // The rows the card never shows are drawn faded.
    bool faded() const { return faded_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShareModel& model_;
    std::string path_;
    const Theme* theme_ = nullptr;
    std::size_t index_ = 0;
    bool faded_ = false;
    QLabel* number_;
    LabelField* label_;
    FolderCell* folder_;
    QLabel* counts_[3];
    TinyButton* up_;
    TinyButton* down_;
    TinyButton* off_;
};

// The categories' rows, each at its place in the categories' order; a row is made as it comes
// into sight and follows its category when the list is reordered.
class CategoryRows : public LazyRows {
    Q_OBJECT
public:
    CategoryRows(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    // Takes the categories in their order with their labels: the rows of categories gone go, the
    // others move to their places and show what they now are.
    void sync(const Theme& theme, std::vector<std::string> order, std::vector<QString> labels);

    // The row at a place, made now when it was not yet.
    CategoryRow* at(std::size_t index) { return static_cast<CategoryRow*>(rowAt(index)); }
    // The row of a category, made now when it was not yet; none for a folder that is none.
    CategoryRow* find(const std::string& path) { return static_cast<CategoryRow*>(rowOf(path)); }

protected:
    QWidget* makeRow(std::size_t index) override;
    void refreshRow(QWidget* row, std::size_t index) override;
    // Tab goes from label to label in the rows' order.
    void rowsMade() override;

private:
    ShareModel& model_;
    bool snapshot_;
    const Theme* theme_ = nullptr;
    std::vector<QString> labels_;
};

// The framed box of the list, filled for the categories and bare around the empty state. Its
// border lies over what it holds.
class CategoriesBox : public QWidget {
    Q_OBJECT
public:
    explicit CategoriesBox(QWidget* parent = nullptr);
    void setLook(const Theme& theme, bool filled);
    // Puts the border back over the box's children, after one is added.
    void raiseOutline();

    // The box's fill in a look.
    static QColor fill(const Theme& theme);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Outline;
    const Theme* theme_ = nullptr;
    bool filled_ = true;
    Outline* outline_;
};

// A scroll area as tall as what it holds, so that a window with room shows the whole list and
// a smaller one scrolls it.
class ListScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit ListScroll(QWidget* parent = nullptr);
    // The colour behind what it holds.
    void setGround(const QColor& color);
    // The ground and the look's scroll bar.
    void setLook(const Theme& theme, const QColor& ground);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The width its scroll bar takes from what it holds: none while nothing scrolls.
    int scrollGutter() const;

Q_SIGNALS:
    // What it holds asks for another size.
    void listResized();
    // What it holds got another width: the scroll bar came or went, or the area was resized.
    void rowsWidthChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};

// The folders that are no category yet, under the "Add Folder..." button (above it when the
// screen has no room below); a click adds one. It is as tall as its rows, and scrolls only when
// they are taller than the screen. Its edge is drawn over its rows, in the look's panel border.
class AddFolderPopover : public QFrame {
    Q_OBJECT
public:
    // The space above and below the rows.
    static constexpr int padding = 6;
    // The least room a list is given, however little the screen has.
    static constexpr int minRoom = 80;

    AddFolderPopover(ShareModel& model, QWidget* parent = nullptr);
    // Takes the candidates from the model: the rows of folders added go, new ones come.
    void sync();
    // Opens at the button, whole on its screen.
    void popUp(QWidget* button);
    // Every row, made now where it was not yet (the list makes the rows in sight).
    std::vector<QAbstractButton*> rows() const;
    // The rows made so far.
    std::size_t madeRows() const;
    // Where a popover whose rows take a size goes for a button, both in screen coordinates, on a
    // screen's free part.
    static QRect place(const QRect& button, const QRect& screen, QSize content);
    // The colour of the popover's edge in a look.
    static QColor edge(const Theme& theme);

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Edge;
    void fit();

    ShareModel& model_;
    Edge* edge_;
    ListScroll* scroll_;
    CandidateRows* list_;
    QWidget* anchor_ = nullptr;
};

// The "Apple II Categories" sheet: which folders the card lists under Your source, their labels,
// their order and the subfolder prefix. Every edit is one call to the model. The list part
// scrolls when the sheet is taller than its screen; a snapshot shows it whole.
class CategoriesSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int idealWidth = 600;

    CategoriesSheet(ShareModel& model, bool snapshot, QWidget* parent = nullptr);
    ~CategoriesSheet() override;

    A2Button* doneButton() const { return done_; }
    A2Button* addButton() const { return add_; }
    A2Button* resetButton() const { return reset_; }
    QAbstractButton* prefixOption() const { return prefix_; }
    QLabel* explanation() const { return explanation_; }
    QLabel* emptyState() const { return empty_; }
    QLabel* warning() const { return warning_; }
    LineText* title() const { return title_; }
    // The rows' scrolled list, under the header; none in a snapshot.
    ListScroll* listScroll() const { return scroll_; }
    // The column header of the list.
    QWidget* header() const { return header_; }
    AddFolderPopover* popover() const { return popover_; }
    bool addShown() const;
    // Every category's row in their order on screen, those not made yet made now.
    std::vector<CategoryRow*> rows() const;
    // A category's row, made now when it was not yet.
    CategoryRow* row(const std::string& path) const;
    // The number of rows of the list, made or not.
    std::size_t rowCount() const;

    static QString explanationText();
    static QString warningText(std::size_t count);

Q_SIGNALS:
    // The sheet's natural height may have changed.
    void contentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    void showAdd();
    // Keeps the header's cells over the rows' cells, which the list's scroll bar narrows.
    void alignHeader();
    // Tells the layouts around the list of its size now, so that the sheet's height is its own.
    void relayoutList();

    ShareModel& model_;
    bool snapshot_;
    LineText* title_;
    A2Button* done_;
    QLabel* explanation_;
    ListScroll* scroll_ = nullptr;
    CategoriesBox* box_;
    QWidget* header_;
    QHBoxLayout* headerRow_;
    std::vector<QLabel*> headerTexts_;
    QVBoxLayout* boxLayout_;
    // The rows, under the header: in the scrolled list in the window, in the box in a snapshot.
    CategoryRows* list_;
    QLabel* empty_;
    QLabel* warning_;
    A2Button* add_;
    QAbstractButton* prefix_;
    CheckBox* check_;
    LineText* prefixText_;
    A2Button* reset_;
    AddFolderPopover* popover_ = nullptr;
};

} // namespace vusk

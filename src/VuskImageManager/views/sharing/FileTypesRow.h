#pragma once

#include <QWidget>

class QLabel;

namespace vusk {

struct Theme;
class FirstBaselineRow;
class InverseChip;

// The sharing card's fixed list of the file types served, dim words around bright extensions.
class FileTypesRow : public QWidget {
    Q_OBJECT
public:
    explicit FileTypesRow(const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);

    // The row's text without its colours.
    static QString plainText();

    QLabel* text() const { return text_; }

private:
    InverseChip* chip_;
    QLabel* text_;
    FirstBaselineRow* row_ = nullptr;
};

} // namespace vusk

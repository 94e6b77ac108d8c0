#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <vector>

namespace vusk {

struct Theme;
class FirstBaselineRow;
class InverseChip;

// The list of the file types served: dim words around bright (bold) extensions, wrapped at its
// spaces onto as many lines as its width needs. Its height for a width is worked out from its two
// fonts' metrics alone, and it paints the very lines it measured: a layout that asks it for its
// height while the window is settled gets the height it will paint, with no text laid out at the
// first paint that could ask for another frame.
class FileTypesText : public QWidget {
public:
    struct Run {
        QString text;
        bool bright; // the extensions: bold, in the look's text colour
    };

    explicit FileTypesText(QWidget* parent = nullptr);

    // The runs in order; the spaces belong to them.
    static const std::vector<Run>& runs();

    // The regular font (the bold one is its bold face) and the two colours.
    void setLook(const QFont& font, const QColor& dim, const QColor& bright);

    // Where each line begins, as an index into the runs' text joined, at a width.
    std::vector<int> lineStarts(int width) const;
    // One line's height, in whole pixels as a paragraph's lines stand, and the first line's
    // baseline, from its top edge.
    int lineHeight() const { return lineHeight_; }
    qreal baseline() const { return ascent_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A stretch of one run in one font that no line breaks: a word or part of one, or spaces.
    struct Piece {
        int start; // in the joined text
        QString text;
        bool bright;
        bool space;
        bool mayBreakBefore; // a line may begin with it
        qreal width;
        qreal overhang; // the last glyph's ink past its advance
    };
    // A piece's place on its line.
    struct Placed {
        const Piece* piece;
        int line;
        qreal x;
    };
    std::vector<Placed> place(int width) const;
    void measure();

    QFont font_;
    QFont bold_;
    QColor dim_;
    QColor bright_;
    qreal ascent_ = 0;
    int lineHeight_ = 0;
    std::vector<Piece> pieces_;
};

// The sharing card's fixed list of the file types served, beside its "File Types" chip.
class FileTypesRow : public QWidget {
    Q_OBJECT
public:
    explicit FileTypesRow(const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);

    // The row's text without its colours.
    static QString plainText();

    FileTypesText* text() const { return text_; }

private:
    InverseChip* chip_;
    FileTypesText* text_;
    FirstBaselineRow* row_ = nullptr;
};

} // namespace vusk

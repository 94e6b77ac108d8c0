/*
 * A read-only text edit that behaves like a wrapping label: it reports the height its text needs
 * at a given width and leaves scrolling to its container. Measuring is done on throwaway documents
 * set up with the same font, margin and text as the shown one. Changes of text or font call
 * updateGeometry(), so that the surrounding layout asks for the height again.
 */
#include "views/sheets/WrapText.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextOption>
#include <QWheelEvent>

#include <cmath>

namespace vusk {

namespace {

// Shared by the shown document and the one measured in heightForWidth(); with different modes the
// lines would break elsewhere and the height would be wrong.
constexpr QTextOption::WrapMode wrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;

} // namespace

WrapText::WrapText(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(wrapMode);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The measuring documents use a margin of 0 too, so their heights carry over unchanged.
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setSelectable(false);
}

void WrapText::setText(const QString& text) {
    // The test for an empty document lets a first call with an empty string through, although it
    // equals the initial text_.
    if (text == text_ && !document()->isEmpty()) {
        return;
    }
    text_ = text;
    setPlainText(text);
    // setPlainText() rebuilds the blocks, so the stored alignment is applied again.
    setAlignment(alignment_);
    updateGeometry();
}

void WrapText::setLook(const QFont& font, const QColor& color) {
    setFont(font);
    document()->setDefaultFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::WindowText, color);
    // A transparent base lets the parent's painted background show through.
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    updateGeometry();
}

void WrapText::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(alignment);
    option.setWrapMode(wrapMode);
    document()->setDefaultTextOption(option);
    // Blocks made before keep their own alignment.
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setAlignment(alignment);
    all.mergeBlockFormat(block);
}

void WrapText::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    viewport()->setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
}

// The width is kept at 1 or more because a negative text width would turn wrapping off. An empty
// text still gets one line's height, and fractions round up, 30.4 to 31, so the last line isn't
// cut.
int WrapText::heightForWidth(int width) const {
    // A copy of the document laid out at that width, so that asking never moves the shown text.
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(font());
    QTextOption option;
    option.setWrapMode(wrapMode);
    probe.setDefaultTextOption(option);
    probe.setPlainText(text_);
    probe.setTextWidth(std::max(1, width));
    const qreal lineHeight = QFontMetricsF(font()).height();
    return static_cast<int>(std::ceil(std::max(probe.size().height(), lineHeight)));
}

// No text width is set, so the ideal width is that of the longest unwrapped line, rounded up to
// hold it whole.
QSize WrapText::sizeHint() const {
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(font());
    probe.setPlainText(text_);
    const int natural = static_cast<int>(std::ceil(probe.idealWidth()));
    return {natural, heightForWidth(natural)};
}

QSize WrapText::minimumSizeHint() const {
    return {24, static_cast<int>(std::ceil(QFontMetricsF(font()).height()))};
}

void WrapText::wheelEvent(QWheelEvent* event) {
    // The whole text is always in sight; the wheel belongs to whatever holds it.
    event->ignore();
}

} // namespace vusk

/*
 * Small hand-drawn widgets from which the categories sheet builds its rows and options: an
 * indented path cell, a check box, a label editor and a glyph button. They keep a pointer to the
 * theme, not a copy, so the theme must outlive them; setLook points them at another one and
 * repaints. The label editor alone holds a draft: typed text is cut to length as it changes, then
 * handed to the owner's commit callback, and the owner answers through setLabel. The path cell
 * splits its path once in setPath, and measuring and painting both work from those stored pieces.
 */
#include "views/categories/CategoriesEditors.h"

#include "common/Text.h"
#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/Shapes.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vusk {

// ---- FolderCell ----

FolderCell::FolderCell(const Theme& theme, const QString& path, QWidget* parent)
    : QWidget(parent), theme_(&theme) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setPath(path);
}

void FolderCell::setLook(const Theme& theme) {
    theme_ = &theme;
    // The font comes from the theme, so a new theme can change the size hint as well as the
    // colours.
    updateGeometry();
    update();
}

FolderCell::Parts FolderCell::partsOf(const QString& path) {
    // Empty parts are dropped, so a doubled slash adds no level: "a/b//c" gives depth 2, name "c"
    // and parents "a / b / ".
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Parts out;
    out.depth = std::max<int>(0, static_cast<int>(parts.size()) - 1);
    // takeLast removes the name, so what stays in the list is the parents alone; the depth has to
    // be counted before this. A path with no parts is its own name, at depth 0.
    out.name = parts.isEmpty() ? path : parts.takeLast();
    out.parents = parts.isEmpty() ? QString() : parts.join(QStringLiteral(" / ")) + " / ";
    return out;
}

void FolderCell::setPath(const QString& path) {
    Parts parts = partsOf(path);
    depth_ = parts.depth;
    name_ = std::move(parts.name);
    parents_ = std::move(parts.parents);
    setToolTip(path);
    updateGeometry();
    update();
}

QFont FolderCell::font(const Theme& theme) {
    return LookFont::of(theme, 11);
}

// The same sum as sizeHint, without needing a widget: at depth 2 with 80.3 points of text, 24 +
// 80.3 rounds up to 105.
int FolderCell::widthFor(const QFontMetricsF& metrics, const QString& path) {
    const Parts parts = partsOf(path);
    return static_cast<int>(
        std::ceil(parts.depth * 12 + metrics.horizontalAdvance(parts.parents + parts.name)));
}

QSize FolderCell::sizeHint() const {
    const QFontMetricsF fm(font(*theme_));
    return {static_cast<int>(std::ceil(indent() + fm.horizontalAdvance(parents_ + name_))),
            static_cast<int>(std::ceil(fm.height()))};
}

QSize FolderCell::minimumSizeHint() const {
    // Only the indent is claimed as least width, so a layout may squeeze the cell and paintEvent
    // shortens the text.
    return {indent(), sizeHint().height()};
}

void FolderCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont font = FolderCell::font(*theme_);
    const QFontMetricsF fm(font);
    p.setFont(font);
    const QRectF room = QRectF(rect()).adjusted(indent(), 0, 0, 0);
    const qreal nameW = fm.horizontalAdvance(name_);
    // The name keeps its place first; the parents fill what is left, losing their start.
    if (nameW >= room.width()) {
        p.setPen(theme_->dim);
        p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fm.elidedText(name_, Qt::ElideLeft, room.width()));
        return;
    }
    // In a room of 100 points, a name of 40 leaves 60 for the parents.
    const QString parents = fm.elidedText(parents_, Qt::ElideLeft, room.width() - nameW);
    const qreal parentsW = fm.horizontalAdvance(parents);
    p.setPen(theme_->faint);
    p.drawText(QRectF(room.left(), room.top(), parentsW, room.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parents);
    p.setPen(theme_->dim);
    // The extra point is slack for fractional text widths, so the name's last letter is not
    // clipped.
    p.drawText(QRectF(room.left() + parentsW, room.top(), nameW + 1, room.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name_);
}

// ---- CheckBox ----

CheckBox::CheckBox(const Theme& theme, bool on, QWidget* parent)
    : QWidget(parent), theme_(&theme), on_(on) {
    setFixedSize(13, 13);
    // Clicks pass through to the parent widget, so the box never changes its own state.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CheckBox::setLook(const Theme& theme, bool on) {
    theme_ = &theme;
    on_ = on;
    update();
}

void CheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-point inset centres the 1-point pen on whole pixels: the stroke spans 0 to 13,
    // exactly the widget's size.
    const QPainterPath box = Shapes::rounded(QRectF(0.5, 0.5, 12, 12), 2);
    p.fillPath(box, theme_->isPhosphor ? theme_->background : QColor(Qt::white));
    p.setPen(QPen(theme_->isPhosphor ? theme_->dim : QColor(Qt::black), 1));
    p.drawPath(box);
    if (on_) {
        p.setFont(LookFont::of(*theme_, 11, true));
        p.setPen(theme_->isPhosphor ? theme_->accent : QColor(Qt::black));
        p.drawText(QRectF(0, -0.5, 13, 13), Qt::AlignCenter, QStringLiteral("x"));
    }
}

// ---- LabelField ----

LabelField::LabelField(const Theme& theme, bool staticText, QWidget* parent)
    : QLineEdit(parent), theme_(&theme), static_(staticText) {
    setFrame(false);
    setTextMargins(4, 2, 4, 2);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    if (static_) {
        setReadOnly(true);
        setFocusPolicy(Qt::NoFocus);
    } else {
        // This also runs for text set by code, so a label from setLabel is cut like typed text.
        connect(this, &QLineEdit::textChanged, this, &LabelField::clip);
        connect(this, &QLineEdit::returnPressed, this, [this] {
            // Looked up at each press, because the owner assigns commit after construction.
            if (commit)
                commit(text());
        });
    }
    applyLook();
}

void LabelField::setLook(const Theme& theme) {
    theme_ = &theme;
    applyLook();
}

void LabelField::applyLook() {
    setFont(LookFont::of(*theme_, 12, true));
    QPalette pal = palette();
    const QColor ground = theme_->isPhosphor ? theme_->background : QColor(Qt::white);
    pal.setColor(QPalette::Base, ground);
    pal.setColor(QPalette::Window, ground);
    pal.setColor(QPalette::Text, theme_->text);
    pal.setColor(QPalette::PlaceholderText, theme_->faint);
    pal.setColor(QPalette::Highlight, theme_->accent);
    pal.setColor(QPalette::HighlightedText, theme_->isPhosphor ? theme_->background : Qt::white);
    setPalette(pal);
    update();
}

void LabelField::setLabel(const QString& text, const QString& placeholder) {
    placeholder_ = placeholder;
    if (static_) {
        label_ = text;
        showStatic();
        return;
    }
    setPlaceholderText(placeholder);
    // Only a new label replaces the draft: a commit the model answered with the same label
    // leaves what the person sees alone.
    if (text != label_) {
        // label_ keeps the full text even when clip shortens what is shown. A 35-character label
        // shows 30, and setting the same label again still compares equal and leaves the draft
        // alone.
        label_ = text;
        setText(text);
        if (!hasFocus())
            showStart();
    }
}

void LabelField::showStatic() {
    setText(label_.isEmpty() ? placeholder_ : label_);
    showStart();
}

void LabelField::showStart() {
    // A text longer than the field shows its start while it is not being edited; the cursor
    // that setText leaves at the end would scroll it to its end.
    setCursorPosition(0);
}

// Counts graphemes, so a letter with combining marks is one character and is never split: a pasted
// text of 33 becomes its first 30. The setText below emits textChanged and re-enters this method,
// which the clipping_ flag stops.
void LabelField::clip() {
    if (clipping_)
        return;
    const std::string draft = text().toStdString();
    if (Text::graphemeCount(draft) <= static_cast<std::size_t>(draftMax))
        return;
    clipping_ = true;
    setText(QString::fromStdString(Text::graphemePrefix(draft, draftMax)));
    clipping_ = false;
}

void LabelField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    update();
}

void LabelField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A menu of the field's own takes the focus only for a moment.
    if (event->reason() != Qt::PopupFocusReason)
        showStart();
    update();
    // Comes last because the owner may answer with setLabel at once; by then the field no longer
    // has the focus.
    if (!static_ && commit)
        commit(text());
}

void LabelField::paintEvent(QPaintEvent* event) {
    {
        // This painter lives in its own scope: it must end before the base class paints, since a
        // widget takes one active painter at a time. The border then goes on top with a second
        // one.
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Base));
    }
    QLineEdit::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor stroke = theme_->isPhosphor ? theme_->faint : Shapes::faded(Qt::black, 0.3);
    if (hasFocus() && !static_)
        stroke = theme_->accent;
    p.setPen(QPen(stroke, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(Shapes::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2));
}

// ---- TinyButton ----

TinyButton::TinyButton(const Theme& theme, const QString& glyph, const QString& help,
                       QWidget* parent)
    : QAbstractButton(parent), theme_(&theme) {
    setText(glyph);
    setToolTip(help);
    setFixedSize(16, 16);
    // Without focus on click, pressing the button leaves a label field's focus where it is, so no
    // focus-out commit is set off.
    setFocusPolicy(Qt::NoFocus);
}

void TinyButton::setLook(const Theme& theme) {
    theme_ = &theme;
    update();
}

QSize TinyButton::sizeHint() const {
    return {16, 16};
}

void TinyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to everything drawn after it, glyph and border alike: 0.3 disabled, 0.6
    // while pressed, otherwise full.
    p.setOpacity(isEnabled() ? (isDown() ? 0.6 : 1.0) : 0.3);
    p.setFont(LookFont::of(*theme_, 11, true));
    p.setPen(theme_->dim);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    p.setPen(QPen(theme_->isPhosphor ? theme_->faint : Shapes::faded(Qt::black, 0.5), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(Shapes::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2));
}

} // namespace vusk

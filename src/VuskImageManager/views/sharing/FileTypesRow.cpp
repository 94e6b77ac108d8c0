#include "views/sharing/FileTypesRow.h"

#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/FirstBaselineRow.h"
#include "views/style/InverseChip.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace vusk {

namespace {

// A length as text layout keeps it, in 64ths of a pixel, so that the lines break where a
// paragraph of the same text in the same fonts breaks.
qreal fixed(qreal length) {
    return std::round(length * 64) / 64;
}

} // namespace

FileTypesText::FileTypesText(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

const std::vector<FileTypesText::Run>& FileTypesText::runs() {
    // Two spaces between extensions, four before each kind.
    static const std::vector<Run> all{
        {QStringLiteral("Disk images "), false},
        {QStringLiteral(".po  .hdv  .2mg"), true},
        {QStringLiteral("  (ProDOS order, up to 32 MB, not .dsk or .woz)    Audio "), false},
        {QStringLiteral(".mp3  .m4a  .wav  .aif  .flac  .ogg  .pcm"), true},
        {QStringLiteral("    Pictures "), false},
        {QStringLiteral(".jpg  .png  .gif  .shr"), true},
    };
    return all;
}

void FileTypesText::setLook(const QFont& font, const QColor& dim, const QColor& bright) {
    const bool sameFont = font == font_;
    dim_ = dim;
    bright_ = bright;
    if (!sameFont) {
        font_ = font;
        bold_ = font;
        bold_.setBold(true);
        measure();
        // The height for the present width changes with the font: the layouts around ask again
        // before the next frame.
        updateGeometry();
    }
    update();
}

void FileTypesText::measure() {
    const QFontMetricsF regular(font_);
    const QFontMetricsF bold(bold_);
    ascent_ = fixed(std::max(regular.ascent(), bold.ascent()));
    lineHeight_ =
        static_cast<int>(std::ceil(ascent_ + fixed(std::max(regular.descent(), bold.descent())) +
                                   fixed(std::max({regular.leading(), bold.leading(), qreal(0)}))));
    // A line may begin where a paragraph's text layout would begin one: after spaces, and where
    // the text's line-breaking rules allow, such as between a dot and a digit.
    QString all;
    for (const Run& run : runs())
        all += run.text;
    std::vector<bool> mayBreak(static_cast<std::size_t>(all.size()) + 1, false);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, all);
    for (qsizetype at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary())
        mayBreak[static_cast<std::size_t>(at)] = true;
    // Text layout breaks after any spaces too, where those rules would keep a dot to the word
    // before (".po  .hdv").
    for (qsizetype at = 1; at < all.size(); ++at)
        if (all.at(at - 1) == u' ' && all.at(at) != u' ')
            mayBreak[static_cast<std::size_t>(at)] = true;
    pieces_.clear();
    int start = 0;
    for (const Run& run : runs()) {
        const QFontMetricsF& metrics = run.bright ? bold : regular;
        int from = 0;
        while (from < run.text.size()) {
            const bool space = run.text.at(from) == u' ';
            int to = from + 1;
            while (to < run.text.size() && (run.text.at(to) == u' ') == space &&
                   !mayBreak[static_cast<std::size_t>(start + to)])
                ++to;
            const QString text = run.text.mid(from, to - from);
            // A glyph whose ink reaches past its advance (a bold "r") needs that room too
            // when it ends a line.
            const qreal overhang =
                space ? 0 : std::max<qreal>(0, -metrics.rightBearing(text.back()));
            pieces_.push_back({start + from, text, run.bright, space,
                               mayBreak[static_cast<std::size_t>(start + from)],
                               fixed(metrics.horizontalAdvance(text)), fixed(overhang)});
            from = to;
        }
        start += static_cast<int>(run.text.size());
    }
}

// Greedy, as a paragraph wraps: a stretch between two places where a line may begin goes on the
// line when its ink ends within the width (its last glyph's overhang counted); its spaces at the
// end may go past it, unseen.
std::vector<FileTypesText::Placed> FileTypesText::place(int width) const {
    std::vector<Placed> out;
    out.reserve(pieces_.size());
    int line = 0;
    qreal x = 0;
    bool lineHasInk = false;
    for (std::size_t i = 0; i < pieces_.size();) {
        std::size_t end = i + 1;
        while (end < pieces_.size() && !pieces_[end].mayBreakBefore)
            ++end;
        qreal ink = 0;
        qreal all = 0;
        for (std::size_t p = i; p < end; ++p) {
            if (!pieces_[p].space)
                ink = all + pieces_[p].width + pieces_[p].overhang;
            all += pieces_[p].width;
        }
        if (lineHasInk && ink > 0 && x + ink > width) {
            ++line;
            x = 0;
            lineHasInk = false;
        }
        for (std::size_t p = i; p < end; ++p) {
            out.push_back({&pieces_[p], line, x});
            x += pieces_[p].width;
        }
        lineHasInk = lineHasInk || ink > 0;
        i = end;
    }
    return out;
}

std::vector<int> FileTypesText::lineStarts(int width) const {
    std::vector<int> starts;
    for (const Placed& placed : place(width))
        if (static_cast<int>(starts.size()) == placed.line && !placed.piece->space)
            starts.push_back(placed.piece->start);
    return starts;
}

int FileTypesText::heightForWidth(int width) const {
    const std::vector<int> starts = lineStarts(width);
    return static_cast<int>(std::max<std::size_t>(starts.size(), 1)) * lineHeight_;
}

QSize FileTypesText::sizeHint() const {
    // As wide as the whole list on one line.
    qreal all = 0;
    for (const Piece& piece : pieces_)
        all += piece.width;
    const int width = static_cast<int>(std::ceil(all));
    return {width, heightForWidth(width)};
}

QSize FileTypesText::minimumSizeHint() const {
    // The widest stretch that no line breaks.
    qreal widest = 0;
    qreal word = 0;
    for (const Piece& piece : pieces_) {
        if (piece.space)
            word = 0;
        else
            word = piece.mayBreakBefore ? piece.width : word + piece.width;
        widest = std::max(widest, word);
    }
    const int width = static_cast<int>(std::ceil(widest));
    return {width, heightForWidth(width)};
}

void FileTypesText::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const int height = lineHeight_;
    for (const Placed& placed : place(width())) {
        const Piece& piece = *placed.piece;
        if (piece.space)
            continue;
        const qreal top = placed.line * height;
        const QRectF box(placed.x, top, piece.width, height);
        if (!box.intersects(event->rect()))
            continue;
        p.setFont(piece.bright ? bold_ : font_);
        p.setPen(piece.bright ? bright_ : dim_);
        p.drawText(QPointF(placed.x, top + ascent_), piece.text);
    }
}

FileTypesRow::FileTypesRow(const Theme& theme, QWidget* parent)
    : QWidget(parent), chip_(new InverseChip(QStringLiteral("File Types"), theme, this)),
      text_(new FileTypesText(this)) {
    row_ = new FirstBaselineRow(
        chip_, [this] { return chip_->baseline(); }, text_, [this] { return text_->baseline(); },
        8);
    setLayout(row_);
    setToolTip(QStringLiteral("Disk images are served as they are. Audio and pictures are "
                              "converted for the Apple II (Conversion tools... shows what that "
                              "needs)."));
    setTheme(theme);
}

QString FileTypesRow::plainText() {
    QString all;
    for (const auto& run : FileTypesText::runs())
        all += run.text;
    return all;
}

void FileTypesRow::setTheme(const Theme& theme) {
    chip_->setTheme(theme);
    text_->setLook(LookFont::of(theme, 11), theme.dim, theme.text);
    row_->realign();
}

} // namespace vusk

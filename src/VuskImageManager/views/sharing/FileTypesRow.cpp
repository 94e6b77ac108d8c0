#include "views/sharing/FileTypesRow.h"

#include "model/LookFont.h"
#include "model/Theme.h"
#include "views/style/FirstBaselineRow.h"
#include "views/style/InverseChip.h"
#include "views/style/WrapLabel.h"

#include <QLabel>

#include <array>

namespace vusk {

namespace {

struct Run {
    const char* text;
    bool bright; // the extensions: bold, in the look's text colour
};

// The spaces belong to the runs: two between extensions, four before each kind.
constexpr std::array<Run, 6> runs{{
    {"Disk images ", false},
    {".po  .hdv  .2mg", true},
    {"  (ProDOS order, up to 32 MB, not .dsk or .woz)    Audio ", false},
    {".mp3  .m4a  .wav  .aif  .flac  .ogg  .pcm", true},
    {"    Pictures ", false},
    {".jpg  .png  .gif  .shr", true},
}};

} // namespace

FileTypesRow::FileTypesRow(const Theme& theme, QWidget* parent)
    : QWidget(parent), chip_(new InverseChip(QStringLiteral("File Types"), theme, this)),
      text_(new WrapLabel(this)) {
    text_->setTextFormat(Qt::RichText);
    row_ = new FirstBaselineRow(
        chip_, [this] { return chip_->baseline(); }, text_, 8);
    setLayout(row_);
    setToolTip(QStringLiteral("Disk images are served as they are. Audio and pictures are "
                              "converted for the Apple II (Conversion tools... shows what that "
                              "needs)."));
    setTheme(theme);
}

QString FileTypesRow::plainText() {
    QString all;
    for (const Run& run : runs) {
        all += QString::fromUtf8(run.text);
    }
    return all;
}

void FileTypesRow::setTheme(const Theme& theme) {
    chip_->setTheme(theme);
    text_->setFont(LookFont::of(theme, 11));
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap;\">");
    for (const Run& run : runs) {
        const QColor color = run.bright ? theme.text : theme.dim;
        html +=
            QStringLiteral("<span style=\"color: %1;%2\">%3</span>")
                .arg(color.name(), run.bright ? QStringLiteral(" font-weight: bold;") : QString(),
                     QString::fromUtf8(run.text).toHtmlEscaped());
    }
    html += QStringLiteral("</span>");
    text_->setText(html);
    row_->realign();
}

} // namespace vusk

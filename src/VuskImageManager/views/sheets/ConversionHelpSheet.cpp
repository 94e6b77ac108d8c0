/*
 * Shows which converters for audio and pictures were found on this machine, and offers the
 * commands that install what is lacking. ConversionHelpSheet::sync() is the centre: it reads the
 * probe's status from the model, has box() turn it into plain values for each tool, and passes
 * these to the tool's ToolBox, which hands the command on to its CommandBar. Copying and
 * rechecking go to the model, and its reports lead back to sync(). The package manager is the
 * exception: the sheet looks for it itself and keeps the answer. The theme is held by address
 * throughout, so the Theme objects must outlive these widgets.
 */
#include "views/sheets/ConversionHelpSheet.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "model/Theme.h"
#include "views/sheets/WrapText.h"
#include "views/style/A2Button.h"
#include "views/style/InverseChip.h"
#include "views/style/LineText.h"
#include "views/style/Shapes.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vusk {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr int boxPadding = 8;
constexpr int boxSpacing = 6;

} // namespace

// --- CommandBar ---

CommandBar::CommandBar(ShareModel& model, const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(model), theme_(&theme) {
    text_ = new WrapText(this);
    text_->setSelectable(true);
    copy_ = new A2Button(QStringLiteral("Copy"), A2ButtonStyle(theme), this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(8);
    row->addWidget(text_, 1, Qt::AlignTop);
    row->addSpacing(8);
    row->addWidget(copy_, 0, Qt::AlignTop);
    // Reads command_ at the moment of the click, so the button copies the latest command given to
    // setCommand(), exactly as given and not as the widget wraps it.
    connect(copy_, &QAbstractButton::clicked, this, [this] { model_.copyCommand(command_); });
    // The looks are applied only here, once both text_ and copy_ exist, as setTheme() uses the two
    // without testing them.
    setTheme(theme);
}

void CommandBar::setCommand(const std::string& command) {
    // Stored before sync(), which compares it with the command last copied to choose the button's
    // word.
    command_ = command;
    text_->setText(qs(command));
    sync();
}

void CommandBar::setTheme(const Theme& theme) {
    theme_ = &theme;
    text_->setLook(LookFont::of(theme, 10), theme.text);
    copy_->setButtonStyle(A2ButtonStyle(theme));
    update();
}

// The button says Copied only while the model's last copied command is this one, so copying
// another bar's line turns it back to Copy at the next refresh. An empty command never counts as
// copied, even if the model has none either.
void CommandBar::sync() {
    const bool copied = !command_.empty() && model_.conversionState().copiedCommand() == command_;
    const QString label = copied ? QStringLiteral("Copied") : QStringLiteral("Copy");
    if (copy_->text() != label) {
        copy_->setText(label);
        // Copied is wider than Copy, so the row must be laid out again, but only when the word
        // really changes.
        copy_->updateGeometry();
    }
}

void CommandBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme_->isPhosphor ? theme_->panel : QColor(Qt::white));
}

// --- ToolBox ---

ToolBox::ToolBox(ShareModel& model, const Theme& theme, bool withChip, QWidget* parent)
    : QWidget(parent), theme_(&theme) {
    // The chip is optional, so the later uses of chip_ test it first. Its word is left empty here,
    // as showState() writes it.
    if (withChip) {
        chip_ = new InverseChip(QString(), theme, this);
    }
    title_ = new LineText(this);
    title_->setMinimumTextWidth(40);
    detail_ = new WrapText(this);
    bar_ = new CommandBar(model, theme, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(boxPadding, boxPadding, boxPadding, boxPadding);
    column->setSpacing(boxSpacing);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (chip_) {
        header->addWidget(chip_, 0, Qt::AlignVCenter);
    }
    header->addWidget(title_, 1, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(detail_);
    column->addWidget(bar_);
    // Also runs showState(), which shows an empty title until the first setState().
    applyLook();
}

void ToolBox::setTheme(const Theme& theme) {
    theme_ = &theme;
    // applyLook() does not reach the bar, so a new theme has to be passed to it separately. The
    // constructor need not do this, as the bar is made with the theme.
    bar_->setTheme(theme);
    applyLook();
}

// A missing detail or command hides its widget, and the box shrinks to what is left.
void ToolBox::setState(const QString& title, bool ready, const std::optional<QString>& detail,
                       const std::optional<std::string>& command) {
    // Kept as given, because theme.cased() may change the letters: showState() starts from this
    // text each time, so a later theme can show the original case again.
    titleRaw_ = title;
    ready_ = ready;
    detail_->setVisible(detail.has_value());
    if (detail) {
        detail_->setText(*detail);
    }
    bar_->setVisible(command.has_value());
    // Also called when there is no command: the empty string replaces the old one, so a hidden bar
    // does not hold on to a command that no longer applies.
    bar_->setCommand(command.value_or(std::string()));
    showState();
}

// Shows what depends on both the state and the theme, namely the title's case and the chip's word
// and colours. That is why setState() and applyLook() both end up here.
void ToolBox::showState() {
    const Theme& theme = *theme_;
    title_->setFullText(theme.cased(titleRaw_));
    if (chip_) {
        const QString word = ready_ ? QStringLiteral("Ready") : QStringLiteral("Need");
        if (chip_->text() != word) {
            chip_->setText(word);
        }
        chip_->setColors(ready_ ? theme.accent : theme.warn,
                         theme.isPhosphor ? theme.background : QColor(Qt::white));
    }
}

void ToolBox::applyLook() {
    const Theme& theme = *theme_;
    title_->setLook(LookFont::of(theme, 12, true), theme.text);
    detail_->setLook(LookFont::of(theme, 11), theme.dim);
    if (chip_) {
        chip_->setTheme(theme);
    }
    showState();
    update();
}

void ToolBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1-point line centred half a point inside, so that all of it lies within the box.
    const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(theme_->isPhosphor ? theme_->faint : QColor(Qt::black), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(Shapes::rounded(edge, 3));
}

// --- ConversionHelpSheet ---

ConversionHelpSheet::ConversionHelpSheet(ShareModel& model, QWidget* parent)
    : QWidget(parent), model_(model), theme_(&Theme::of(model.uiTheme())) {
    const Theme& theme = *theme_;
    title_ = new LineText(this);
    done_ = new A2Button(QStringLiteral("Done"), A2ButtonStyle(theme, true), this);
    intro_ = new WrapText(this);
    intro_->setText(introduction());
    // The boxes are stored and laid out by index, and toolBox() uses a Tool's value as that index,
    // so the order of the enum is also the order on the sheet.
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        boxes_[i] = new ToolBox(model_, theme, true, this);
    }
    combined_ = new ToolBox(model_, theme, false, this);
    recheck_ = new A2Button(QStringLiteral("Recheck"), A2ButtonStyle(theme), this);
    recheck_->setToolTip(QStringLiteral("Look again for ffmpeg and python3. No quit needed."));
    readyNote_ = new LineText(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(title_, 1, Qt::AlignVCenter);
    titleRow->addWidget(done_, 0, Qt::AlignVCenter);
    column->addLayout(titleRow);
    column->addWidget(intro_);
    for (ToolBox* b : boxes_) {
        column->addWidget(b);
    }
    column->addWidget(combined_);
    auto* footer = new QHBoxLayout;
    footer->addWidget(recheck_, 0, Qt::AlignVCenter);
    footer->addWidget(readyNote_, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    column->addLayout(footer);

    setMinimumWidth(640);
    setMaximumWidth(720);

    connect(done_, &QAbstractButton::clicked, this, &ConversionHelpSheet::doneClicked);
    // The package manager is looked up first so that the refresh shows the new answer. The
    // explicit sync() is needed because packageManager_ belongs to the sheet: the model cannot
    // report a change in it, and its own status may come out the same as before.
    connect(recheck_, &QAbstractButton::clicked, this, [this] {
        lookForPackageManager();
        model_.recheckConversionTools();
        sync();
    });
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::conversion, this,
                    &ConversionHelpSheet::sync);

    // The order matters: sync() shows packageManager_, so the search comes first. applyLook() must
    // be called by name, because theme_ is already set to the current theme and sync() would see
    // no change to apply.
    lookForPackageManager();
    applyLook();
    sync();
}

QString ConversionHelpSheet::introduction() {
    return QStringLiteral("Disks need nothing extra. Audio (MP3 and the rest) needs ffmpeg. "
                          "Pictures (JPEG and the rest) need python3 with numpy and Pillow. Copy "
                          "a command, paste it in a terminal, then Recheck. You do not have to "
                          "quit this app.");
}

std::optional<std::string> ConversionHelpSheet::findPackageManager() {
    return ConversionTools::firstExecutable(ConversionTools::pathCandidates("apt-get"));
}

// Finding python3 is not enough to be ready, so there are three answers: everything is there,
// python3 itself is missing, or python3 is there without its two packages.
QString ConversionHelpSheet::picturesDetail(const ConversionTools::Status& status) {
    if (status.picturesReady) {
        // The fallback covers a status that says ready but carries no path; the line would then
        // read "Found at . JPEG / PNG convert to SHR."
        return QStringLiteral("Found at ") + qs(status.pythonPath.value_or(std::string())) +
               QStringLiteral(". JPEG / PNG convert to SHR.");
    }
    if (!status.pythonPath) {
        // The distribution's own python3 is the one its numpy and Pillow packages serve.
        return QStringLiteral("Without this, only .shr pictures are shared.");
    }
    return QStringLiteral("python3 is there. Still need numpy and Pillow (Copy the line).");
}

// Works from its arguments alone and touches no widget. With ffmpegPath at /usr/bin/ffmpeg, the
// audio box is ready, reads "Found at /usr/bin/ffmpeg. MP3 / WAV / FLAC convert to PCM." and has
// no command; without a path it is not ready, says that only .pcm audio is shared, and carries the
// install line.
ConversionHelpSheet::Box
ConversionHelpSheet::box(Tool tool, const ConversionTools::Status& status,
                         const std::optional<std::string>& packageManager) {
    Box b;
    switch (tool) {
    case Tool::disks:
        b.title = QStringLiteral("Disks");
        b.ready = true;
        b.detail = QStringLiteral("Ready. .2mg / .po / .hdv share as-is.");
        break;
    case Tool::packages:
        // The install lines below are apt-get's; there is no installer line for a package
        // manager itself, so this box only says whether the lines can run here.
        b.title = QStringLiteral("Packages  apt-get");
        b.ready = packageManager.has_value();
        b.detail = packageManager
                       ? QStringLiteral("Found at ") + qs(*packageManager)
                       : QStringLiteral("The lines below are for apt-get (Debian and its kin). "
                                        "Elsewhere, install the same packages with your "
                                        "system's package manager.");
        break;
    case Tool::audio:
        b.title = QStringLiteral("Audio  ffmpeg");
        b.ready = status.ffmpegPath.has_value();
        b.detail = status.ffmpegPath ? QStringLiteral("Found at ") + qs(*status.ffmpegPath) +
                                           QStringLiteral(". MP3 / WAV / FLAC convert to PCM.")
                                     : QStringLiteral("Without this, only .pcm audio is shared.");
        // The install line is offered whenever ffmpeg is missing, whether or not apt-get was
        // found: the Packages box tells the reader about that, but does not hold the line back.
        if (!b.ready) {
            b.command = std::string(ConversionTools::ffmpegInstall);
        }
        break;
    case Tool::pictures:
        b.title = QStringLiteral("Pictures  python3");
        b.ready = status.picturesReady;
        b.detail = picturesDetail(status);
        if (!b.ready) {
            b.command = std::string(ConversionTools::pythonInstall);
        }
        break;
    }
    return b;
}

// The index is not checked, so boxes_ must have a place for each value of Tool.
ToolBox* ConversionHelpSheet::toolBox(Tool tool) const {
    return boxes_[static_cast<std::size_t>(tool)];
}

// The answer is kept so that sync(), which also runs for a mere change of look or a copied
// command, need not search the disk each time.
void ConversionHelpSheet::lookForPackageManager() {
    packageManager_ = findPackageManager();
}

// The sheet does not close itself; it only tells the model that the help is dismissed.
void ConversionHelpSheet::doneClicked() {
    model_.dismissConversionHelp();
}

// Sets the title and the ready note again along with their fonts, since their letter case depends
// on the theme.
void ConversionHelpSheet::applyLook() {
    const Theme& theme = *theme_;
    title_->setLook(LookFont::of(theme, 16, true), theme.isPhosphor ? theme.titleText : theme.text);
    title_->setFullText(theme.cased(QStringLiteral("Conversion tools")));
    done_->setButtonStyle(A2ButtonStyle(theme, true));
    intro_->setLook(LookFont::of(theme, 11), theme.dim);
    for (ToolBox* b : boxes_) {
        b->setTheme(theme);
    }
    combined_->setTheme(theme);
    recheck_->setButtonStyle(A2ButtonStyle(theme));
    readyNote_->setLook(LookFont::of(theme, 11, true), theme.accent);
    readyNote_->setFullText(theme.cased(QStringLiteral("Both converters ready.")));
    update();
}

void ConversionHelpSheet::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    // Compares addresses, not contents, so the whole look is applied again only when Theme::of()
    // gives another object than last time.
    if (&theme != theme_) {
        theme_ = &theme;
        applyLook();
    }
    const ConversionTools::Status& status = model_.conversionState().conversion();
    // On the first call seen_ is empty, so the search the constructor has just made is not
    // repeated. After that, a status equal to the last one leaves packageManager_ alone, while a
    // difference, such as ffmpeg having appeared, starts a new search.
    if (seen_ && *seen_ != status) {
        // A probe made elsewhere: the package manager may have come or gone with the rest.
        lookForPackageManager();
    }
    seen_ = status;
    // The boxes are filled again even when their status is unchanged, because setState() is also
    // the way by which the bars learn that a command was copied and renew their Copy labels.
    for (Tool tool : allTools) {
        const Box b = box(tool, status, packageManager_);
        toolBox(tool)->setState(b.title, b.ready, b.detail, b.command);
    }
    // The ready flag has no visible effect here, as it only drives the chip and this box was made
    // without one. Its command stays on offer even when both converters are present.
    combined_->setState(QStringLiteral("Both conversions, one line"), true, std::nullopt,
                        std::string(ConversionTools::allInstall));
    // Both converters must be ready for the note to show; whether apt-get was found plays no part.
    readyNote_->setVisible(status.ffmpegPath.has_value() && status.picturesReady);
}

void ConversionHelpSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme_->panel);
}

} // namespace vusk

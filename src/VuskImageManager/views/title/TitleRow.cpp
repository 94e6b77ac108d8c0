#include "views/title/TitleRow.h"

#include "mirror/LocalCatalog.h"
#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/style/A2Button.h"
#include "views/style/LineText.h"
#include "views/style/PromptCursor.h"
#include "views/style/RainbowStripes.h"
#include "views/style/Shapes.h"
#include "views/style/TextFormat.h"
#include "views/title/LookToggle.h"

#include <QHBoxLayout>

namespace vusk {

TitleRow::TitleRow(ShareModel& model, QWidget* parent)
    : QWidget(parent), model_(model), prompt_(new PromptCursor(Theme::of(model.uiTheme()), this)),
      stripes_(new RainbowStripes(26, this)), title_(new LineText(this)),
      version_(new LineText(this)), conversion_(new A2Button(QStringLiteral("Conversion tools..."),
                                                             {Theme::of(model.uiTheme())}, this)),
      toggle_(new LookToggle(model, this)), site_(new LineText(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(prompt_, 0, Qt::AlignVCenter);
    row->addWidget(stripes_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 1, Qt::AlignVCenter);
    row->addWidget(version_, 0, Qt::AlignVCenter);
    row->addWidget(conversion_, 0, Qt::AlignVCenter);
    row->addWidget(toggle_, 0, Qt::AlignVCenter);
    row->addWidget(site_, 0, Qt::AlignVCenter);

    // The title takes the room the others leave; it shrinks to 55 % before it is cut.
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    title_->setMinimumTextWidth(80);
    title_->setMinimumScale(0.55);
    title_->setElide(Qt::ElideRight);
    version_->setFullText(TextFormat::versionString());
    version_->setToolTip(QStringLiteral("Version and build number (commits in the tree)"));
    version_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    site_->setFullText(siteText());
    site_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    conversion_->setToolTip(
        QStringLiteral("ffmpeg for audio, python3 + numpy + Pillow for pictures"));
    // The sheet reports what is installed now; the search runs off the main thread, as the Help
    // menu's does, so that the window stays live while python3 candidates are tried.
    connect(conversion_, &QAbstractButton::clicked, this, [this] {
        // The model calls back only while it exists; the row may be gone by then.
        ShareModel* model = &model_;
        model_.probeConversionToolsThen([model] { model->setShowConversionHelp(true); });
    });

    model_.onChange(ShareModel::Aspect::look, this, &TitleRow::sync);
    sync();
}

QString TitleRow::title(bool phosphor) {
    const QString title = QStringLiteral("Vusk Image and Audio Manager");
    return (phosphor ? Theme::phosphor() : Theme::gsFinder()).cased(title);
}

QString TitleRow::siteText() {
    return QString::fromStdString(LocalCatalog::host(LocalCatalog::catalogURL()));
}

void TitleRow::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    // Only the look's own mark is on screen; the hidden prompt stops its blink timer.
    prompt_->setTheme(theme);
    prompt_->setVisible(theme.isPhosphor);
    stripes_->setVisible(!theme.isPhosphor);
    title_->setFullText(title(theme.isPhosphor));
    title_->setLook(LookFont::of(theme, 20, true), theme.titleText);
    const QColor small = theme.isPhosphor ? theme.dim : Shapes::faded(Qt::white, 0.7);
    version_->setLook(LookFont::of(theme, 11), small);
    site_->setLook(LookFont::of(theme, 11), small);
    conversion_->setButtonStyle({theme});
}

} // namespace vusk

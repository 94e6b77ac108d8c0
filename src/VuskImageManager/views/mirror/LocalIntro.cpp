/*
 * Lays out fixed explanatory texts above a row with the catalog's folder and the button that
 * changes it. The wording is set once in the constructor, while sync() renews the looks, the
 * folder's path and the button's state on each look or mirror change. A click only asks the model;
 * the path shown is always read back from the mirror.
 */
#include "views/mirror/LocalIntro.h"

#include "mirror/LocalCatalog.h"
#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/mirror/LocalPanel.h"
#include "views/style/A2Button.h"
#include "views/style/LineText.h"
#include "views/style/WrapLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vusk {

namespace {

// A string_view need not end in a null character, so its length is passed along.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

LocalIntro::LocalIntro(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setMaximumWidth(maxWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 0);
    column->setSpacing(8);
    headline_ = new WrapLabel(this);
    headline_->setText(qs(LocalCatalog::name) + QStringLiteral(" keeps the whole ") +
                       LocalPanel::siteHost() + QStringLiteral(" disk catalog on this computer."));
    listed_ = new WrapLabel(this);
    listed_->setText(QStringLiteral(
        "The card lists it as its own row on Browse Disks, with the same categories and Find, and "
        "every image is writable. It stays apart from your library."));
    howTo_ = new WrapLabel(this);
    howTo_->setText(QStringLiteral("On the card, open Image/Audio Source (7 in the card menu), "
                                   "press S to scan, pick this computer, then C for ") +
                    qs(LocalCatalog::name) +
                    QStringLiteral(" or T for all four. Browse Disks shows it once images are "
                                   "downloaded and sharing is on."));
    about_ = new WrapLabel(this);
    about_->setText(QStringLiteral("About 2 GB. It goes in:"));
    for (QLabel* label : {headline_, listed_, howTo_})
        column->addWidget(label);
    // The extra gap sets the size line apart from the explanation and groups it with the folder
    // row below.
    column->addSpacing(6);
    column->addWidget(about_);

    auto* where = new QHBoxLayout;
    where->setSpacing(10);
    folder_ = new LineText(this);
    // Cutting the middle keeps both the start of the path and its last folder in sight.
    folder_->setElide(Qt::ElideMiddle);
    folder_->setMinimumTextWidth(40);
    change_ =
        new A2Button(QStringLiteral("Change..."), A2ButtonStyle(Theme::of(model.uiTheme())), this);
    change_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    where->addWidget(folder_, 1);
    where->addWidget(change_);
    column->addLayout(where);
    // Takes up the spare height, so the texts stay together at the top.
    column->addStretch(1);

    connect(change_, &A2Button::clicked, this, [this] { model_.chooseLocalDir(); });
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::mirror, this, &LocalIntro::sync);
    sync();
}

void LocalIntro::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    headline_->setLook(LookFont::of(theme, 13, true), theme.text);
    for (WrapLabel* label : {listed_, howTo_, about_})
        label->setLook(LookFont::of(theme, 12), theme.dim);
    folder_->setLook(LookFont::of(theme, 12, true), theme.text);
    // local() is null until there is a library folder. It must be tested before dir() is read, and
    // the text then says what to do first.
    folder_->setFullText(model_.mirror().local()
                             ? LocalPanel::tildePath(model_.mirror().local()->dir())
                             : QStringLiteral("(choose a library folder first)"));
    // Uses the same test as the path above, so the button can't be clicked while there is no local
    // catalog to move.
    change_->setEnabled(model_.mirror().local() != nullptr);
    change_->setButtonStyle(A2ButtonStyle(theme));
}

} // namespace vusk

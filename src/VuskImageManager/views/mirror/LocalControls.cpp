/*
 * Builds the controls once and then keeps them current from one place: sync() reads the mirror's
 * state, rewrites the texts, looks and visibility, and ends by sharing out the width of the first
 * row. The click handlers change no widget themselves; they call the model or the mirror, or emit
 * a signal, and the controls follow when the model reports a look or mirror change. A resize needs
 * only the width sharing, so it skips the rest.
 */
#include "views/mirror/LocalControls.h"

#include "mirror/LocalCatalog.h"
#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/mirror/LocalPanel.h"
#include "views/style/A2Button.h"
#include "views/style/LineText.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace vusk {

namespace {

// Texts that may give way when the row runs short keep at least this much.
constexpr int leastText = 24;

} // namespace

LocalControls::LocalControls(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    const Theme& theme = Theme::of(model.uiTheme());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 14, 12, 10);
    column->setSpacing(6);

    // Kept as a member because fitFirstRow() walks the row's items to add up their widths.
    auto* first = first_ = new QHBoxLayout;
    first->setSpacing(10);
    notDownloaded_ = new LineText(this);
    images_ = new LineText(this);
    titles_ = new LineText(this);
    titles_->setElide(Qt::ElideRight);
    yours_ = new LineText(this);
    newer_ = new LineText(this);
    for (LineText* t : {notDownloaded_, images_, titles_, yours_, newer_})
        first->addWidget(t);
    // The expanding spacer takes the spare width, which holds the counts at the left and the
    // buttons at the right.
    first->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Buttons made with an empty text get their wording from sync(), since it depends on the
    // mirror's state.
    sort_ = new A2Button(QString(), A2ButtonStyle(theme), this);
    sort_->setToolTip(QStringLiteral("Name: A-Z. Status: newer copies first, then Yours (Local)."));
    stop_ = new A2Button(QStringLiteral("Stop"), A2ButtonStyle(theme, false, theme.warn), this);
    sync_ = new A2Button(QString(), A2ButtonStyle(theme), this);
    reset_ = new A2Button(QString(), A2ButtonStyle(theme), this);
    reset_->setToolTip(QStringLiteral("Take a fresh copy from ") + LocalPanel::siteHost() +
                       QStringLiteral(" in place of one you changed."));
    show_ = new A2Button(QStringLiteral("Show in File Manager"), A2ButtonStyle(theme), this);
    for (A2Button* b : {sort_, stop_, sync_, reset_, show_})
        first->addWidget(b);
    column->addLayout(first);

    // A job's line can be of any length, so it may shrink and lose its end.
    jobLine_ = new LineText(this);
    jobLine_->setMinimumTextWidth(leastText);
    jobLine_->setElide(Qt::ElideRight);
    jobLine_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(jobLine_);

    second_ = new QWidget(this);
    auto* second = new QHBoxLayout(second_);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(10);
    added_ = new LineText(second_);
    added_->setToolTip(QStringLiteral(
        "Disk images you put in the folder yourself. They are listed with the catalog. Sync, "
        "Reset and Remove Local Catalog leave them alone."));
    // Cut in the middle, so that both the start and the end of the text stay readable in a narrow
    // panel.
    synced_ = new LineText(second_);
    synced_->setMinimumTextWidth(leastText);
    synced_->setElide(Qt::ElideMiddle);
    remove_ = new A2Button(QStringLiteral("Remove Local Catalog..."),
                           A2ButtonStyle(theme, false, theme.warn), second_);
    remove_->setToolTip(QStringLiteral("Delete the whole local catalog from this computer, Yours "
                                       "(Local) copies included. It asks twice."));
    second->addWidget(added_);
    second->addWidget(synced_);
    second->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    second->addWidget(remove_);
    column->addWidget(second_);

    // The present order is read at the click, not captured here, so each click flips whatever
    // order is then in force.
    connect(sort_, &A2Button::clicked, this,
            [this] { model_.setLocalSortStatus(!model_.mirror().sortStatus()); });
    connect(stop_, &A2Button::clicked, this, [this] { model_.stopLocal(); });
    connect(sync_, &A2Button::clicked, this, &LocalControls::syncOrDownload);
    connect(reset_, &A2Button::clicked, this, &LocalControls::resetRequested);
    // No file is named here, unlike in the list's row menu, which passes the file of its row.
    connect(show_, &A2Button::clicked, this, [this] { model_.mirror().reveal(std::nullopt); });
    connect(remove_, &A2Button::clicked, this, [this] { model_.localRemoveAsk(); });
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::mirror, this,
                    &LocalControls::sync);
    // The first call fills in the texts left empty above, without waiting for the model to report
    // a change.
    sync();
}

// One button starts either job. The choice rests on the same enabled() test that gives the button
// its label in sync(), so the two must be changed together.
void LocalControls::syncOrDownload() {
    model_.startLocal(model_.mirror().enabled() ? MirrorState::Job::sync
                                                : MirrorState::Job::download);
}

// Reads the enabled state that sync() last set, so it has no rule of its own about what can be
// reset.
qreal LocalControls::resetOpacity() const {
    return reset_->isEnabled() ? 1.0 : A2Button::disabledOpacity;
}

// Three states decide what shows. Idle and not enabled: the "Not downloaded yet" text and
// Download. Idle and enabled: the counts, Sort, Sync, Reset and the second row. Busy: Stop and the
// job's line take the place of Sync, Reset and the second row, while the left side still follows
// enabled(), so a first download runs beside "Not downloaded yet".
void LocalControls::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    const bool enabled = model_.mirror().enabled();
    const bool busy = model_.mirror().busy();
    const LocalCatalog::Counts counts = model_.mirror().counts();

    notDownloaded_->setVisible(!enabled);
    notDownloaded_->setLook(LookFont::of(theme, 12, true), theme.text);
    notDownloaded_->setFullText(QStringLiteral("  ") +
                                theme.cased(QStringLiteral("Not downloaded yet")));
    for (LineText* t : {images_, titles_, yours_, newer_})
        t->setVisible(enabled);
    images_->setLook(LookFont::of(theme, 12, true), theme.text);
    images_->setFullText(QStringLiteral("  ") + QString::number(counts.images) +
                         QStringLiteral(" ") + theme.cased(QStringLiteral("images")));
    titles_->setLook(LookFont::of(theme, 11), theme.dim);
    titles_->setFullText(QString::number(counts.titles) + QStringLiteral(" titles  ") +
                         QString::fromStdString(LocalCatalog::fmtMB(counts.bytes)));
    // Bold and coloured only from one image up; a count of 0 stays plain and dim, so it doesn't
    // draw the eye.
    yours_->setLook(LookFont::of(theme, 11, counts.yours >= 1),
                    counts.yours >= 1 ? theme.category : theme.dim);
    yours_->setFullText(QString::number(counts.yours) + QStringLiteral(" yours (local)"));
    newer_->setLook(LookFont::of(theme, 11, counts.newer >= 1),
                    counts.newer >= 1 ? theme.warn : theme.dim);
    newer_->setFullText(QString::number(counts.newer) + QStringLiteral(" newer on a2vusk"));

    sort_->setVisible(enabled);
    sort_->setText(model_.mirror().sortStatus() ? QStringLiteral("Sort: Status")
                                                : QStringLiteral("Sort: Name"));
    sort_->setButtonStyle(A2ButtonStyle(theme));
    stop_->setVisible(busy);
    stop_->setButtonStyle(A2ButtonStyle(theme, false, theme.warn));
    sync_->setVisible(!busy);
    sync_->setText(enabled ? QStringLiteral("Sync") : QStringLiteral("Download"));
    sync_->setButtonStyle(A2ButtonStyle(theme, !enabled));
    sync_->setToolTip(enabled ? QStringLiteral("Fetch new and changed titles now. Images marked "
                                               "Yours (Local) are left alone. It also syncs by "
                                               "itself at launch and once a day.")
                              : QStringLiteral("Download the whole ") + LocalPanel::siteHost() +
                                    QStringLiteral(" disk catalog, about 2 GB."));
    // With a single image to reset, the button names that one and is enabled whatever the count
    // says. Otherwise it means all of them and needs at least one: with yours at 0 it stays
    // visible but disabled.
    const bool one = LocalPanel::resetOne(model_).has_value();
    reset_->setVisible(!busy && enabled);
    reset_->setText(one ? QStringLiteral("Reset This Image...")
                        : QStringLiteral("Reset All Yours (Local)..."));
    reset_->setEnabled(one || counts.yours >= 1);
    reset_->setButtonStyle(A2ButtonStyle(theme));
    show_->setButtonStyle(A2ButtonStyle(theme));

    jobLine_->setVisible(busy);
    jobLine_->setLook(LookFont::of(theme, 11, true), theme.warn);
    jobLine_->setFullText(QStringLiteral("  ") + QString::fromStdString(model_.mirror().jobLine()));

    second_->setVisible(!busy && enabled);
    // This hides the text within the row; the row's own visibility, set just above, still comes
    // first.
    added_->setVisible(counts.added >= 1);
    added_->setLook(LookFont::of(theme, 11, true), theme.added);
    added_->setFullText(QStringLiteral("  ") + QString::number(counts.added) +
                        QStringLiteral(" added (local)"));
    synced_->setLook(LookFont::of(theme, 10), theme.isPhosphor ? theme.faint : theme.dim);
    synced_->setFullText(LocalPanel::syncedLine(model_));
    remove_->setButtonStyle(A2ButtonStyle(theme, false, theme.warn));
    // Must come last: the widths it adds up depend on the texts, fonts and visibility set above.
    fitFirstRow();
}

void LocalControls::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitFirstRow();
}

// The buttons of the first row always keep their natural size. When the row is short of room,
// the titles text gives way first, down to a few letters; only when that is not enough (the
// narrowest panel, in a wide font) do the other counts give way, the newer count first and the
// images count last, each cut with an ellipsis.
void LocalControls::fitFirstRow() {
    const QMargins margins = layout()->contentsMargins();
    // Starts as minus the room inside the margins, so that after the widths are added a positive
    // value is the shortage. At a width of 624 it starts at -600, and 650 of content leaves 50 too
    // much.
    int short_ = -(width() - margins.left() - margins.right());
    int shown = 0;
    for (int i = 0; i < first_->count(); ++i) {
        QLayoutItem* item = first_->itemAt(i);
        // The item of a hidden widget counts as empty. It takes neither width nor spacing in the
        // row, so it must not be counted here either.
        if (item->isEmpty())
            continue;
        ++shown;
        if (auto* text = qobject_cast<LineText*>(item->widget()))
            short_ += text->sizeHint().width();
        else if (item->widget())
            short_ += item->widget()->sizeHint().width();
        else
            short_ += item->minimumSize().width();
    }
    // Spacing lies only between neighbours: 8 shown items add 7 gaps, or 70. The max keeps an
    // empty row from adding a negative gap.
    short_ += first_->spacing() * std::max(0, shown - 1);
    // Each text gives what it can and passes the rest on. If 120 is missing and the titles text is
    // 100 wide, it gives 76 and keeps 24, and the newer count is asked for the other 44. With room
    // to spare the shortage is negative, each gives 0, and texts cut earlier get their natural
    // width back.
    for (LineText* text : {titles_, newer_, yours_, images_}) {
        const int natural = text->sizeHint().width();
        // The inner max keeps the upper bound from falling below 0 for a text narrower than
        // leastText, as std::clamp requires.
        const int give = std::clamp(short_, 0, std::max(0, natural - leastText));
        // 0 holds the text at its natural width.
        text->setMinimumTextWidth(give > 0 ? natural - give : 0);
        short_ -= give;
    }
}

} // namespace vusk

/*
 * Stacks summary line, header, divider and rows inside one framed panel, and keeps the frame's
 * theme and title in step with the model. The constructor gives the panel its first theme and
 * title directly, so sync() is left to handle later changes of look or filter. The widget and its
 * divider hold the model by reference, so the model must outlive them.
 */
#include "views/library/LibraryTable.h"

#include "model/ShareModel.h"
#include "views/library/LibraryBody.h"
#include "views/library/LibraryHeader.h"
#include "views/library/SummaryLine.h"
#include "views/style/PanelStyle.h"
#include "views/style/Shapes.h"

#include <QPainter>
#include <QVBoxLayout>

namespace vusk {

namespace {

// The thin line under the header: faint in the phosphor look, black at 35 % in the IIGS look.
class Divider : public QWidget {
public:
    Divider(ShareModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // The colour is looked up at each paint, so a new look needs no more than an update() from
    // LibraryTable::sync().
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const Theme& theme = Theme::of(model_.uiTheme());
        p.fillRect(rect(), theme.isPhosphor ? theme.faint : Shapes::faded(Qt::black, 0.35));
    }

private:
    ShareModel& model_;
};

} // namespace

LibraryTable::LibraryTable(ShareModel& model, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model),
      panel_(new PanelStyle(Theme::of(model.uiTheme()), tableTitle(model), this)) {
    panel_->fillParent();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    summary_ = new SummaryLine(model_, content);
    header_ = new LibraryHeader(model_, snapshot, content);
    divider_ = new Divider(model_, content);
    body_ = new LibraryBody(model_, snapshot, content);
    column->addWidget(summary_);
    column->addWidget(header_);
    column->addWidget(divider_);
    // The stretch of 1 gives the rows all the height the three widgets above leave over.
    column->addWidget(body_, 1);
    panel_->setContent(content);

    // The title names the kind and the folder.
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::filter, this,
                    &LibraryTable::sync);
}

QString LibraryTable::tableTitle(const ShareModel& model) {
    QString title;
    switch (model.table().kindFilter()) {
    case TableState::KindFilter::all:
        title = QStringLiteral("Disk Images, Audio & Pictures");
        break;
    case TableState::KindFilter::disks:
        title = QStringLiteral("Disk Images");
        break;
    case TableState::KindFilter::audio:
        title = QStringLiteral("Audio");
        break;
    case TableState::KindFilter::pictures:
        title = QStringLiteral("Pictures");
        break;
    }
    // With no folder chosen the title is the kind alone. A folder "games/rpg" under the disks
    // filter gives "Disk Images in rpg"; a path without a slash is used whole.
    if (const std::optional<std::string>& folder = model.table().selectedFolder()) {
        const QString path = QString::fromStdString(*folder);
        title += QStringLiteral(" in ") + path.section(QLatin1Char('/'), -1);
    }
    return title;
}

void LibraryTable::sync() {
    panel_->setTheme(Theme::of(model_.uiTheme()));
    panel_->setTitle(tableTitle(model_));
    divider_->update();
}

} // namespace vusk

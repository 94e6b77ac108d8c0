/*
 * Builds the panel from which a person shares a folder of images, and keeps its controls in step
 * with the model. The constructor makes the widgets once, wires their clicks to calls on the model
 * and registers the sync methods, so a click changes the model and the model's reports change what
 * is shown. sync() reads the whole state again and ends with syncRunning(), syncAddress() and
 * syncError(), which also run alone when ShareState reports their concern. The widgets hold no
 * state of their own that counts: the sync methods overwrite labels, checks and colours from the
 * model.
 */
#include "views/sharing/ShareCard.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/sharing/FileTypesRow.h"
#include "views/sharing/PortField.h"
#include "views/style/A2Button.h"
#include "views/style/A2Toggle.h"
#include "views/style/CategoryBadge.h"
#include "views/style/FirstBaselineRow.h"
#include "views/style/InverseChip.h"
#include "views/style/LineText.h"
#include "views/style/PanelStyle.h"
#include "views/style/Shapes.h"
#include "views/style/WrapLabel.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

namespace vusk {

namespace {

// The new layout joins the column while still empty, so the rows stand in the order of the calls
// to this function. The column owns it from then on, and the caller only fills it.
QHBoxLayout* row(QVBoxLayout* column, int spacing) {
    auto* r = new QHBoxLayout;
    r->setSpacing(spacing);
    column->addLayout(r);
    return r;
}

} // namespace

ShareCard::ShareCard(ShareModel& model, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model) {
    const Theme& theme = Theme::of(model.uiTheme());
    panel_ = new PanelStyle(theme, QStringLiteral("Sharing"), this);
    panel_->fillParent();

    // Made without a parent, since setContent() hands it to the panel once its rows are complete.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // The library row.
    libraryChip_ = new InverseChip(QStringLiteral("Library"), theme, content);
    folder_ = new LineText(content);
    // The end of a path tells more than its middle, so a long one loses its middle and keeps both
    // its root and its last folder. Together with the small minimum width, this lets the card
    // narrow without the path pushing the buttons out.
    folder_->setElide(Qt::ElideMiddle);
    folder_->setMinimumTextWidth(40);
    folder_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    choose_ = new A2Button(QStringLiteral("Choose..."), {theme}, content);
    writable_ = new A2Toggle(QStringLiteral("Writable"), {theme}, content);
    writable_->setToolTip(QStringLiteral(
        "Accept block writes from the card back into these images. Read-only shares make GS/OS "
        "show every volume locked after its first write attempt."));
    announce_ = new A2Toggle(QStringLiteral("Announce on LAN"), {theme}, content);
    announce_->setToolTip(QStringLiteral(
        "Advertise this share over Bonjour (_vusk-share._tcp) so cards can find it without "
        "typing the address. Discovery is advisory only; nothing is sent unless something "
        "asks."));
    QHBoxLayout* library = row(column, 8);
    library->addWidget(libraryChip_, 0, Qt::AlignVCenter);
    // The folder is the only item here with a stretch factor, so it takes the spare width while
    // the chip, the button and the toggles keep their own sizes.
    library->addWidget(folder_, 1, Qt::AlignVCenter);
    library->addWidget(choose_, 0, Qt::AlignVCenter);
    library->addWidget(writable_, 0, Qt::AlignVCenter);
    library->addWidget(announce_, 0, Qt::AlignVCenter);

    fileTypes_ = new FileTypesRow(theme, content);
    column->addWidget(fileTypes_);

    // The address row.
    urlChip_ = new InverseChip(QStringLiteral("Image Source URL"), theme, content);
    url_ = new LineText(content);
    url_->setElide(Qt::ElideMiddle);
    url_->setMinimumTextWidth(40);
    url_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    url_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    copy_ = new A2Button(QStringLiteral("Copy"), {theme}, content);
    // The port control registers with the model itself, so none of the sync methods here touch it.
    // It is also the only part of the card that is told about snapshot mode.
    port_ = new PortField(model_, snapshot, content);
    // It starts without a label: syncRunning(), reached from the sync() that ends this
    // constructor, gives it Start Sharing or Stop Sharing.
    startStop_ = new A2Button(QString(), {theme, true}, content);
    QHBoxLayout* address = row(column, 8);
    address->addWidget(urlChip_, 0, Qt::AlignVCenter);
    address->addWidget(url_, 1, Qt::AlignVCenter);
    address->addWidget(copy_, 0, Qt::AlignVCenter);
    address->addWidget(port_, 0, Qt::AlignVCenter);
    address->addWidget(startStop_, 0, Qt::AlignVCenter);

    hint_ = new WrapLabel(content);
    // Set once, like the legend's text: neither depends on the state nor goes through
    // theme.cased(), so sync() only has to renew their looks.
    hint_->setText(hintText());
    column->addWidget(hint_);

    legend_ = new QWidget(content);
    badge_ = new CategoryBadge(theme, true, legend_);
    legendText_ = new WrapLabel(legend_);
    legendText_->setText(legendText());
    // The badge's baseline is passed as a function, not a number, because it can change with the
    // theme. sync() calls realign() after restyling so that the row asks for it again.
    legendRow_ = new FirstBaselineRow(
        badge_, [this] { return badge_->baseline(); }, legendText_, 6);
    legend_->setLayout(legendRow_);
    column->addWidget(legend_);

    error_ = new WrapLabel(content);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error_);

    panel_->setContent(content);

    connect(choose_, &QAbstractButton::clicked, this, [this] { model_.chooseFolder(); });
    // clicked, unlike toggled, is not emitted by setChecked(). sync() can therefore write the
    // model's value back into the toggles without setting the model a second time.
    connect(writable_, &QAbstractButton::clicked, this,
            [this](bool on) { model_.setWritable(on); });
    connect(announce_, &QAbstractButton::clicked, this,
            [this](bool on) { model_.setAdvertise(on); });
    connect(copy_, &QAbstractButton::clicked, this, [this] { model_.copyURL(); });
    connect(startStop_, &QAbstractButton::clicked, this, &ShareCard::startOrStop);
    // The badge in the legend only turns the categories on; clicking it again asks for the same
    // thing.
    connect(badge_, &QAbstractButton::clicked, this, [this] { model_.setShowCategories(true); });
    // Return anywhere in the window starts or stops, while the button may be used.
    returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    returnKey_->setContext(Qt::WindowShortcut);
    connect(returnKey_, &QShortcut::activated, this, [this] {
        if (startStop_->isEnabled()) {
            startOrStop();
        }
    });

    // The library's folders decide whether the legend shows.
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::sharing |
                        ShareModel::Aspect::library,
                    this, &ShareCard::sync);
    const ShareState& share = model_.share();
    connect(&share, &ShareState::runningChanged, this, &ShareCard::syncRunning);
    connect(&share, &ShareState::addressChanged, this, &ShareCard::syncAddress);
    connect(&share, &ShareState::errorChanged, this, &ShareCard::syncError);
    // This comes last because it uses the widgets made above, returnKey_ and legendRow_ among
    // them, and gives them their first state without waiting for a report from the model.
    sync();
}

// The home folder counts only as a whole leading part of the path, hence the slash in the test.
// With the home /home/me, the path /home/me/disks gives ~/disks, /home/me alone gives ~, and
// /home/me2/disks comes back unchanged.
QString ShareCard::tildePath(const QString& path) {
    const QString home = QDir::homePath();
    // An empty home would make the prefix a bare slash, so that /x would come out as ~/x; with /
    // as the home, the root itself would turn into ~. In both cases the path is returned as it is.
    if (home.isEmpty() || home == QLatin1String("/")) {
        return path;
    }
    if (path == home) {
        return QStringLiteral("~");
    }
    if (path.startsWith(home + QLatin1Char('/'))) {
        return QLatin1Char('~') + path.mid(home.size());
    }
    return path;
}

QString ShareCard::hintText() {
    return QStringLiteral("On the Apple II: hold M at power-on, or open Vusk Config "
                          "(Ctrl-OpenApple-Esc on a IIGS). Press 7, enter this URL, then Y in "
                          "any Browse.");
}

QString ShareCard::legendText() {
    return QStringLiteral(
        "marks a folder the Apple II lists as a category under Your source. Click a chip to take "
        "a folder off, hover a folder and click the outline to put it on. Labels and order: the "
        "][ button above the folders.");
}

// The one handler for both the button and the Return shortcut, so the two cannot come to act
// differently.
void ShareCard::startOrStop() {
    // What the button does depends on the share at the moment of the click, not on its label;
    // a start still under way counts as sharing, so the click stops it.
    if (model_.share().sharing() || model_.share().starting()) {
        model_.stop();
    } else {
        model_.start();
    }
}

void ShareCard::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    panel_->setTheme(theme);

    libraryChip_->setTheme(theme);
    const QString folder = QString::fromStdString(model_.folderPath());
    // An empty path means that no folder is chosen. The placeholder follows the theme's letter
    // case, but a real path keeps its own letters, as case can tell two folders apart.
    if (folder.isEmpty()) {
        const QString none = QStringLiteral("no folder selected");
        folder_->setFullText(theme.cased(none));
        folder_->setLook(LookFont::of(theme, 12), theme.dim);
    } else {
        folder_->setFullText(tildePath(folder));
        folder_->setLook(LookFont::of(theme, 12), theme.text);
    }
    choose_->setButtonStyle({theme});
    writable_->setToggleStyle({theme});
    writable_->setChecked(model_.writable());
    announce_->setToggleStyle({theme});
    announce_->setChecked(model_.advertise());

    fileTypes_->setTheme(theme);
    urlChip_->setTheme(theme);
    copy_->setButtonStyle({theme});

    // With no folder there is nothing to serve, so the button and the Return key are switched off
    // together.
    const bool canStart = !model_.folderPath().empty();
    startStop_->setEnabled(canStart);
    returnKey_->setEnabled(canStart);

    hint_->setLook(LookFont::of(theme, 11), theme.dim);
    // While the library's first scan runs its folders are not known: the legend keeps its place
    // meanwhile, so that the card below does not move when they arrive (a library has folders
    // more often than not).
    const bool scanned = model_.library().scanned();
    QSizePolicy legendPolicy = legend_->sizePolicy();
    legendPolicy.setRetainSizeWhenHidden(!scanned);
    legend_->setSizePolicy(legendPolicy);
    // There are three cases: before the scan the legend is hidden but its space stays; after a
    // scan that found no folders it is hidden and its space is given up; after one that found some
    // it shows.
    legend_->setVisible(scanned && !model_.library().folders().empty());
    badge_->setTheme(theme);
    legendText_->setLook(LookFont::of(theme, 11), theme.dim);
    // The new theme and font may have moved both baselines, so this must follow the two calls
    // above.
    legendRow_->realign();

    // A change of look needs these calls too: the colours of the address, the start button and the
    // error line are set only there.
    syncRunning();
    syncAddress();
    syncError();
}

void ShareCard::syncRunning() {
    const Theme& theme = Theme::of(model_.uiTheme());
    const bool sharing = model_.share().sharing();
    // While a start is under way the controls behave as while sharing: the port and the
    // announcement are already handed to the server being made.
    const bool on = sharing || model_.share().starting();
    announce_->setEnabled(!on);
    // The address goes by sharing alone, not by a start under way. With sharing() false and
    // starting() true, the button already reads Stop Sharing in the warning colour and Announce is
    // locked, while the chip stays faded and the address dim until the share is up.
    if (sharing) {
        urlChip_->setColors(std::nullopt, std::nullopt);
    } else {
        urlChip_->setColors(Shapes::faded(theme.chipBG, 0.6), std::nullopt);
    }
    const QColor urlColor =
        !sharing ? theme.dim : (theme.isPhosphor ? QColor(Qt::white) : theme.accent);
    url_->setLook(LookFont::of(theme, 16, true), urlColor);
    const QString label = on ? QStringLiteral("Stop Sharing") : QStringLiteral("Start Sharing");
    // The label and the colour both come from the same flag, so a button that would stop the share
    // is never drawn in the accent colour of one that would start it.
    startStop_->setText(theme.cased(label));
    startStop_->setButtonStyle({theme, true, on ? theme.warn : theme.accent});
}

void ShareCard::syncAddress() {
    // The address the model worked out as the share, the port or the machine's addresses
    // changed: listing the machine's network interfaces is no work for every report of the
    // server.
    url_->setFullText(QString::fromStdString(model_.share().shownURL()));
    const QString copy =
        model_.share().copiedPulse() ? QStringLiteral("Copied") : QStringLiteral("Copy");
    // The two words differ in width, so the layout has to be told of a change. The comparison
    // spares it that work when only the address has changed.
    if (copy_->text() != copy) {
        copy_->setText(copy);
        copy_->updateGeometry();
    }
}

void ShareCard::syncError() {
    const Theme& theme = Theme::of(model_.uiTheme());
    // The condition asks whether there is an error, not whether it has any text: an empty message
    // would still show the bare ERROR: prefix.
    if (const std::optional<std::string>& error = model_.share().lastError()) {
        error_->setText(QStringLiteral("ERROR: ") + QString::fromStdString(*error));
        error_->setLook(LookFont::of(theme, 11, true), theme.error);
        error_->setVisible(true);
    } else {
        // The text goes as well as the line, so errorLine() does not keep a message that no longer
        // holds. Once hidden, the label takes no room in the column.
        error_->clear();
        error_->setVisible(false);
    }
}

} // namespace vusk

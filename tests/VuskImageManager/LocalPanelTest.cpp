/*
 * Drives the panel for the local, writable mirror of the catalog with real mouse clicks, then
 * checks what its controls show, what the model holds, what is painted and what lies on disk. The
 * fixture publishes a small catalog, makes the model, optionally runs a download to its end, and
 * only then builds the panel over that model. Alerts are answered by a handler put in place before
 * the click that raises them. Jobs run on after a click, so a test waits for their end before it
 * reads files or counts. The tests at the end need neither world nor panel: they check wording,
 * colours and folder paths directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "MirrorTestSupport.h"
#include "PaintProbe.h"
#include "app/MainWindow.h"
#include "app/WindowFloor.h"
#include "model/HomePath.h"
#include "views/ContentView.h"
#include "views/mirror/LocalControls.h"
#include "views/mirror/LocalIntro.h"
#include "views/mirror/LocalList.h"
#include "views/mirror/LocalListHeader.h"
#include "views/mirror/LocalPanel.h"
#include "views/sharing/ShareCard.h"
#include "views/sidebar/Sidebar.h"
#include "views/style/A2Button.h"
#include "views/style/LineText.h"
#include "views/style/PanelStyle.h"
#include "views/style/ScrollBarLook.h"

namespace vusk {
namespace {

using testing::MirrorWorld;
using testing::SiteTitle;
using testing::waitFor;
using Kind = MirrorState::Sel::Kind;
using Sel = MirrorState::Sel;

// Four titles are enough for the count, sort and stripe checks, and the tests lean on exactly
// these: "4 IMAGES" and four rows come from here. Adding or dropping an entry changes those texts
// and can make the short panel's list scroll differently.
std::vector<SiteTitle> titles() {
    return {
        {"Alpha Quest", "alpha.po", "G", "", true},
        {"Beta Paint", "beta.po", "C", "8"},
        {"Gamma Learn", "gamma.po", "E", "8", true},
        {"Delta Demo", "delta.po", "D", "gs"},
    };
}

// Reads in binary so that the bytes compare exactly with what the site served, with no newline
// translation. A file that cannot be opened gives an empty string rather than an error.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Answers the model's next alert: runs a step first (the world changing while the alert is
// open), then chooses the named button.
class AlertAnswer {
public:
    // Puts a handler into the world's alert slot that captures this object, so the object must be
    // built before the click that raises the alert and stay alive until the alert has been
    // answered.
    AlertAnswer(MirrorWorld& world, QString button, std::function<void()> before = {})
        : world_(world), button_(std::move(button)), before_(std::move(before)) {
        *world_.alerts = [this](const ModelAlert& alert, std::function<void(bool)> answered) {
            // One object answers one alert. A later one is declined at once, without running the
            // step again or replacing the text kept from the first.
            if (answered_) {
                answered(false);
                return;
            }
            // Set before the step runs, so an alert raised by the step itself takes the declining
            // branch above and does not run the step a second time.
            answered_ = true;
            // Message and explanation are joined by a newline, so a test can compare both at once,
            // as in "Reset gamma.po?\nA fresh copy comes from ...".
            text_ = QString::fromStdString(alert.message) + QStringLiteral("\n") +
                    QString::fromStdString(alert.informative);
            if (before_)
                before_();
            // The answer is yes only if the chosen name equals the title of the alert's own
            // proceeding button. With "Reset" as that title, "Reset" answers true and "Cancel"
            // false; a misspelt name would count as a refusal.
            answered(button_ == QString::fromStdString(alert.proceed));
        };
    }
    // The handler holds a pointer to this object, so it is taken out before the object goes. The
    // same pointer is why copying is deleted.
    ~AlertAnswer() { *world_.alerts = nullptr; }
    AlertAnswer(const AlertAnswer&) = delete;
    AlertAnswer& operator=(const AlertAnswer&) = delete;
    bool answered() const { return answered_; }
    const QString& text() const { return text_; }

private:
    MirrorWorld& world_;
    QString button_;
    std::function<void()> before_;
    bool answered_ = false;
    QString text_;
};

class LocalPanelDrive : public ::testing::Test {
protected:
    // The catalog is published before any model exists, so whichever job a test starts first
    // already finds the four titles.
    void SetUp() override { world.publish(titles()); }

    // Makes the model and shows a panel for it alone, with no main window. With true, the download
    // has finished before the panel is built, so the panel starts on a filled mirror; with false
    // it starts on the introduction.
    void open(bool downloaded = true) {
        ShareModel& model = world.make();
        if (downloaded) {
            ASSERT_TRUE(world.runJob("download"));
        }
        model.selectLocal(Sel::of(Kind::all));
        panel = std::make_unique<LocalPanel>(model, false);
        // A fixed size keeps row rectangles and sampled pixels predictable. The heading test later
        // keeps the 980 and changes only the height.
        panel->resize(980, 560);
        panel->show();
        // Visibility checks, clicks and geometry mean something only once the window is really on
        // screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    // Dereferences the model, so it may be called only after open() or world.make() has created
    // it.
    ShareModel& model() { return *world.model; }
    LocalControls& controls() { return *panel->controls(); }

    // The user's own copies of these images, as written outside the share.
    void makeYours(const std::vector<std::string>& files) {
        // The files are changed on disk first and the mirror is told afterwards; the other way
        // round it could look before there was anything to find. Waiting for the end means the
        // caller sees the new counts. The mirror must have been downloaded already.
        for (const auto& f : files)
            world.scribble(f);
        model().mirror().local()->markWritten(false);
        ASSERT_TRUE(world.finish());
    }

    // Finds the row by file name in the list as it stands now, because sorting and selection
    // change the positions. The image must therefore belong to the current selection, and its row
    // must lie within the visible part of the list for the click to land.
    void clickRow(const std::string& file) {
        const auto& rows = model().mirror().rows();
        const auto at =
            std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.file == file; });
        ASSERT_NE(at, rows.end());
        // The distance from the first row is the index the list view uses, and the rectangle is in
        // viewport coordinates, which is why the click goes to the viewport and not to the list.
        const QRectF rect = panel->list()->rowRect(static_cast<std::size_t>(at - rows.begin()));
        QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, {}, rect.center().toPoint());
    }

    // Looks for a piece of text in the whole log so far, not just in lines added since the last
    // step, so a check that something is absent covers the test from its start.
    bool logHas(const std::string& needle) const {
        const auto& lines = world.model->share().logLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(needle) != std::string::npos;
        });
    }

    // The order matters: members are destroyed in reverse, so the panel goes first while the model
    // it refers to, owned by the world, is still there.
    MirrorWorld world;
    std::unique_ptr<LocalPanel> panel;
};

TEST_F(LocalPanelDrive, BeforeTheDownloadItOffersTheDownloadAndTheIntroduction) {
    open(false);
    EXPECT_EQ(panel->panel()->content()->isVisible(), true);
    EXPECT_EQ(LocalPanel::title(model()),
              QStringLiteral("Vusk Catalog Local R/W: Download (about 2 GB)"));
    EXPECT_TRUE(controls().notDownloaded()->isVisible());
    EXPECT_EQ(controls().notDownloaded()->fullText(), QStringLiteral("  NOT DOWNLOADED YET"));
    EXPECT_TRUE(controls().syncButton()->isVisible());
    EXPECT_EQ(controls().syncButton()->text(), QStringLiteral("Download"));
    EXPECT_TRUE(controls().syncButton()->buttonStyle().prominent);
    EXPECT_TRUE(controls().syncButton()->toolTip().contains(
        QString::fromStdString(MirrorState::siteHost())));
    EXPECT_TRUE(controls().showButton()->isVisible());
    EXPECT_FALSE(controls().sortButton()->isVisible());
    EXPECT_FALSE(controls().resetButton()->isVisible());
    EXPECT_FALSE(controls().stopButton()->isVisible());
    EXPECT_FALSE(controls().secondRow()->isVisible());
    EXPECT_FALSE(controls().jobLine()->isVisible());
    EXPECT_TRUE(panel->intro()->isVisible());
    EXPECT_FALSE(panel->list()->isVisible());
    EXPECT_EQ(panel->intro()->folderText()->fullText(),
              QString::fromStdString(world.mirror.string()));
    EXPECT_TRUE(panel->intro()->changeButton()->isEnabled());

    // "Show in File Manager" reveals the folder's parent while the folder does not exist yet.
    QTest::mouseClick(controls().showButton(), Qt::LeftButton);
    ASSERT_EQ(world.revealed->size(), 1u);
    EXPECT_EQ(world.revealed->back(), world.temp.path());
}

// At the window's smallest size the introduction is taller than the room under the controls: it
// scrolls, so that where the 2 GB go and the button that changes the place can be reached, in
// either look.
TEST_F(LocalPanelDrive, AtTheSmallestWindowTheIntroductionScrollsToItsLastLine) {
    // Built by hand instead of through open(), which would also show a panel on its own; here only
    // the one inside the window matters, and findChild fetches it.
    ShareModel& m = world.make();
    m.selectLocal(Sel::of(Kind::all));
    MainWindow window(m);
    window.resize(WindowFloor::floor);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* shownPanel = window.findChild<LocalPanel*>();
    ASSERT_NE(shownPanel, nullptr);
    LocalIntro* intro = shownPanel->intro();
    for (const UITheme look : allUIThemes) {
        SCOPED_TRACE(rawValue(look));
        m.setUiTheme(look);
        QApplication::processEvents();
        QScrollArea* scroll = shownPanel->introScroll();
        ASSERT_NE(scroll, nullptr);
        ASSERT_TRUE(scroll->isVisible());
        // Mapped into the panel's coordinates, since the scroll area's own position is relative to
        // its direct parent and could not be compared with the panel's rectangle.
        const QRect area(scroll->mapTo(shownPanel, QPoint()), scroll->size());
        EXPECT_TRUE(shownPanel->rect().contains(area)) << "inside the panel, above the log";
        // True when the widget lies entirely within the visible part of the scroll area. The
        // position is taken afresh at each call, so the same widget can give false at the top and
        // true after scrolling.
        const auto whole = [&](const QWidget* w) {
            return scroll->viewport()->rect().contains(
                QRect(w->mapTo(scroll->viewport(), QPoint()), w->size()));
        };
        QScrollBar* bar = scroll->verticalScrollBar();
        // The first look leaves the bar at its end, so each pass starts again from the top.
        bar->setValue(0);
        QApplication::processEvents();
        EXPECT_TRUE(whole(intro->headline()));
        // Makes sure that scrolling is needed at all. If the button were already in view here,
        // finding it at the bottom later would prove nothing.
        EXPECT_FALSE(whole(intro->changeButton())) << "the window has room for it all";
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->styleSheet(), ScrollBarLook::styleSheet(Theme::of(look)));
        bar->setValue(bar->maximum());
        QApplication::processEvents();
        EXPECT_TRUE(whole(intro->folderText()));
        EXPECT_TRUE(whole(intro->changeButton()));
        EXPECT_TRUE(intro->changeButton()->isEnabled());
    }
}

// The mirror's folder at its default place beside the library is named with a separator at its
// end; the introduction and the synced line show it without one.
TEST_F(LocalPanelDrive, TheDefaultFolderShowsWithoutItsLastSeparator) {
    // The chosen folder is remembered in the settings under the library's path. Removing the entry
    // before open() makes the model leaves it with no choice to read, so it falls back on the
    // default folder.
    world.store.remove("zum.localdir." + world.library.string());
    open(false);
    const std::string dir = model().mirror().local()->dir().string();
    // Holds the premise of the test: without a separator at the end of the stored path, the checks
    // below would pass even if nothing were trimmed.
    ASSERT_EQ(dir.back(), '/') << "the default folder is named as a folder";
    const QString shown = QString::fromStdString(
        homeAbbreviated(world.temp.path() / std::string(LocalCatalog::dirName)));
    EXPECT_FALSE(shown.endsWith(QLatin1Char('/')));
    EXPECT_EQ(panel->intro()->folderText()->fullText(), shown);
    EXPECT_EQ(LocalPanel::syncedLine(model()), QStringLiteral("Not synced yet.  ") + shown);
}

// With the mirror's panel shown, every library chosen through the sharing card's "Choose..."
// shows its own mirror folder in the introduction, with "Change..." at hand, though neither
// that mirror nor the one before it holds a download: the mirror held is news to the panel
// whatever its counts. Then "Change..." shows the folder picked, again with nothing downloaded.
TEST_F(LocalPanelDrive, TheIntroductionShowsTheMirrorOfEachLibraryChosen) {
    open(false);
    // A second view on the same model as the fixture's own panel. The introduction checked from
    // here on is the window's, reached through its content view.
    MainWindow window(model());
    window.resize(1240, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView* view = window.content();
    LocalIntro* intro = view->localPanel()->intro();
    ASSERT_TRUE(intro->isVisible());
    ASSERT_EQ(intro->folderText()->fullText(), QString::fromStdString(world.mirror.string()));

    // Each library in a folder of its own, so that each has a mirror folder of its own beside it.
    for (const std::string name : {"Second", "Third", "Fourth"}) {
        SCOPED_TRACE(name);
        const auto parent = world.temp.path() / ("beside" + name);
        const auto library = parent / name;
        std::filesystem::create_directories(library);
        // The answer is set before the click because the substituted library chooser returns it as
        // soon as it is asked.
        world.libraryPicks->answer = library.string();
        QTest::mouseClick(view->shareCard()->chooseButton(), Qt::LeftButton);
        // The new library's mirror may be put in place after the click returns, so the test waits
        // until the folder is the expected default rather than reading it at once.
        ASSERT_TRUE(waitFor([&] {
            return model().mirror().local() &&
                   model().mirror().local()->dir() == LocalCatalog::defaultDir(library);
        }));
        // Lets updates already queued for the main thread run, so that the label is read after the
        // panel has heard of the new mirror.
        ASSERT_TRUE(testing::drainMainThread());
        EXPECT_FALSE(model().mirror().enabled());
        EXPECT_TRUE(intro->isVisible());
        EXPECT_EQ(
            intro->folderText()->fullText(),
            QString::fromStdString(homeAbbreviated(parent / std::string(LocalCatalog::dirName))));
        EXPECT_TRUE(intro->changeButton()->isEnabled());
    }
    // One question for each of the three libraries: no click was lost, and none opened the chooser
    // twice.
    EXPECT_EQ(world.libraryPicks->asked.size(), 3u);

    const auto picked = world.temp.path() / "Picked Mirror";
    // The mirror's folder chooser has its own prepared answer, separate from the library
    // chooser's.
    world.picks->answer = picked.string();
    QTest::mouseClick(intro->changeButton(), Qt::LeftButton);
    ASSERT_EQ(model().mirror().local()->dir(), picked);
    ASSERT_TRUE(testing::drainMainThread());
    EXPECT_EQ(intro->folderText()->fullText(), QString::fromStdString(homeAbbreviated(picked)));
    EXPECT_TRUE(intro->changeButton()->isEnabled());
}

// "Change..." opens the mirror's folder chooser with its message inside it, above the folder
// list, as the library's chooser has its own: a window title goes unseen without a window
// manager and is cut short with one. The folder chosen there becomes the mirror's.
TEST_F(LocalPanelDrive, TheFolderChooserShowsItsMessageInside) {
    // Chosen before open() makes the model. With it a real modal dialog opens, so the later click
    // does not return until the dialog closes, and everything done to the dialog has to happen
    // from a timer.
    world.realChooser = true;
    open(false);
    const auto picked = world.temp.path() / "Picked Mirror";
    std::filesystem::create_directories(picked);
    LocalIntro* intro = panel->intro();
    ASSERT_TRUE(intro->isVisible());

    QString message;
    bool above = false;
    QTimer chooser;
    chooser.setInterval(50);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // The first ticks may come before the dialog is up; they do nothing and leave the timer
        // running for another try 50 ms later.
        if (dialog == nullptr || !dialog->isVisible())
            return;
        // Stopped before the dialog is touched, so that no further tick handles the same dialog
        // while it closes.
        chooser.stop();
        const auto* label = dialog->findChild<QLabel*>(QStringLiteral("mirrorFolderMessage"));
        // The places and the folder list beside them.
        const auto* folders = dialog->findChild<QWidget*>(QStringLiteral("splitter"));
        if (label != nullptr && label->isVisible() && folders != nullptr) {
            message = label->text();
            const QRect at(label->mapTo(dialog, QPoint()), label->size());
            // Both positions are in the dialog's coordinates, where y grows downwards: the message
            // is above when its bottom edge has a smaller y than the top of the splitter.
            above =
                dialog->rect().contains(at) && at.bottom() < folders->mapTo(dialog, QPoint()).y();
        }
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Keep It Here"));
        dialog->selectFile(QString::fromStdString(picked.string()));
        // QFileDialog makes accept() protected, while QDialog has it public. The call through the
        // base class is still virtual, so the file dialog's own version runs and takes the
        // selected folder.
        static_cast<QDialog*>(dialog)->accept();
    });
    chooser.start();
    QTest::mouseClick(intro->changeButton(), Qt::LeftButton);
    chooser.stop();
    // The message stays empty if the label was not found or was hidden, so this comparison also
    // fails when the text is missing from the dialog.
    EXPECT_EQ(message.toStdString(), "Folder for Vusk Catalog Local R/W: the whole " +
                                         MirrorState::siteHost() + " disk catalog, about 2 GB.");
    EXPECT_TRUE(above) << "the message is not shown above the folder list";
    ASSERT_NE(model().mirror().local(), nullptr);
    EXPECT_EQ(model().mirror().local()->dir(), picked);
}

TEST_F(LocalPanelDrive, DownloadThenSyncAndStopFromTheButtons) {
    // A catalog that answers slowly keeps each job running long enough to be seen and stopped.
    world.slowCatalog = true;
    open(false);

    QTest::mouseClick(controls().syncButton(), Qt::LeftButton);
    // Read straight after the click with no waiting: the job must count as running at once, so
    // that Download cannot be pressed twice and Stop takes its place.
    EXPECT_TRUE(model().mirror().busy());
    EXPECT_TRUE(controls().stopButton()->isVisible());
    EXPECT_FALSE(controls().syncButton()->isVisible());
    EXPECT_TRUE(controls().jobLine()->isVisible());
    EXPECT_EQ(controls().jobLine()->fullText(),
              QStringLiteral("  download: reading the catalog..."));
    // Both conditions are needed. The mirror is not enabled before the first download, and the
    // buttons of the idle state return only when the job is over.
    ASSERT_TRUE(waitFor([&] { return model().mirror().enabled() && !model().mirror().busy(); }));

    EXPECT_TRUE(panel->list()->isVisible());
    EXPECT_FALSE(panel->intro()->isVisible());
    EXPECT_EQ(model().mirror().rows().size(), 4u);
    EXPECT_EQ(controls().syncButton()->text(), QStringLiteral("Sync"));
    EXPECT_FALSE(controls().syncButton()->buttonStyle().prominent);
    EXPECT_EQ(controls().sortButton()->text(), QStringLiteral("Sort: Name"));
    EXPECT_EQ(controls().imagesText()->fullText(), QStringLiteral("  4 IMAGES"));
    EXPECT_EQ(controls().titlesText()->fullText(), QStringLiteral("4 titles  4 KB"));
    EXPECT_EQ(controls().resetButton()->text(), QStringLiteral("Reset All Yours (Local)..."));
    // A fresh download has no images changed by the user, so there is nothing to reset; the button
    // stays in place but is disabled and drawn at 0.4.
    EXPECT_FALSE(controls().resetButton()->isEnabled());
    EXPECT_DOUBLE_EQ(controls().resetOpacity(), 0.4);
    EXPECT_TRUE(controls().secondRow()->isVisible());
    EXPECT_FALSE(controls().addedText()->isVisible());
    EXPECT_TRUE(controls().syncedText()->fullText().startsWith(QStringLiteral("Synced ")));
    EXPECT_EQ(LocalPanel::title(model()), QStringLiteral("Vusk Catalog Local R/W: All titles"));

    QTest::mouseClick(controls().sortButton(), Qt::LeftButton);
    EXPECT_TRUE(model().mirror().sortStatus());
    EXPECT_EQ(controls().sortButton()->text(), QStringLiteral("Sort: Status"));

    // The same button now starts a sync, since the mirror is filled. While it runs the sort button
    // stays, unlike during the first download, which has no list to sort.
    QTest::mouseClick(controls().syncButton(), Qt::LeftButton);
    ASSERT_TRUE(model().mirror().busy());
    EXPECT_TRUE(controls().sortButton()->isVisible());
    EXPECT_FALSE(controls().resetButton()->isVisible());
    EXPECT_FALSE(controls().secondRow()->isVisible());
    QTest::mouseClick(controls().stopButton(), Qt::LeftButton);
    // Stopping is a request: the job may take a moment to end, and the sync button comes back only
    // then.
    ASSERT_TRUE(waitFor([&] { return !model().mirror().busy(); }));
    EXPECT_TRUE(controls().syncButton()->isVisible());
    EXPECT_TRUE(logHas("sync started"));
}

// With the sidebar at its widest and the window at its floor, the panel is at its narrowest:
// every button keeps its natural size and lies whole inside the panel, in both looks. The titles
// text gives way first; another count gives way only once the titles text is down to its least.
TEST_F(LocalPanelDrive, AtItsNarrowestTheButtonsKeepTheirSize) {
    // Stored before the window is built, because the sidebar takes its starting width from the
    // settings.
    world.store.setValue("sidebarWidth", 420.0);
    open();
    // One changed image brings the reset button to its usable state and gives the second row a
    // count to show beside the others.
    makeYours({"gamma.po"});
    MainWindow window(model());
    window.resize(1160, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // With 1160 for the content and 420 for the sidebar, at most 740 is left for the panel. The
    // two width checks guard that premise, since a wider panel would not squeeze anything.
    ASSERT_EQ(window.content()->width(), 1160);
    for (const UITheme look : {UITheme::gs, UITheme::eightBit}) {
        SCOPED_TRACE(static_cast<int>(look));
        model().setUiTheme(look);
        QCoreApplication::processEvents();
        ContentView* view = window.content();
        LocalControls& narrow = *view->localPanel()->controls();
        ASSERT_EQ(view->sidebar()->width(), 420);
        ASSERT_EQ(narrow.resetButton()->text(), QStringLiteral("Reset All Yours (Local)..."));
        const QRect inside = narrow.rect();
        for (A2Button* button : {narrow.sortButton(), narrow.syncButton(), narrow.resetButton(),
                                 narrow.showButton(), narrow.removeButton()}) {
            SCOPED_TRACE(button->text().toStdString());
            ASSERT_TRUE(button->isVisible());
            // Equal to the size hint means neither squeezed nor stretched. The containment check
            // after it catches a button that kept its size by running over the edge.
            EXPECT_EQ(button->size(), button->sizeHint());
            const QRect at(button->mapTo(&narrow, QPoint()), button->size());
            EXPECT_TRUE(inside.contains(at))
                << at.x() << "+" << at.width() << " in " << inside.width();
        }
        LineText* titles = narrow.titlesText();
        EXPECT_LT(titles->width(), titles->sizeHint().width()) << "the titles text gives way";
        // The character is the ellipsis. text() gives what is drawn after shortening, while
        // fullText() keeps the whole wording.
        EXPECT_TRUE(titles->text().endsWith(QChar(0x2026)));
        for (LineText* text : {narrow.imagesText(), narrow.yoursText(), narrow.newerText()}) {
            SCOPED_TRACE(text->fullText().toStdString());
            // A text may shrink to 24 but no further, and one naturally narrower than that must
            // not shrink at all: a hint of 15 demands 15, a hint of 90 demands 24.
            EXPECT_GE(text->width(), std::min(24, text->sizeHint().width()));
            if (text->width() < text->sizeHint().width()) {
                EXPECT_LE(titles->width(), 24) << "the titles text gave way first";
            }
        }
    }
}

// A rendered picture (the snapshot mode's) shows the reset button exactly as the screen does:
// whole while there is something to reset, at 40 % while there is not.
TEST_F(LocalPanelDrive, RenderedResetButtonIsWholeOrFadedAsOnScreen) {
    open();
    model().setUiTheme(UITheme::gs);
    const Theme& gs = Theme::gsFinder();
    // Samples the button's ground 4 from its left edge at half height, well away from the centred
    // title. Events are processed first so that a changed theme or state is already applied when
    // the picture is taken.
    const auto fill = [&] {
        QCoreApplication::processEvents();
        A2Button* reset = controls().resetButton();
        const QImage shot = testing::render(*panel, Qt::magenta, 2);
        return testing::pixel(shot, reset->mapTo(panel.get(), QPointF(4, reset->height() / 2.0)));
    };
    // At 40 % the white button lets the panel's colour through, so the expected value is white
    // laid over the panel colour at 0.4. Once an image is changed, the same point must be pure
    // white.
    EXPECT_TRUE(testing::sameColor(fill(), testing::over(Qt::white, gs.panel, 0.4)));
    makeYours({"gamma.po"});
    ASSERT_TRUE(controls().resetButton()->isEnabled());
    EXPECT_TRUE(testing::sameColor(fill(), Qt::white));
}

TEST_F(LocalPanelDrive, ResetOfThePickedImageTakesAFreshCopy) {
    open();
    makeYours({"gamma.po", "beta.po"});
    model().selectLocal(Sel::of(Kind::images));
    // A picked image that belongs to the user narrows the reset from all of them to this one,
    // which the button's title shows.
    clickRow("gamma.po");
    EXPECT_EQ(model().mirror().picked(), std::optional<std::string>("gamma.po"));
    EXPECT_EQ(controls().resetButton()->text(), QStringLiteral("Reset This Image..."));
    EXPECT_TRUE(controls().resetButton()->isEnabled());
    EXPECT_DOUBLE_EQ(controls().resetOpacity(), 1.0);

    // In place before the click, because the question is asked and answered while the click is
    // being handled; the next check relies on that.
    AlertAnswer alert(world, QStringLiteral("Reset"));
    QTest::mouseClick(controls().resetButton(), Qt::LeftButton);
    ASSERT_TRUE(alert.answered());
    EXPECT_EQ(alert.text(), QStringLiteral("Reset gamma.po?\nA fresh copy comes from ") +
                                LocalPanel::siteHost() +
                                QStringLiteral(". Changes made to it are lost."));
    ASSERT_TRUE(world.finish());
    // Only the picked image has the site's bytes again. The other keeps its changes, so the count
    // falls from 2 to 1.
    EXPECT_EQ(readAll(world.disk("gamma.po")), testing::siteBytes("gamma.po", 1024));
    EXPECT_NE(readAll(world.disk("beta.po")), testing::siteBytes("beta.po", 1024));
    EXPECT_EQ(model().mirror().counts().yours, 1);
}

TEST_F(LocalPanelDrive, AResetWhoseRowNoLongerQualifiesAtTheTapResetsNothing) {
    open();
    makeYours({"gamma.po", "beta.po"});
    model().selectLocal(Sel::of(Kind::images));
    clickRow("gamma.po");
    // While the alert asks about gamma.po, the pick moves to an image that is not the user's.
    AlertAnswer alert(world, QStringLiteral("Reset"), [&] { model().setLocalPicked("alpha.po"); });
    QTest::mouseClick(controls().resetButton(), Qt::LeftButton);
    ASSERT_TRUE(alert.answered());
    EXPECT_TRUE(alert.text().startsWith(QStringLiteral("Reset gamma.po?")));
    // Waits even though no reset is expected: one started by mistake would then be finished, and
    // would show in the log, the count and the bytes. Neither the image asked about nor the one
    // now picked may be touched.
    ASSERT_TRUE(world.finish());
    EXPECT_FALSE(logHas("reset started"));
    EXPECT_EQ(model().mirror().counts().yours, 2);
    EXPECT_NE(readAll(world.disk("gamma.po")), testing::siteBytes("gamma.po", 1024));
    EXPECT_NE(readAll(world.disk("beta.po")), testing::siteBytes("beta.po", 1024));
}

TEST_F(LocalPanelDrive, ResetOfAllYoursNamesThemAndResetsEach) {
    open();
    makeYours({"gamma.po", "beta.po"});
    model().setLocalPicked("alpha.po"); // not the user's: no single image to reset
    EXPECT_EQ(controls().resetButton()->text(), QStringLiteral("Reset All Yours (Local)..."));
    AlertAnswer alert(world, QStringLiteral("Reset"));
    QTest::mouseClick(controls().resetButton(), Qt::LeftButton);
    ASSERT_TRUE(alert.answered());
    EXPECT_EQ(alert.text(), QStringLiteral("Reset all 2 images marked Yours (Local)?\nA fresh copy "
                                           "comes from ") +
                                LocalPanel::siteHost() +
                                QStringLiteral(". Changes made to them are lost."));
    ASSERT_TRUE(world.finish());
    // With no single image picked for the reset, the job covers both, and the count falls from 2
    // to 0.
    EXPECT_EQ(model().mirror().counts().yours, 0);
    EXPECT_EQ(readAll(world.disk("beta.po")), testing::siteBytes("beta.po", 1024));
}

TEST_F(LocalPanelDrive, CancelResetsNothing) {
    open();
    makeYours({"gamma.po"});
    // The singular form: one image gives "1 image", where two give "2 images".
    EXPECT_EQ(LocalPanel::resetTitle(model()),
              QStringLiteral("Reset all 1 image marked Yours (Local)?"));
    AlertAnswer alert(world, QStringLiteral("Cancel"));
    QTest::mouseClick(controls().resetButton(), Qt::LeftButton);
    ASSERT_TRUE(alert.answered());
    ASSERT_TRUE(world.finish());
    EXPECT_FALSE(logHas("reset started"));
    EXPECT_EQ(model().mirror().counts().yours, 1);
}

TEST_F(LocalPanelDrive, TheRowMenuRevealsAndResetsItsImage) {
    open();
    makeYours({"gamma.po"});
    model().selectLocal(Sel::of(Kind::all));
    const auto& rows = model().mirror().rows();
    // Returns a copy of the row, so it stays usable even if the model rebuilds its list when an
    // image is picked. The file must be in the list.
    const auto find = [&](const std::string& file) {
        return *std::find_if(rows.begin(), rows.end(),
                             [&](const auto& r) { return r.file == file; });
    };
    const auto names = [](QMenu& menu) {
        QStringList out;
        for (QAction* a : menu.actions())
            out << a->text();
        return out;
    };
    // An image that is unchanged has nothing to reset, so its menu offers just the one entry.
    auto plain = panel->list()->menuFor(find("alpha.po"));
    EXPECT_EQ(names(*plain), QStringList{QStringLiteral("Show in File Manager")});
    // Triggering the action directly runs what a choice in the menu would, without opening a popup
    // that would block the test.
    plain->actions()[0]->trigger();
    ASSERT_EQ(world.revealed->size(), 1u);
    EXPECT_EQ(world.revealed->back(), world.mirror / "disks" / "alpha.po");

    auto yours = panel->list()->menuFor(find("gamma.po"));
    EXPECT_EQ(names(*yours), (QStringList{QStringLiteral("Show in File Manager"),
                                          QStringLiteral("Reset This Image...")}));
    // Building the menu must not pick the row. The pick comes with the reset entry, so that the
    // reset and its question are about this image even if another was picked before.
    EXPECT_FALSE(model().mirror().picked());
    AlertAnswer alert(world, QStringLiteral("Reset"));
    yours->actions()[1]->trigger();
    ASSERT_TRUE(alert.answered());
    EXPECT_EQ(model().mirror().picked(), std::optional<std::string>("gamma.po"));
    EXPECT_TRUE(alert.text().startsWith(QStringLiteral("Reset gamma.po?")));
    ASSERT_TRUE(world.finish());
    EXPECT_EQ(readAll(world.disk("gamma.po")), testing::siteBytes("gamma.po", 1024));
}

TEST_F(LocalPanelDrive, ATapPicksARowAndASecondTapLetsItGo) {
    open();
    clickRow("beta.po");
    EXPECT_EQ(model().mirror().picked(), std::optional<std::string>("beta.po"));
    clickRow("delta.po");
    EXPECT_EQ(model().mirror().picked(), std::optional<std::string>("delta.po"));
    // The second click on the same row clears the pick, while the click before it moved the pick
    // straight from one row to another.
    clickRow("delta.po");
    EXPECT_FALSE(model().mirror().picked());
}

TEST_F(LocalPanelDrive, RowsAreStripedByIdAndThePickedRowIsAccented) {
    open();
    model().setUiTheme(UITheme::gs);
    const Theme& theme = Theme::gsFinder();
    const auto& rows = model().mirror().rows();
    model().setLocalPicked(rows[2].file);
    QImage img = testing::render(*panel->list()->viewport(), theme.panel);
    // Close to the left edge at the row's middle, to read the row's ground rather than its text.
    const auto leftOf = [&](std::size_t i) {
        const QRectF r = panel->list()->rowRect(i);
        return QPointF(r.left() + 3, r.center().y());
    };
    EXPECT_TRUE(testing::sameColor(testing::pixel(img, leftOf(0)), theme.panel));
    EXPECT_TRUE(testing::sameColor(testing::pixel(img, leftOf(1)),
                                   testing::over(theme.stripe, theme.panel)));
    EXPECT_TRUE(testing::sameColor(testing::pixel(img, leftOf(2)), theme.accent));
    EXPECT_EQ(LocalList::mainColor(rows[2], true, theme), QColor(Qt::white));
    // Neither of these rows is passed as picked, so the dim and the accent colour come from the
    // rows themselves and not from the pick.
    EXPECT_EQ(LocalList::mainColor(rows[1], false, Theme::phosphor()), Theme::phosphor().dim);
    EXPECT_EQ(LocalList::mainColor(rows[0], false, Theme::phosphor()), Theme::phosphor().accent);
}

TEST_F(LocalPanelDrive, HeadingsFollowTheKindOfSelection) {
    open();
    // Reads the header's cells anew at each call, so the same helper shows the headings before and
    // after the selection and the look change.
    const auto texts = [&] {
        QStringList out;
        for (const auto& c : panel->header()->cells())
            out << c.text;
        return out;
    };
    EXPECT_EQ(texts(), (QStringList{"", "TITLE", "BLOCKS", "SIZE", "B", "STATUS"}));
    model().setUiTheme(UITheme::gs);
    model().selectLocal(Sel::of(Kind::images));
    EXPECT_EQ(texts(), (QStringList{"", "Image file", "Size", "B", "Status"}));
    // The name column takes the blocks' room, in the header and in the rows alike.
    const auto withBlocks = LocalList::columns(800, true);
    const auto without = LocalList::columns(800, false);
    // The blocks column is 70 wide. Leaving it out gives all of that to the name, and the size
    // column stays exactly where it was.
    EXPECT_EQ(without.name.width(), withBlocks.name.width() + 70);
    EXPECT_EQ(without.size, withBlocks.size);
}

// When the list scrolls, its scroll bar narrows the rows and not the heading row: each heading
// still stands over its cells, judged by where the drawn texts end (both are right-aligned).
TEST_F(LocalPanelDrive, TheHeadingsStandOverTheirCellsWhenTheListScrolls) {
    open();
    model().setUiTheme(UITheme::gs);
    LocalList* list = panel->list();
    // The tall panel has room for all four rows and serves as the plain case; the short one forces
    // the scroll bar that the test is about.
    for (const int height : {560, 150}) {
        SCOPED_TRACE(height);
        panel->resize(980, height);
        QApplication::processEvents();
        ASSERT_EQ(list->verticalScrollBar()->isVisible(), height < 200)
            << "the list scrolls only in the short panel";
        const QImage img = testing::render(*panel);
        // The heading row, above its divider.
        const QRect head(panel->header()->mapTo(panel.get(), QPoint()),
                         panel->header()->size() - QSize(0, 1));
        // The row's rectangle is relative to the viewport, so it is mapped into the panel, where
        // the picture was taken.
        const QRectF first = list->rowRect(0);
        const QRect row(list->viewport()->mapTo(panel.get(), first.topLeft().toPoint()),
                        first.size().toSize());
        // The last point of a band, from the left, drawn in another colour than its ground.
        const auto inkEnd = [&img](const QRect& band, int from, int to) {
            // The ground is taken from the band itself, near its left end, so the same search
            // works for the heading row and for a list row on different colours.
            const QColor ground = img.pixelColor(band.left() + 2, band.center().y());
            // Stays at -1 if nothing but ground is found, which the checks below turn into a
            // failure instead of two equal empty results.
            int last = -1;
            for (int y = band.top() + 2; y < band.bottom() - 1; ++y)
                for (int x = from; x <= to; ++x)
                    if (!testing::sameColor(img.pixelColor(x, y), ground, 40))
                        last = std::max(last, x);
            return last;
        };
        for (const auto& cell : panel->header()->cells()) {
            if (cell.text != QStringLiteral("Blocks") && cell.text != QStringLiteral("Size"))
                continue;
            // Both searches use the heading cell's range. A value shifted by the scroll bar's
            // width would therefore end at a different x instead of being followed to its new
            // place.
            const int from = head.left() + static_cast<int>(cell.rect.left()) + 4;
            const int to =
                std::min(img.width() - 1, head.left() + static_cast<int>(cell.rect.right()) + 4);
            const int heading = inkEnd(head, from, to);
            const int value = inkEnd(row, from, to);
            ASSERT_GT(heading, 0) << cell.text.toStdString();
            ASSERT_GT(value, 0) << cell.text.toStdString();
            // Two points allow for the different shapes and edges of the last letters: ends at 600
            // and 602 pass, 600 and 603 do not.
            EXPECT_LE(std::abs(heading - value), 2) << cell.text.toStdString();
        }
    }
}

TEST_F(LocalPanelDrive, AnEmptyListSaysNone) {
    open();
    // Nothing on the site has changed since the download, so no image can be newer there and the
    // list is empty.
    model().selectLocal(Sel::of(Kind::newer));
    EXPECT_TRUE(model().mirror().rows().empty());
    EXPECT_EQ(panel->list()->emptyText(), QStringLiteral("NONE"));
    model().setUiTheme(UITheme::gs);
    EXPECT_EQ(panel->list()->emptyText(), QStringLiteral("None"));
}

TEST(LocalPanelTexts, StatusWordsColoursAndHelp) {
    // The colour is a pointer to a member of Theme, so a case names which colour is meant and the
    // value is read from the theme under test.
    struct Case {
        std::string status;
        QString word;
        QColor Theme::*color;
        QString mark;
        QString help;
    };
    // The last two cases fix the fallback: an empty status and an unknown one both give no word, a
    // blank mark and just the file name as help. "Newer" with a capital is unknown, so the match
    // depends on case.
    const std::vector<Case> cases = {
        {"newer", "Newer", &Theme::warn, "!",
         "x.po: Yours (Local), and a2vusk has a newer copy. Reset takes it."},
        {"yours", "Yours (Local)", &Theme::category, "*",
         "x.po: written to. Sync leaves it alone."},
        {"added", "Added (Local)", &Theme::added, "+",
         "x.po: you put this one in the folder. Sync, Reset and Remove leave it alone."},
        {"", "", &Theme::category, " ", "x.po"},
        {"Newer", "", &Theme::category, " ", "x.po"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(LocalPanel::statusWord(c.status, Theme::gsFinder()), c.word);
        // The phosphor look writes the same words in capitals, so one expected word serves both
        // looks.
        EXPECT_EQ(LocalPanel::statusWord(c.status, Theme::phosphor()), c.word.toUpper());
        EXPECT_EQ(LocalPanel::statusColor(c.status, Theme::phosphor()), Theme::phosphor().*c.color);
        EXPECT_EQ(LocalList::mark(c.status), c.mark);
        MirrorState::Row row;
        row.file = "x.po";
        row.status = c.status;
        EXPECT_EQ(LocalList::helpText(row), c.help);
    }
    // The home folder is taken from the running system, so the test does not depend on whose
    // account it runs under.
    EXPECT_EQ(LocalPanel::tildePath(QDir::homePath().toStdString() + "/Mirror"),
              QStringLiteral("~/Mirror"));
    EXPECT_EQ(LocalPanel::tildePath("/elsewhere/Mirror"), QStringLiteral("/elsewhere/Mirror"));
    EXPECT_EQ(LocalPanel::tildePath(QDir::homePath().toStdString() + "/Mirror/"),
              QStringLiteral("~/Mirror"));
}

// A folder's path as the window writes it: the home folder as "~", no separator at its end.
TEST(LocalPanelTexts, FolderPathsShowWithoutTheirLastSeparator) {
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    // The home folder must match as a whole component: "/home/u" is not a prefix of
    // "/home/user2/Mirror/", which loses only its separator. The root stays "/" since trimming it
    // would leave nothing. A home of "/" or an empty one abbreviates nothing, as otherwise every
    // absolute path would count as lying inside it.
    const Case cases[] = {
        {"/home/u/Vusk Catalog Local/", "/home/u", "~/Vusk Catalog Local"},
        {"/home/u/Vusk Catalog Local", "/home/u", "~/Vusk Catalog Local"},
        {"/home/u/Vusk Catalog Local//", "/home/u/", "~/Vusk Catalog Local"},
        {"/home/u/", "/home/u", "~"},
        {"/home/u", "/home/u/", "~"},
        {"/home/user2/Mirror/", "/home/u", "/home/user2/Mirror"},
        {"/elsewhere/Mirror/", "/home/u", "/elsewhere/Mirror"},
        {"/", "/home/u", "/"},
        {"/home/u/Mirror/", "/", "/home/u/Mirror"},
        {"/home/u/Mirror/", "", "/home/u/Mirror"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(homeAbbreviated(c.path, c.home), c.shown) << c.path << " at home " << c.home;
}

} // namespace
} // namespace vusk

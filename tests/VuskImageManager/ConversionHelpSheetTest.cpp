/*
 * Drives the conversion help sheet and the model state behind it with real widgets, while the
 * search for ffmpeg and python3, the clock and the search path are replaced by things the test
 * controls. A fixture builds a model over a shared search result, waits until the launch's search
 * has come in, and then opens a sheet on that model. Tests change the shared result or the model,
 * click a button, and read the boxes back. Searches started by the model answer from a worker
 * thread, so their results are waited for, while clock-driven effects are stepped by hand. Later
 * tests use the model without a sheet, or let the main window present it.
 */
#include "ModelTestSupport.h"
#include "PaintProbe.h"
#include "ViewTestSupport.h"

#include "views/ContentView.h"
#include "views/sheets/ConversionHelpSheet.h"
#include "views/sheets/SheetPresenter.h"
#include "views/sheets/WrapText.h"
#include "views/style/A2Button.h"
#include "views/style/InverseChip.h"
#include "views/style/LineText.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <future>

namespace vusk {
namespace {

using namespace std::chrono_literals;
using Tool = ConversionHelpSheet::Tool;
using testing::FakeClock;
using testing::TempFolder;

// The search path of the process pointed at one folder for the life of the object, so that the
// sheet finds (or misses) the package manager there.
class SearchPath {
public:
    // The old value is read in the initializer, before the body overwrites it; the other order
    // would save the test's own folder.
    explicit SearchPath(const std::filesystem::path& folder) : old_(qgetenv("PATH")) {
        qputenv("PATH", QByteArray::fromStdString(folder.string()));
    }
    // Objects of this type may nest: the inner one puts the outer one's folder back, then the
    // outer one puts back what the process started with. That works because locals are destroyed
    // in reverse order.
    ~SearchPath() { qputenv("PATH", old_); }
    // A copy would write the saved value back a second time, at a moment of its own, so copying is
    // ruled out.
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

private:
    QByteArray old_;
};

// Writes a stub script and sets its execute bits, since a plain file with the right name would not
// count as a program. The stub has no commands; its presence and path are what matter.
std::filesystem::path executable(const TempFolder& folder, const std::string& name) {
    auto path = folder.write(name, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// An empty optional stands for a program that was not found. The three values are independent, so
// python3 can be present while pictures are still not ready, as when its modules are missing.
ConversionTools::Status tools(std::optional<std::string> ffmpeg, std::optional<std::string> python,
                              bool pictures) {
    ConversionTools::Status s;
    s.ffmpegPath = std::move(ffmpeg);
    s.pythonPath = std::move(python);
    s.picturesReady = pictures;
    return s;
}

// A model whose converter search answers what the test holds in `found`, on a clock the test
// moves, with the search path holding an apt-get of its own.
struct HelpFixture {
    // The order of these members matters. The folder must exist before the stub is written into it
    // and before the search path points to it; on destruction the path is put back before the
    // folder goes.
    TempFolder bin;
    std::filesystem::path aptGet = executable(bin, "apt-get");
    SearchPath path{bin.path()};
    SettingsStore settings = SettingsStore::inMemory();
    FakeClock clock;
    // Shared with the search function inside the model, so that a test can change the answer of
    // the next search after the model was built.
    std::shared_ptr<ConversionTools::Status> found = std::make_shared<ConversionTools::Status>();
    // Atomic because the worker thread adds to it while the test's thread reads it.
    std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<ShareModel> model;
    // Declared after the model it refers to, so that it is destroyed first.
    std::unique_ptr<ConversionHelpSheet> sheet;

    // The starting answer is stored before the model is built, because building it starts the
    // launch's search, which may read the answer straight away.
    explicit HelpFixture(ConversionTools::Status start = {}) {
        *found = std::move(start);
        auto env = testing::testEnvironment(settings, &clock);
        // The pointers are captured by value, so the result and the counter stay alive for as long
        // as the model holds this function, even if a search is still running.
        env.probeTools = [found = found, probes = probes] {
            ++*probes;
            return *found;
        };
        model = std::make_unique<ShareModel>(std::move(env));
        // The launch's search runs on a worker thread; the tests count the searches after it.
        EXPECT_TRUE(testing::waitFor([this] { return model->conversionState().probed(); }));
    }

    // Builds a new sheet at a width of 680 and the height its text needs there. Calling it again
    // replaces the previous sheet, so pointers to the old one's boxes must not be kept. The layout
    // is activated at the end so that sizes are final when the test reads them.
    ConversionHelpSheet& open() {
        sheet = std::make_unique<ConversionHelpSheet>(*model);
        sheet->resize(680, sheet->heightForWidth(680));
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        sheet->layout()->activate();
        return *sheet;
    }

    // Needs open() first: until then there is no sheet to ask.
    ToolBox* box(Tool tool) const { return sheet->toolBox(tool); }
};

QString chipText(const ToolBox* box) {
    return box->chip()->text();
}

// Asks whether the bar itself was hidden rather than whether it is on screen, so the answer does
// not depend on the sheet or its window being shown.
bool barShown(const ToolBox* box) {
    return !box->commandBar()->isHidden();
}

// Walks through the four combinations of ready and missing converters. The disk and package boxes
// must look the same in all of them; the audio and picture boxes change independently of each
// other.
TEST(ConversionHelpSheet, EachStateOfTheConvertersShowsItsBoxes) {
    const std::string ffmpeg = "/usr/bin/ffmpeg";
    const std::string python = "/usr/bin/python3";
    struct Case {
        const char* name;
        ConversionTools::Status status;
        bool audioReady;
        QString audioDetail;
        bool picturesReady;
        QString picturesDetail;
        bool bothNote;
    };
    const QString audioFound = "Found at /usr/bin/ffmpeg. MP3 / WAV / FLAC convert to PCM.";
    const QString audioMissing = "Without this, only .pcm audio is shared.";
    const QString picsFound = "Found at /usr/bin/python3. JPEG / PNG convert to SHR.";
    // Shown when python3 has a path but pictures are not ready. With no python3 at all, the box
    // falls back to the next text.
    const QString picsModules = "python3 is there. Still need numpy and Pillow (Copy the line).";
    const QString picsMissing = "Without this, only .shr pictures are shared.";
    const Case cases[] = {
        {"nothing missing", tools(ffmpeg, python, true), true, audioFound, true, picsFound, true},
        {"ffmpeg missing", tools(std::nullopt, python, true), false, audioMissing, true, picsFound,
         false},
        {"converter missing", tools(ffmpeg, python, false), true, audioFound, false, picsModules,
         false},
        {"both missing", tools(std::nullopt, std::nullopt, false), false, audioMissing, false,
         picsMissing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so that no state or setting carries over from the one before.
        HelpFixture f(c.status);
        f.open();

        EXPECT_EQ(chipText(f.box(Tool::disks)), "Ready");
        EXPECT_EQ(f.box(Tool::disks)->detailText()->text(),
                  "Ready. .2mg / .po / .hdv share as-is.");
        EXPECT_FALSE(barShown(f.box(Tool::disks)));

        EXPECT_EQ(chipText(f.box(Tool::packages)), "Ready");
        // The path is that of the stub in the fixture's own folder, so the result does not depend
        // on what the machine has installed.
        EXPECT_EQ(f.box(Tool::packages)->detailText()->text(),
                  QString::fromStdString("Found at " + f.aptGet.string()));
        EXPECT_FALSE(barShown(f.box(Tool::packages)));

        ToolBox* audio = f.box(Tool::audio);
        EXPECT_EQ(chipText(audio), c.audioReady ? "Ready" : "Need");
        EXPECT_EQ(audio->detailText()->text(), c.audioDetail);
        EXPECT_EQ(barShown(audio), !c.audioReady);
        // The command is compared where its bar is shown. Both the stored command and the visible
        // text are checked, since one is what gets copied and the other is what the user reads.
        if (!c.audioReady) {
            EXPECT_EQ(audio->commandBar()->command(), "sudo apt-get install ffmpeg");
            EXPECT_EQ(audio->commandBar()->commandText()->text(), "sudo apt-get install ffmpeg");
        }

        ToolBox* pictures = f.box(Tool::pictures);
        EXPECT_EQ(chipText(pictures), c.picturesReady ? "Ready" : "Need");
        EXPECT_EQ(pictures->detailText()->text(), c.picturesDetail);
        EXPECT_EQ(barShown(pictures), !c.picturesReady);
        // Both packages are named even in the case where python3 itself is missing; the command is
        // the same for either reason.
        if (!c.picturesReady) {
            EXPECT_EQ(pictures->commandBar()->command(),
                      "sudo apt-get install python3-numpy python3-pil");
        }

        // The combined line is offered whatever is ready.
        EXPECT_TRUE(barShown(f.sheet->combinedBox()));
        EXPECT_EQ(f.sheet->combinedBox()->commandBar()->command(),
                  "sudo apt-get install ffmpeg python3-numpy python3-pil");
        // The note appears in the first case alone, where both converters are ready; one missing
        // converter is enough to hide it.
        EXPECT_EQ(f.sheet->readyNote()->isHidden(), !c.bothNote);
    }
}

// Covers the package box, which depends on the search path and not on the converter search.
TEST(ConversionHelpSheet, PackageManagerBoxFollowsTheSearchPath) {
    HelpFixture f;
    TempFolder empty;
    // Lies over the fixture's own search path and hides its apt-get. It must be in place before
    // the sheet opens, because the box is filled in then.
    SearchPath path(empty.path());
    f.open();
    ToolBox* packages = f.box(Tool::packages);
    EXPECT_EQ(chipText(packages), "Need");
    EXPECT_EQ(packages->titleText()->fullText(), "PACKAGES  APT-GET");
    EXPECT_TRUE(packages->detailText()->text().startsWith("The lines below are for apt-get"));
    // There is no line that installs a package manager.
    EXPECT_FALSE(barShown(packages));

    // Once one is there, Recheck finds it.
    executable(empty, "apt-get");
    // The box is read right after the click with no waiting, so the look for the package manager
    // has to finish within the click, unlike the converter search.
    QTest::mouseClick(f.sheet->recheckButton(), Qt::LeftButton);
    EXPECT_EQ(chipText(packages), "Ready");
    EXPECT_EQ(packages->detailText()->text(),
              QString::fromStdString("Found at " + (empty / "apt-get").string()));
}

// One status gives both colours at once: audio is ready and takes the accent, pictures are not and
// take the warning colour. The comparison uses the theme's own values, so a changed palette does
// not break it.
TEST(ConversionHelpSheet, ChipColoursFollowReadiness) {
    HelpFixture f(tools("/usr/bin/ffmpeg", std::nullopt, false));
    for (UITheme look : allUIThemes) {
        SCOPED_TRACE(rawValue(look));
        // Set before open(), so the new sheet is built in this look from the start.
        f.model->setUiTheme(look);
        f.open();
        const Theme& theme = Theme::of(look);
        for (const auto& [tool, color] :
             {std::pair{Tool::audio, theme.accent}, std::pair{Tool::pictures, theme.warn}}) {
            InverseChip* chip = f.box(tool)->chip();
            // Drawn into an image, so the colour is taken from real painting and not from a
            // property. The sampled point lies 2.5 from the left edge at half height.
            const QImage img = testing::render(*chip);
            // The chip's fill, beside its text.
            EXPECT_TRUE(
                testing::sameColor(testing::pixel(img, {2.5, chip->height() / 2.0}), color));
        }
    }
}

// Upper case is a matter of display in this look. Button labels keep their case, and commands
// must, because a shell tells upper and lower case apart.
TEST(ConversionHelpSheet, PhosphorLookUpperCasesTitlesButNotButtonsOrCommands) {
    HelpFixture f(tools("/usr/bin/ffmpeg", "/usr/bin/python3", true));
    f.model->setUiTheme(UITheme::eightBit);
    f.open();
    EXPECT_EQ(f.sheet->titleText()->fullText(), "CONVERSION TOOLS");
    EXPECT_EQ(f.box(Tool::audio)->titleText()->fullText(), "AUDIO  FFMPEG");
    EXPECT_EQ(f.box(Tool::pictures)->titleText()->fullText(), "PICTURES  PYTHON3");
    EXPECT_EQ(f.sheet->combinedBox()->titleText()->fullText(), "BOTH CONVERSIONS, ONE LINE");
    EXPECT_EQ(f.sheet->readyNote()->fullText(), "BOTH CONVERTERS READY.");
    // The chip still holds "Ready"; the upper case comes from shownText() at display time. That is
    // why the other tests can compare chip text in any look.
    EXPECT_EQ(InverseChip::shownText(chipText(f.box(Tool::audio)), Theme::phosphor()), "READY");
    EXPECT_EQ(f.sheet->doneButton()->text(), "Done");
    EXPECT_EQ(f.sheet->recheckButton()->text(), "Recheck");
    EXPECT_EQ(f.sheet->combinedBox()->commandBar()->copyButton()->text(), "Copy");
    EXPECT_EQ(f.sheet->combinedBox()->commandBar()->commandText()->text(),
              "sudo apt-get install ffmpeg python3-numpy python3-pil");
    EXPECT_EQ(f.sheet->titleText()->font().family(), "DejaVu Sans Mono");

    // The sheet follows a change of look while it is open.
    f.model->setUiTheme(UITheme::gs);
    // No reopening in between: the open sheet has to rebuild titles, note, font and colour from
    // the original mixed-case texts, which an upper-cased copy could not give back.
    EXPECT_EQ(f.sheet->titleText()->fullText(), "Conversion tools");
    EXPECT_EQ(f.box(Tool::audio)->titleText()->fullText(), "Audio  ffmpeg");
    EXPECT_EQ(f.sheet->readyNote()->fullText(), "Both converters ready.");
    EXPECT_EQ(f.sheet->titleText()->font().family(), "DejaVu Sans");
    EXPECT_EQ(f.sheet->titleText()->color(), Theme::gsFinder().text);
    EXPECT_EQ(f.sheet->recheckButton()->toolTip(),
              "Look again for ffmpeg and python3. No quit needed.");
}

// A copy's label lasts 1200 ms. The first is made at 0 and ends at 1200, the second is made at 500
// and ends at 1700, so the clock is stepped to 1200, 1699 and 1700.
TEST(ConversionHelpSheet, CopiedMovesToTheLatestCopyAndGoesAfterItsOwnTime) {
    HelpFixture f;
    f.open();
    CommandBar* audio = f.box(Tool::audio)->commandBar();
    CommandBar* pictures = f.box(Tool::pictures)->commandBar();
    CommandBar* combined = f.sheet->combinedBox()->commandBar();

    QTest::mouseClick(audio->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo apt-get install ffmpeg");
    EXPECT_EQ(audio->copyButton()->text(), "Copied");
    EXPECT_EQ(pictures->copyButton()->text(), "Copy");
    EXPECT_EQ(combined->copyButton()->text(), "Copy");

    f.clock.advance(500ms);
    QTest::mouseClick(pictures->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "sudo apt-get install python3-numpy python3-pil");
    // The second copy takes the label away from the first at once, 700 ms before the first one's
    // time is up.
    EXPECT_EQ(audio->copyButton()->text(), "Copy");
    EXPECT_EQ(pictures->copyButton()->text(), "Copied");

    // The first copy's time runs out; it leaves the second alone.
    f.clock.advance(700ms);
    // At 1200 ms the first copy's reset comes due, finds another command as the latest, and must
    // not clear it.
    EXPECT_EQ(pictures->copyButton()->text(), "Copied");
    f.clock.advance(499ms);
    EXPECT_EQ(pictures->copyButton()->text(), "Copied");
    f.clock.advance(1ms);
    EXPECT_EQ(pictures->copyButton()->text(), "Copy");
    // An empty string means that no command counts as copied, which returns all the buttons to
    // "Copy".
    EXPECT_EQ(f.model->conversionState().copiedCommand(), "");
}

// Commands can be selected by mouse as another way to copy them; the introduction is ordinary text
// and cannot.
TEST(ConversionHelpSheet, CommandTextIsSelectableAndWraps) {
    HelpFixture f;
    f.open();
    WrapText* line = f.box(Tool::audio)->commandBar()->commandText();
    EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(f.sheet->introText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A width of 1000 fits the command on one line, which gives the measure: at 60 it must need
    // more than twice that height, so three lines or about that.
    const int oneLine = line->heightForWidth(1000);
    EXPECT_GT(line->heightForWidth(60), 2 * oneLine);
}

// The sheet stays open while the search's answer changes beneath it; its boxes must follow the
// model without being built again.
TEST(ConversionHelpSheet, RecheckShowsTheNewStateWithoutReopening) {
    HelpFixture f;
    f.open();
    ASSERT_EQ(chipText(f.box(Tool::audio)), "Need");
    // The fixture has already waited for the launch's search, so the count is steady here and the
    // answer can be replaced with no search reading it.
    const int before = *f.probes;
    *f.found = tools("/opt/ff/ffmpeg", "/usr/bin/python3", true);
    QTest::mouseClick(f.sheet->recheckButton(), Qt::LeftButton);
    // The new result arrives from the worker thread, so the test waits for a visible sign of it.
    // The note needs both converters, hence the whole result is in by then.
    ASSERT_TRUE(testing::waitFor([&] { return !f.sheet->readyNote()->isHidden(); }));
    // One click must lead to exactly one search.
    EXPECT_EQ(*f.probes, before + 1);
    EXPECT_EQ(chipText(f.box(Tool::audio)), "Ready");
    EXPECT_EQ(f.box(Tool::audio)->detailText()->text(),
              "Found at /opt/ff/ffmpeg. MP3 / WAV / FLAC convert to PCM.");
    EXPECT_FALSE(barShown(f.box(Tool::audio)));
    EXPECT_FALSE(barShown(f.box(Tool::pictures)));
}

// Done does two things: it clears the flag that shows the sheet and it stores that the user has
// dismissed it. The second is what later offers look at.
TEST(ConversionHelpSheet, DoneClosesAndIsRememberedAtTheNextOpening) {
    HelpFixture f;
    f.model->setShowConversionHelp(true);
    f.open();
    QTest::mouseClick(f.sheet->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(f.model->conversionState().showHelp());
    // Read from the store itself and not from the model, since the setting has to outlast the
    // model.
    const auto stored = f.settings.value("zum.conversionHelpDismissed");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, nlohmann::json(true));

    // Nothing is ready, yet the offer at the window's opening stays away.
    f.model->offerConversionHelpIfNeeded();
    // The fixture's default status has no converters, so the stored dismissal is the one thing
    // that can hold the offer back here.
    EXPECT_FALSE(f.model->conversionState().showHelp());
}

// --- The model's side of the sheet ---

TEST(ModelConversion, SameCommandTwiceClearsFromTheFirstCopy) {
    // Copies at 0 and 500 ms with the same text. The first reset, due at 1200 ms, clears the mark
    // although the second copy is just 700 ms old; the clipboard is left as it was.
    HelpFixture f;
    f.model->copyCommand("a");
    f.clock.advance(500ms);
    f.model->copyCommand("a");
    EXPECT_EQ(f.model->conversionState().copiedCommand(), "a");
    f.clock.advance(700ms);
    EXPECT_EQ(f.model->conversionState().copiedCommand(), "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "a");
}

// With no folder chosen there is nothing to scan, so a recheck must stop after updating the
// converter state.
TEST(ModelConversion, RecheckWithoutLibraryProbesOnly) {
    HelpFixture f;
    // The premise of the test: with a folder set, the checks on scanning below would mean
    // something else.
    ASSERT_TRUE(f.model->folderPath().empty());
    const int before = *f.probes;
    *f.found = tools("/usr/bin/ffmpeg", std::nullopt, false);
    f.model->recheckConversionTools();
    ASSERT_TRUE(testing::waitFor(
        [&] { return f.model->conversionState().conversion().ffmpegPath.has_value(); }));
    EXPECT_EQ(*f.probes, before + 1);
    EXPECT_FALSE(f.model->scanning());
    EXPECT_TRUE(f.model->library().images().empty());
}

// New converters can make more files shareable, so a recheck scans the chosen folder again once
// the search has answered.
TEST(ModelConversion, RecheckWithLibraryRescansAfterTheProbe) {
    TempFolder library;
    library.write("First.po", testing::bootableVolume(280, "FIRST"));
    HelpFixture f;
    // The folder is read from the settings when a model is built. The fixture's model came too
    // early for that, so it is dropped and a second one is built on the same store and clock.
    f.settings.setValue("folder", library.path().string());
    f.model.reset();
    {
        auto env = testing::testEnvironment(f.settings, &f.clock);
        env.probeTools = [found = f.found] {
            return *found;
        };
        f.model = std::make_unique<ShareModel>(std::move(env));
    }
    // The first scan must be over before the second file is added; otherwise that scan might pick
    // the file up and the recheck would prove nothing.
    ASSERT_TRUE(testing::waitForScans(*f.model));
    ASSERT_EQ(f.model->library().images().size(), 1u);
    // Not shared: no folder watcher rescans it.
    ASSERT_FALSE(f.model->share().sharing() || f.model->share().starting());

    library.write("Second.po", testing::bootableVolume(280, "SECOND"));
    *f.found = tools("/usr/bin/ffmpeg", "/usr/bin/python3", true);
    f.model->recheckConversionTools();
    // Two images can come only from a new scan. As that scan follows the search, the converter
    // state is checked afterwards without another wait.
    ASSERT_TRUE(testing::waitFor([&] { return f.model->library().images().size() == 2; }));
    EXPECT_TRUE(f.model->conversionState().conversion().picturesReady);
}

// --- Presented by the main window ---

TEST(ConversionHelpSheet, WindowPresentsItWhileTheFlagIsSet) {
    // Here the sheet is not opened by the fixture: the presenter inside the main view reacts to
    // the model's flag and owns the dialog.
    HelpFixture f;
    ContentView view(*f.model, false);
    auto* presenter = view.findChild<SheetPresenter*>();
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(presenter->conversionHelp(), nullptr);

    // Nothing ready and never dismissed: the first showing offers the sheet.
    view.resize(1160, 700);
    // Showing the view is what triggers the offer, so the presenter has no dialog until this
    // point.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(f.model->conversionState().showHelp());
    SheetDialog* dialog = presenter->conversionHelp();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // Modal to its own window: the main view is blocked while the sheet is up, other windows are
    // not.
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_GE(dialog->width(), 640);
    EXPECT_LE(dialog->width(), 720);

    // Escape and the window's close are no way out of this sheet.
    dialog->reject();
    dialog->close();
    EXPECT_TRUE(f.model->conversionState().showHelp());
    // The same dialog must still be there, not a second one opened after the first was closed.
    EXPECT_EQ(presenter->conversionHelp(), dialog);

    QTest::mouseClick(presenter->conversionHelpSheet()->doneButton(), Qt::LeftButton);
    // The presenter lets go of the dialog within the click, while the dialog is still read on the
    // next line, so its deletion has to come later.
    EXPECT_EQ(presenter->conversionHelp(), nullptr);
    EXPECT_FALSE(dialog->isVisible());

    // The title row's button opens it again.
    f.model->setShowConversionHelp(true);
    // A reopened sheet is a new dialog; pointers to the former one and its boxes do not carry
    // over.
    ASSERT_NE(presenter->conversionHelp(), nullptr);
    EXPECT_NE(presenter->conversionHelp(), dialog);
}

// The path is 316 characters long, 300 of them a run with no slash or space, so wrapping at word
// ends alone could not keep it inside the sheet.
TEST(ConversionHelpSheet, LongPathWrapsInsideTheSheet) {
    const std::string longPath = "/opt/" + std::string(300, 'f') + "/bin/ffmpeg";
    HelpFixture f(tools(longPath, std::nullopt, false));
    ContentView view(*f.model, false);
    auto* presenter = view.findChild<SheetPresenter*>();
    // Set by hand, since the view is not shown in this test and so makes no offer of its own. The
    // presenter answers the flag at once.
    f.model->setShowConversionHelp(true);
    SheetDialog* dialog = presenter->conversionHelp();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    dialog->layout()->activate();
    EXPECT_LE(dialog->width(), 720);
    ToolBox* audio = presenter->conversionHelpSheet()->toolBox(Tool::audio);
    WrapText* detail = audio->detailText();
    // Checks both directions: the text must not stick out on the right, and it must have grown
    // past two lines, which shows that it wrapped and was not cut short.
    EXPECT_LE(detail->geometry().right(), audio->width());
    EXPECT_GT(detail->height(), 2 * QFontMetrics(detail->font()).height());
    // Every box is laid out in full: the sheet is as tall as its text needs.
    const QWidget* sheet = presenter->conversionHelpSheet();
    EXPECT_GE(sheet->height(), sheet->heightForWidth(sheet->width()));
}

// The launch's search runs on a worker thread, so that the window paints before python3 is
// found: the offer at the window's opening waits for its result instead of judging an empty one.
TEST(ModelConversion, OfferAtOpeningWaitsForTheLaunchSearch) {
    // The promise holds the search back until the test lets it go. A shared future is used because
    // the search function must be copyable, which a plain future is not.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    SettingsStore store = SettingsStore::inMemory();
    auto env = testing::testEnvironment(store);
    env.probeTools = [released] {
        released.wait();
        return tools(std::nullopt, std::nullopt, false);
    };
    ShareModel model(std::move(env));
    model.offerConversionHelpIfNeeded();
    // Non-fatal checks on purpose of order: leaving the test before the promise is set would
    // destroy the model while its worker still waits.
    EXPECT_FALSE(model.conversionState().probed());
    EXPECT_FALSE(model.conversionState().showHelp());
    release->set_value();
    // No second offer is made; the one from before the release must have been remembered and
    // judged when the result came in.
    ASSERT_TRUE(testing::waitFor([&] { return model.conversionState().showHelp(); }));
    EXPECT_TRUE(model.conversionState().probed());

    // Once it is in, the offer is judged at once; nothing missing, nothing offered.
    SettingsStore ready = SettingsStore::inMemory();
    // Uses the test environment's own search, in which nothing is missing.
    ShareModel found(testing::testEnvironment(ready));
    ASSERT_TRUE(testing::waitFor([&] { return found.conversionState().probed(); }));
    found.offerConversionHelpIfNeeded();
    EXPECT_FALSE(found.conversionState().showHelp());
}

// A search answered after a later one (the launch's, overtaken by one on the main thread) is
// dropped: what is shown is the newest search's result.
TEST(ModelConversion, AnOvertakenSearchLeavesTheNewerResult) {
    // Two searches overlap here: the first is held on the worker thread with an empty answer,
    // while a later one on the main thread finds everything.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto calls = std::make_shared<std::atomic<int>>(0);
    const auto probe = [released, calls] {
        // The count goes up before the wait, so the test can tell that the first search has
        // started although it has not answered.
        if (++*calls == 1) {
            released.wait();
            return tools(std::nullopt, std::nullopt, false);
        }
        return tools("/usr/bin/ffmpeg", "/usr/bin/python3", true);
    };
    ModelWork work;
    ConversionState state(ModelClock::system(QCoreApplication::instance()), probe,
                          AppSettings(SettingsStore::inMemory()));
    state.probeAtLaunch(work);
    // The launch's search is under way (and held) before the one on the main thread runs.
    ASSERT_TRUE(testing::waitFor([&] { return *calls == 1; }));
    // Must not run before the worker's call: it would then be call number one and block the main
    // thread on a promise that this same thread has to set.
    state.probeNow();
    EXPECT_TRUE(state.conversion().ffmpegPath);
    bool overwritten = false;
    // Watches each change instead of the end state alone. The third search finds everything too,
    // so it would cover up a stale result that had been shown for a moment.
    QObject::connect(&state, &ConversionState::changed,
                     [&] { overwritten |= !state.conversion().ffmpegPath.has_value(); });
    release->set_value();
    // The worker answers in order: once a later search's completion ran, the launch's result
    // has been delivered (and dropped).
    bool later = false;
    state.probeThen(work, [&] { later = true; });
    ASSERT_TRUE(testing::waitFor([&] { return later; }));
    // The launch's search, the one on the main thread, and the one used as a marker.
    EXPECT_EQ(*calls, 3);
    EXPECT_FALSE(overwritten);
    EXPECT_TRUE(state.conversion().picturesReady);
    EXPECT_TRUE(state.probed());
}

} // namespace
} // namespace vusk

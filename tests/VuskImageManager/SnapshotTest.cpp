/*
 * Checks snapshot mode from the command line to the finished picture. The first tests parse
 * arguments and sizes, the next ones apply the parsed options to a ShareModel in this process, and
 * the rest start the built executable and judge its exit code, output, picture and settings file.
 * Each run of the executable works in a temporary folder that holds a home, a small library and
 * stored settings. A run stores its folder and theme in those settings while it works, so many
 * tests end by checking that the file holds what it held before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include "AppProcess.h"
#include "ModelTestSupport.h"
#include "PaintProbe.h"
#include "app/Snapshot.h"
#include "model/Theme.h"

namespace vusk {
namespace {

using Args = std::vector<std::string>;

// Without a path after "--snapshot" there are no options at all, even if others are given. With
// one, the size falls back to 1240 by 800, and the library and theme stay unset rather than empty.
TEST(SnapshotOptions, NeedsTheSnapshotOptionWithAPath) {
    EXPECT_FALSE(SnapshotOptions::parse({"app"}));
    EXPECT_FALSE(SnapshotOptions::parse({"app", "--snapshot"}));
    EXPECT_FALSE(SnapshotOptions::parse({"app", "--theme", "gs", "--snapshot"}));
    const auto options = SnapshotOptions::parse({"app", "--snapshot", "out.png"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->pngPath, "out.png");
    EXPECT_FALSE(options->library);
    EXPECT_FALSE(options->theme);
    EXPECT_EQ(options->width, 1240);
    EXPECT_EQ(options->height, 800);
    EXPECT_FALSE(options->localSortStatus);
}

// "--theme" appears twice here and "gs" wins over the later "8bit". The library has no option
// name: it is the argument right after the picture's path, wherever that pair stands.
TEST(SnapshotOptions, ReadsEveryOptionAtItsFirstAppearance) {
    const auto options = SnapshotOptions::parse(
        {"app", "--theme", "gs", "--snapshot", "a.png", "Library", "--theme", "8bit", "--local-dir",
         "/mirror", "--local", "F", "--log-lines", "log.txt", "--sheet", "categories", "--size",
         "800x600", "--local-sort-status"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->library, "Library");
    EXPECT_EQ(options->theme, "gs");
    EXPECT_EQ(options->localDir, "/mirror");
    EXPECT_EQ(options->local, "F");
    EXPECT_EQ(options->logLines, "log.txt");
    EXPECT_EQ(options->sheet, "categories");
    EXPECT_TRUE(options->localSortStatus);
    EXPECT_EQ(options->width, 800);
    EXPECT_EQ(options->height, 600);

    // An option right after the path is no library folder; a value is whatever follows.
    const auto themed = SnapshotOptions::parse({"app", "--snapshot", "a.png", "--theme", "gs"});
    ASSERT_TRUE(themed);
    EXPECT_FALSE(themed->library);
    EXPECT_EQ(themed->theme, "gs");
    const auto dashed = SnapshotOptions::parse({"app", "--snapshot", "a.png", "--theme", "--x"});
    EXPECT_EQ(dashed->theme, "--x");
    // An option that ends the command line has no value and counts as not given. The rest of the
    // command line is still accepted.
    const auto last = SnapshotOptions::parse({"app", "--snapshot", "a.png", "--theme"});
    EXPECT_FALSE(last->theme);
}

TEST(SnapshotOptions, SizeIsTwoNumbersSplitAtLowerCaseX) {
    struct Case {
        std::string text;
        std::optional<std::pair<double, double>> size;
    };
    // The cases fit one rule: split at each "x", drop the parts that are no numbers, and take the
    // size only if exactly two are left. So "abcx800x600" gives 800 by 600 and "800x600x400" gives
    // nothing. In " 800x600" the space spoils the first part, which leaves 600 alone.
    const std::vector<Case> cases = {
        {"800x600", std::pair{800.0, 600.0}},
        {"800x600x", std::pair{800.0, 600.0}},
        {"800", std::nullopt},
        {"800x600x400", std::nullopt},
        {"abcx800x600", std::pair{800.0, 600.0}},
        {"800X600", std::nullopt},
        {"x800xx600", std::pair{800.0, 600.0}},
        {"1e3x5.5", std::pair{1000.0, 5.5}},
        {" 800x600", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto size = parseSnapshotSize(c.text);
        EXPECT_EQ(size, c.size);
    }
}

// Each side must be above zero and at most 16384, the limit itself included: 16384 fits and
// 16384.5 does not. NaN needs care in any change, since it compares false with every number and
// would slip through a test that only asks whether a side is too large.
TEST(SnapshotOptions, OnlySizesThatFitInMemoryAreRendered) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(snapshotSizeFits(1240, 800));
    EXPECT_TRUE(snapshotSizeFits(16384, 1));
    EXPECT_FALSE(snapshotSizeFits(16385, 800));
    EXPECT_FALSE(snapshotSizeFits(800, 16384.5));
    EXPECT_FALSE(snapshotSizeFits(0, 800));
    EXPECT_FALSE(snapshotSizeFits(800, -1));
    EXPECT_FALSE(snapshotSizeFits(inf, 800));
    EXPECT_FALSE(snapshotSizeFits(800, nan));
}

TEST(SnapshotPrepare, SetsTheModelUpAsTheOptionsSay) {
    testing::TempFolder temp;
    temp.write("lib/Game.po", testing::bootableVolume(280, "GAME"));
    const auto log = temp.write("log.txt", "first\n\nsecond\n");
    // The store is kept in a variable so that the test can read back what the preparation saved
    // through the model.
    auto store = SettingsStore::inMemory();
    ShareModel model(testing::testEnvironment(store));
    const auto options = SnapshotOptions::parse(
        {"app", "--snapshot", "out.png", (temp.path() / "lib").string(), "--theme", "gs", "--local",
         "gs", "--local-sort-status", "--log-lines", log.string()});
    ASSERT_TRUE(options);
    prepareSnapshot(model, *options);
    EXPECT_EQ(model.folderPath(), (temp.path() / "lib").string());
    EXPECT_EQ(*store.value("folder"), (temp.path() / "lib").string());
    EXPECT_EQ(model.uiTheme(), UITheme::gs);
    EXPECT_EQ(*store.value("theme"), "gs");
    // The word "gs" is used twice with different meanings: after "--theme" it names the look,
    // after "--local" it selects a host.
    EXPECT_EQ(model.mirror().sel(), MirrorState::Sel::host("gs"));
    EXPECT_TRUE(model.mirror().sortStatus());
    // The file has three lines and the blank one is dropped, which leaves two. The assertion also
    // guards the indexing below.
    ASSERT_EQ(model.share().logLines().size(), 2u);
    // The first eight characters of a log line are skipped, so the test depends on the length of
    // that prefix but not on its text.
    EXPECT_EQ(model.share().logLines()[0].substr(8), "  first");
    EXPECT_EQ(model.share().logLines()[1].substr(8), "  second");
    ASSERT_NE(model.mirror().local(), nullptr);
    // With no "--local-dir" the mirror lies beside the library folder, not in it. Joining the
    // empty path adds a trailing separator, and it matters: paths compare by their parts, so the
    // same folder without the separator would be unequal.
    EXPECT_EQ(model.mirror().local()->dir(), temp.path() / "Vusk Catalog Local" / "");
    // The library is scanned in the background, so its images can be counted only after this wait.
    ASSERT_TRUE(testing::waitForScans(model));
    EXPECT_EQ(model.library().images().size(), 1u);
}

TEST(SnapshotPrepare, MirrorOfAnotherFolderIsShownUnattached) {
    testing::TempFolder temp;
    const auto log = temp.write("log.txt", "bad \xff bytes\n");
    ShareModel model(testing::testEnvironment(SettingsStore::inMemory()));
    // One model serves all four values, so each preparation has to replace the selection left by
    // the one before. "F" becomes a category, "8" a host, and "all" and "added" are kinds of their
    // own.
    for (const auto& [value, selection] : std::vector<std::pair<std::string, MirrorState::Sel>>{
             {"F", MirrorState::Sel::cat("F")},
             {"all", MirrorState::Sel::of(MirrorState::Sel::Kind::all)},
             {"added", MirrorState::Sel::of(MirrorState::Sel::Kind::added)},
             {"8", MirrorState::Sel::host("8")}}) {
        SCOPED_TRACE(value);
        prepareSnapshot(model,
                        *SnapshotOptions::parse({"app", "--snapshot", "out.png", "--local-dir",
                                                 (temp.path() / "mirror").string(), "--local",
                                                 value, "--log-lines", log.string()}));
        EXPECT_EQ(model.mirror().sel(), selection);
        ASSERT_NE(model.mirror().local(), nullptr);
        EXPECT_EQ(model.mirror().local()->dir(), temp.path() / "mirror");
        // The mirror has no log callback, which is how the test tells that it is not attached.
        EXPECT_FALSE(model.mirror().local()->onLog());
        EXPECT_FALSE(model.mirror().sortStatus());
    }
    // The byte 0xff can't occur in UTF-8. The whole file is refused rather than the one line, and
    // that holds after four preparations.
    EXPECT_TRUE(model.share().logLines().empty()); // not UTF-8: nothing is added
    // No "--theme" was given and the settings are new, so the default look stays.
    EXPECT_EQ(model.uiTheme(), UITheme::eightBit);
}

// The built executable, run as a user would: a home of its own, no display.
class SnapshotRun : public ::testing::Test {
protected:
    // The settings are written before any run, so that the executable finds a stored folder and
    // theme which it has to put back afterwards.
    void SetUp() override {
        temp.write("home/.config/VuskImageManager/settings.json", settingsBefore);
        temp.write("lib/Game.po", testing::bootableVolume(280, "GAME"));
        std::filesystem::create_directories(temp.path() / "runtime");
        std::filesystem::permissions(temp.path() / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }

    // The status is -1 when the process did not end normally, which no test takes for success or
    // for the plain failure code 1.
    struct Result {
        int status = -1;
        std::string output;
        std::string errors;
    };

    // Starts the executable in the temporary folder, so relative names such as "lib" and "out.png"
    // are found there. Output and errors are read only after the process has ended, so each is
    // complete.
    Result run(const QStringList& arguments) {
        QProcess process;
        const auto root = QString::fromStdString(temp.path().string());
        const QProcessEnvironment environment = testing::appEnvironment(temp.path());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(root);
        // The two channels are kept apart because tests compare the standard output as a whole,
        // and a warning mixed into it would break that.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(VUSK_TEST_APP_PATH), arguments);
        EXPECT_TRUE(process.waitForFinished(120000));
        Result result;
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output = process.readAllStandardOutput().toStdString();
        result.errors = process.readAllStandardError().toStdString();
        return result;
    }

    // Exceptions are turned off, so a file that is no JSON gives a discarded value instead of
    // ending the test. Such a value equals nothing and is no object, so the checks on it fail as
    // they should.
    nlohmann::json settingsNow() const {
        return nlohmann::json::parse(
            testing::readFile(temp.path() / "home/.config/VuskImageManager/settings.json"), nullptr,
            false);
    }

    std::string root() const { return temp.path().string(); }

    // The folder and the look differ from what most runs ask for, so settings that were not put
    // back would show. The comparison is made on parsed JSON, where spacing and the order of keys
    // don't count.
    static constexpr const char* settingsBefore =
        R"({"folder": "/nowhere/stored", "theme": "gs", "port": 9123, "writable": false,
            "sidebarWidth": 180})";
    testing::TempFolder temp;
};

TEST_F(SnapshotRun, WritesThePictureAtTwiceItsSizeAndPutsTheSettingsBack) {
    const auto result =
        run({"--snapshot", "out.png", "lib", "--theme", "8bit", "--size", "300x200"});
    EXPECT_EQ(result.status, 0);
    // The path was given as a relative one and is reported in full.
    EXPECT_EQ(result.output, "snapshot written: " + root() + "/out.png\n");
    QImage picture(QString::fromStdString(root() + "/out.png"), "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(600, 400));
    EXPECT_EQ(settingsNow(), nlohmann::json::parse(settingsBefore));
}

// Each look is told by its colours: the window's ground at its corner, the sharing card's
// fill beside the share address (the IIGS look's card is plain; the phosphor card is scan-lined,
// so only its ground is judged), all read at twice the size of points.
TEST_F(SnapshotRun, EachLookIsPaintedInItsOwnColours) {
    // The theme is held by reference, which keeps its address usable for telling the looks apart
    // below.
    struct Row {
        const char* look;
        const Theme& theme;
    };
    for (const Row& row : {Row{"8bit", Theme::phosphor()}, Row{"gs", Theme::gsFinder()}}) {
        SCOPED_TRACE(row.look);
        const auto result =
            run({"--snapshot", "out.png", "lib", "--theme", row.look, "--size", "1240x800"});
        ASSERT_EQ(result.status, 0);
        QImage picture(QString::fromStdString(root() + "/out.png"), "PNG");
        ASSERT_EQ(picture.size(), QSize(2480, 1600));
        // Takes a place in points and reads the pixel at twice that: (1236, 796) is pixel (2472,
        // 1592), four points in from the far corner of a 1240 by 800 window.
        const auto at = [&](int x, int y) {
            return picture.pixelColor(2 * x, 2 * y).rgb();
        };
        EXPECT_EQ(at(4, 4), row.theme.background.rgb());
        EXPECT_EQ(at(1236, 796), row.theme.background.rgb());
        // Compares addresses, not colours. This works because gsFinder returns a reference to the
        // same theme each time.
        if (&row.theme == &Theme::gsFinder()) {
            EXPECT_EQ(at(620, 130), row.theme.panel.rgb());
        }
        std::filesystem::remove(temp.path() / "out.png");
    }
    EXPECT_EQ(settingsNow(), nlohmann::json::parse(settingsBefore));
}

// The 8-bit look paints every point of the window in its own colours: none shows the toolkit's
// window grey, not even the sidebar panel's rounded corners, whose ground is the window's.
TEST_F(SnapshotRun, TheEightBitLookShowsNoneOfTheToolkitsGrey) {
    temp.write("lib/Games/Chess.po", testing::bootableVolume(280, "CHESS"));
    for (const char* size : {"1240x800", "1160x600"}) {
        SCOPED_TRACE(size);
        const auto result =
            run({"--snapshot", "out.png", "lib", "--theme", "8bit", "--size", size});
        ASSERT_EQ(result.status, 0);
        // In this format each pixel is one 32-bit value, so a scan line can be read as an array of
        // QRgb. The cast below would misread the pixels of many other formats.
        const QImage picture = QImage(QString::fromStdString(root() + "/out.png"), "PNG")
                                   .convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(picture.isNull());
        // The colour is compared exactly, with no tolerance, and the masks leave out the top byte,
        // which holds no colour.
        const QRgb grey = qRgb(0x2b, 0x2b, 0x2b);
        int seen = 0;
        for (int y = 0; y < picture.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                seen += (line[x] & 0xffffff) == (grey & 0xffffff) ? 1 : 0;
        }
        // One grey pixel anywhere is enough to fail. At 1240x800 that is one in 2480 times 1600,
        // or 3,968,000.
        EXPECT_EQ(seen, 0);
        std::filesystem::remove(temp.path() / "out.png");
    }
}

// The categories sheet alone: 600 points wide whatever the size asked, as tall as its content,
// and told by its colours: the sheet's ground at its corner, the Done button filled with the
// look's accent at its right end, the label field's ground (the phosphor look's background,
// the IIGS look's white box and field).
class SnapshotSheetRun : public SnapshotRun {};

TEST_F(SnapshotSheetRun, TheCategoriesSheetInEachLook) {
    temp.write("lib/Games/Chess.po", testing::bootableVolume(280, "CHESS"));
    temp.write("lib/Demos/Demo.po", testing::bootableVolume(280, "DEMO"));
    struct Row {
        const char* look;
        const Theme& theme;
    };
    for (const Row& row : {Row{"8bit", Theme::phosphor()}, Row{"gs", Theme::gsFinder()}}) {
        SCOPED_TRACE(row.look);
        const auto result = run({"--snapshot", "out.png", "lib", "--theme", row.look, "--size",
                                 "1240x800", "--sheet", "categories"});
        ASSERT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "snapshot written: " + root() + "/out.png\n");
        QImage picture(QString::fromStdString(root() + "/out.png"), "PNG");
        // The 600 points of the sheet give 1200 pixels, although a width of 1240 points was asked
        // for.
        ASSERT_EQ(picture.width(), 1200);
        ASSERT_GT(picture.height(), 400);
        // A picture as tall as the size asked for would have 1600 pixels, so less than that shows
        // the sheet chose its own height.
        ASSERT_LT(picture.height(), 1600);
        picture.setDevicePixelRatio(2);
        const auto at = [&](double x, double y) {
            return testing::pixel(picture, QPointF(x, y));
        };
        EXPECT_TRUE(testing::sameColor(at(2, 2), row.theme.panel));
        // The height is in pixels and the places are in points, hence the division by two. This
        // reads the corner opposite to the first, two points in from both edges.
        EXPECT_TRUE(testing::sameColor(at(600 - 2, picture.height() / 2.0 - 2), row.theme.panel));
        // The title row is 16 points down; the Done button ends 16 points from the right.
        EXPECT_TRUE(testing::sameColor(at(600 - 16 - 4, 16 + 13), row.theme.accent));
        const QRectF whole(0, 0, 600, picture.height() / 2.0);
        // The two looks are opposites here. The phosphor sheet must show its background colour and
        // no white, the IIGS sheet must show white and none of its window background, so a sheet
        // painted with the other look's field colours fails.
        if (row.theme.isPhosphor) {
            EXPECT_GT(testing::countColor(picture, whole, row.theme.background, 2), 2000);
            EXPECT_EQ(testing::countColor(picture, whole, Qt::white, 2), 0);
        } else {
            EXPECT_GT(testing::countColor(picture, whole, Qt::white, 2), 5000);
            EXPECT_EQ(testing::countColor(picture, whole, row.theme.background, 2), 0);
        }
        std::filesystem::remove(temp.path() / "out.png");
    }
    EXPECT_EQ(settingsNow(), nlohmann::json::parse(settingsBefore));
}

// The folders in the path don't exist and are not made. The failure is told on standard output
// with exit code 1, and the settings are put back on this path too.
TEST_F(SnapshotRun, FailsWhenThePictureCannotBeWritten) {
    const auto result = run({"--snapshot", "missing/folder/out.png", "--size", "200x100"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "snapshot failed\n");
    EXPECT_EQ(settingsNow(), nlohmann::json::parse(settingsBefore));
}

// A size whose picture would not fit in memory fails before anything is allocated, and the
// settings the run changed are put back all the same.
TEST_F(SnapshotRun, SizesThatDoNotFitFail) {
    // One case for each kind of refused side: zero, negative, infinite, not a number, and one
    // above the limit of 16384.
    for (const auto* size : {"0x100", "-5x100", "infx100", "100xnan", "16385x100"}) {
        SCOPED_TRACE(size);
        const auto result =
            run({"--snapshot", "out.png", "lib", "--theme", "8bit", "--size", size});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, "snapshot failed\n");
        // The failure must not leave an empty or partial picture behind.
        EXPECT_FALSE(std::filesystem::exists(temp.path() / "out.png"));
        EXPECT_EQ(settingsNow(), nlohmann::json::parse(settingsBefore));
    }
}

// Twice the size in points, rounded to whole pixels: half points make odd pictures.
TEST_F(SnapshotRun, PictureIsTwiceTheSizeRoundedToWholePixels) {
    struct Case {
        const char* size;
        QSize pixels;
    };
    // Half pixels go up: 300.25 by 200.75 points doubles to 600.5 by 401.5 and gives 601 by 402.
    // The first case doubles to whole numbers, 1601 by 1201, and needs no rounding.
    for (const Case& c : {Case{"800.5x600.5", {1601, 1201}}, Case{"300.25x200.75", {601, 402}}}) {
        SCOPED_TRACE(c.size);
        const auto result = run({"--snapshot", "out.png", "lib", "--size", c.size});
        ASSERT_EQ(result.status, 0);
        QImage picture(QString::fromStdString(root() + "/out.png"), "PNG");
        EXPECT_EQ(picture.size(), c.pixels);
        // The window's ground reaches the last pixel on every side.
        const QColor ground = picture.pixelColor(2, 2);
        // The last pixel is the one at risk with odd sizes: if the painted area were rounded down
        // while the picture was rounded up, this corner would stay unpainted.
        EXPECT_EQ(picture.pixelColor(c.pixels.width() - 1, c.pixels.height() - 1), ground);
        std::filesystem::remove(temp.path() / "out.png");
    }
}

// Log lines that cannot be read are left out, and the picture is written all the same.
TEST_F(SnapshotRun, UnreadableLogLinesAreIgnored) {
    temp.write("locked.txt", "one\ntwo\n");
    // Taking away all permissions makes the file exist but refuse to open for an ordinary user.
    std::filesystem::permissions(temp.path() / "locked.txt", std::filesystem::perms::none);
    std::filesystem::create_directories(temp.path() / "folder");
    // Three ways for a read to fail: a path that is a folder, a file without permission, and a
    // file that isn't there.
    for (const char* path : {"folder", "locked.txt", "missing.txt"}) {
        SCOPED_TRACE(path);
        const auto result =
            run({"--snapshot", "out.png", "lib", "--size", "300x200", "--log-lines", path});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "snapshot written: " + root() + "/out.png\n");
        std::filesystem::remove(temp.path() / "out.png");
    }
}

// Without a desktop session the window cannot open: one line says so and what works instead,
// before Qt looks for a platform. A platform chosen by the person still counts.
TEST_F(SnapshotRun, WithoutADesktopTheWindowSaysWhatItNeeds) {
    const auto result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    // The errors are compared as a whole, so any extra line from Qt about a missing platform would
    // fail the test too.
    EXPECT_EQ(result.errors, "The window needs a desktop session (X11 or Wayland); \"--snapshot\" "
                             "works without one.\n");

    // Snapshot mode runs on no display, as before.
    const auto snapshot = run({"--snapshot", "out.png", "lib", "--size", "200x100"});
    EXPECT_EQ(snapshot.status, 0);
    // Only this message is ruled out, since the run may write other things to the error channel.
    EXPECT_EQ(snapshot.errors.find("desktop session"), std::string::npos);
}

TEST_F(SnapshotRun, SettingsThatHeldNothingHoldNothingAfterwards) {
    // Replaces the file from the setup with one that has neither a folder nor a theme, while the
    // run sets both.
    temp.write("home/.config/VuskImageManager/settings.json", R"({"port": 9123})");
    const auto result = run({"--snapshot", "out.png", "lib", "--theme", "gs", "--size", "200x100"});
    EXPECT_EQ(result.status, 0);
    const auto after = settingsNow();
    // Putting back a key that was not there means removing it. An empty value left in its place
    // would fail here, and so would a lost port.
    EXPECT_FALSE(after.contains("folder")) << after.dump();
    EXPECT_FALSE(after.contains("theme")) << after.dump();
    EXPECT_EQ(after["port"], 9123);
}

// A settings file that can't be read is kept beside it under a dated name before the run's
// first write; the run leaves a readable file without the keys it set.
TEST_F(SnapshotRun, AnUnreadableSettingsFileIsKeptAside) {
    // The comma before the closing brace makes this invalid JSON, although the rest looks like
    // proper settings.
    const std::string unreadable = R"({"folder": "/home/me/Apple II", "port": 9123,})";
    const auto folder = temp.path() / "home/.config/VuskImageManager";
    temp.write("home/.config/VuskImageManager/settings.json", unreadable);
    const auto result = run({"--snapshot", "out.png", "lib", "--theme", "gs", "--size", "200x100"});
    EXPECT_EQ(result.status, 0);
    std::vector<std::filesystem::path> kept;
    // The name is matched by its beginning only, because the dated part changes from run to run.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("settings.json.unreadable-"))
            kept.push_back(entry.path());
    // Exactly one copy: the run writes its settings more than once, but only the first write finds
    // the unreadable file.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::readFile(kept[0]), unreadable);
    const auto after = settingsNow();
    // This has to come before the key checks. On a value that is no object, contains simply
    // answers false, so those checks would pass even if the file were still unreadable.
    ASSERT_TRUE(after.is_object()) << after.dump();
    EXPECT_FALSE(after.contains("folder")) << after.dump();
    EXPECT_FALSE(after.contains("theme")) << after.dump();
}

} // namespace
} // namespace vusk

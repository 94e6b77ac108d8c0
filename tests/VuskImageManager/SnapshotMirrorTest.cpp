/*
 * Runs the built executable in snapshot mode for each selection of the local list and judges the
 * picture it writes. The mirror on disk is prepared once a suite and then read by each run, while
 * each test has a temporary folder of its own for the home and the picture. For each case the same
 * arguments go first to the executable and then to a window laid out in this process, whose
 * rectangles say where in the picture to count colours. The picture must therefore be written
 * before it is compared, and both windows must have the same size, look and selection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include "AppProcess.h"
#include "MirrorTestSupport.h"
#include "PaintProbe.h"
#include "app/Snapshot.h"
#include "views/ContentView.h"
#include "views/mirror/LocalList.h"
#include "views/mirror/LocalPanel.h"
#include "views/sidebar/LocalSection.h"
#include "views/sidebar/Sidebar.h"

namespace vusk {
namespace {

using testing::MirrorWorld;
using testing::SiteTitle;

// A downloaded mirror with one image of each status: the user's own (gamma), the user's own
// with a newer copy on the site (beta) and one the user added (mine.po).
class SnapshotMirror : public ::testing::Test {
protected:
    // GoogleTest calls this once for each derived fixture, so the world is built anew for each
    // look. The order of the steps makes the statuses: download first, then the local changes,
    // then the change on the site, then the sync that notices it.
    static void SetUpTestSuite() {
        world = new MirrorWorld;
        world->publish({
            {"Alpha Quest", "alpha.po", "G", "", true, false, 1},
            {"Beta Paint", "beta.po", "C", "8", false, true},
            {"Gamma Learn", "gamma.po", "E", "8", true},
            {"Delta Demo", "delta.po", "G", "gs", false, false, 2},
        });
        ShareModel& model = world->make();
        ASSERT_TRUE(world->runJob("download"));
        // Both files are changed after the download, so both count as the user's own. Only beta.po
        // is changed on the site as well.
        world->scribble("gamma.po");
        world->scribble("beta.po");
        world->putDisk("mine.po", std::string(1024, 'm'));
        model.mirror().local()->markWritten(false);
        // The site's copy must change after the download and before the sync. Put earlier, it
        // would simply be downloaded and nothing would be newer.
        world->site.put("beta.po", std::string(1024, 'N'));
        ASSERT_TRUE(world->runJob("sync"));
        // The counts overlap: beta.po is in both newer and yours, so the two files changed here
        // give 1 and 2, not 1 and 1.
        ASSERT_EQ(model.mirror().counts().newer, 1);
        ASSERT_EQ(model.mirror().counts().yours, 2);
        ASSERT_EQ(model.mirror().counts().added, 1);
        // The tests need only the library and mirror folders of the world, so the model that
        // prepared them is let go before the executable opens the same folders.
        world->model.reset();
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    void SetUp() override {
        std::filesystem::create_directories(temp.path() / "home/.config");
        std::filesystem::create_directories(temp.path() / "runtime");
        // Replacing the permissions gives exactly 0700 whatever the umask left, which is the mode
        // the XDG rules ask of a runtime folder.
        std::filesystem::permissions(temp.path() / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }

    // The library has to come right after the picture's path, because that is the place where the
    // parser looks for it. The size must match the fixed size of the window laid out below.
    std::vector<std::string> arguments(const std::string& look, const std::string& sel,
                                       bool byStatus) const {
        std::vector<std::string> args{
            "--snapshot", png(),         world->library.string(), "--theme", look, "--size",
            "1240x800",   "--local-dir", world->mirror.string(),  "--local", sel};
        if (byStatus)
            args.push_back("--local-sort-status");
        return args;
    }

    std::string png() const { return (temp.path() / "out.png").string(); }

    // Gives the exit code, or -1 when the process crashed, so a crash can't be taken for a normal
    // failure. The wait is at most two minutes.
    int run(const std::vector<std::string>& args) {
        QProcess process;
        const QProcessEnvironment environment = testing::appEnvironment(temp.path());
        process.setProcessEnvironment(environment);
        QStringList list;
        for (const auto& a : args)
            list << QString::fromStdString(a);
        process.start(QStringLiteral(VUSK_TEST_APP_PATH), list);
        EXPECT_TRUE(process.waitForFinished(120000));
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    void eachSelectionShowsItsRows(const char* look);

    // One pointer for both looks: each suite fills it at its start and clears it at its end.
    static MirrorWorld* world;
    testing::TempFolder temp;
};

MirrorWorld* SnapshotMirror::world = nullptr;

// One suite a look, so that each runs the executable for every selection in its own time.
class SnapshotMirrorIIGS : public SnapshotMirror {};
class SnapshotMirrorPhosphor : public SnapshotMirror {};

// A logical rectangle of the window read from the picture, which has two pixels a point.
int count(const QImage& picture, const QRectF& logical, const QColor& color) {
    // The ratio is set on a copy, as the caller's picture is const and its size is checked in
    // pixels.
    QImage scaled = picture;
    scaled.setDevicePixelRatio(2);
    return testing::countColor(scaled, logical, color, 24);
}

// Each selection is drawn as the model lists it: the places of the rows, their status words
// and boot chips, and the highlighted row of the sidebar come from the same window laid out
// here, and the executable's picture must show each row's colours there.
void SnapshotMirror::eachSelectionShowsItsRows(const char* look) {
    // What to select, whether to sort by status, and how many rows must then be listed.
    struct Case {
        const char* sel;
        bool byStatus;
        std::size_t rows;
    };
    // The whole list has five rows: the four published images and mine.po. G has two, Alpha Quest
    // and Delta Demo. The last case lists the same five rows again, so that their order by status
    // can be checked.
    const std::vector<Case> cases = {
        {"all", false, 5},   {"images", false, 4}, {"yours", false, 2}, {"newer", false, 1},
        {"added", false, 1}, {"gs", false, 4},     {"8", false, 3},     {"F", false, 2},
        {"G", false, 2},     {"all", true, 5},
    };
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(look) + " " + c.sel + (c.byStatus ? " by status" : ""));
            const auto args = arguments(look, c.sel, c.byStatus);
            ASSERT_EQ(run(args), 0);
            const QImage picture(QString::fromStdString(png()), "PNG");
            ASSERT_EQ(picture.size(), QSize(2480, 1600));

            // The same window, laid out in this process.
            std::vector<std::string> argv{"app"};
            // The parser expects the program's name first, as in a real command line, so the
            // arguments go in after "app".
            argv.insert(argv.end(), args.begin(), args.end());
            const auto options = SnapshotOptions::parse(argv);
            ASSERT_TRUE(options);
            // A new model for each case, with settings in memory, keeps the selection and sort
            // order of one case out of the next.
            ShareModel model(testing::testEnvironment(SettingsStore::inMemory()));
            prepareSnapshot(model, *options);
            ASSERT_TRUE(testing::waitForScans(model));
            ContentView view(model, true);
            // The widget counts as shown and gets its layout without a window appearing on the
            // screen. The visibility check on the list below relies on the call to show.
            view.setAttribute(Qt::WA_DontShowOnScreen);
            view.setFixedSize(1240, 800);
            view.show();
            QCoreApplication::processEvents();
            const Theme& theme = Theme::of(model.uiTheme());
            const auto& rows = model.mirror().rows();
            ASSERT_EQ(rows.size(), c.rows);
            if (c.byStatus) {
                // beta.po is also one of the user's own, but its status word is "newer", so it
                // leads and gamma.po follows.
                EXPECT_EQ(rows[0].status, "newer");
                EXPECT_EQ(rows[1].status, "yours");
            }
            LocalList* list = view.localPanel()->list();
            ASSERT_TRUE(list->isVisible());
            // Row rectangles are relative to the list's viewport and the picture to the whole
            // window, so each has to be moved by this origin.
            const QPoint origin = list->viewport()->mapTo(&view, QPoint(0, 0));
            for (std::size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(rows[i].file);
                const QRectF row = list->rowRect(i).translated(origin);
                const auto cols = LocalList::columns(row.width(), rows[i].blocks.has_value());
                // Three points are left off at the top and at the bottom, which keeps the row's
                // edges out of the count: a row 30 points high is read over 24.
                const QRectF status(row.left() + cols.status.left(), row.top() + 3,
                                    cols.status.width(), row.height() - 6);
                const QRectF boot(row.left() + cols.boot.left(), row.top() + 3, cols.boot.width(),
                                  row.height() - 6);
                const int words =
                    count(picture, status, LocalPanel::statusColor(rows[i].status, theme));
                if (rows[i].status.empty()) {
                    EXPECT_EQ(words, 0);
                } else {
                    EXPECT_GT(words, 4);
                }
                const QColor chip = theme.isPhosphor ? theme.chipBG : theme.accent;
                const int chips = count(picture, boot, chip);
                if (rows[i].boot) {
                    EXPECT_GT(chips, 20);
                } else {
                    EXPECT_EQ(chips, 0);
                }
            }

            // The sidebar's row of the selection is the highlighted one.
            auto* section = view.sidebar()->foot();
            ASSERT_NE(section, nullptr);
            // The cast is unchecked: it holds only as long as the sidebar's foot is a
            // LocalSection. The assertion above only rules out null.
            const auto sideRows = static_cast<LocalSection*>(section)->rows();
            const QPoint sideOrigin = section->mapTo(&view, QPoint(0, 0));
            int highlighted = 0;
            for (const auto& r : sideRows) {
                const QRectF edge(sideOrigin.x() + r.rect.left() + 1,
                                  sideOrigin.y() + r.rect.top() + 1, 4, r.rect.height() - 2);
                const bool lit = count(picture, edge, theme.accent) > 8;
                EXPECT_EQ(lit, r.selected) << r.entry.label;
                highlighted += lit ? 1 : 0;
            }
            // Comparing row by row would also pass if no row were selected in either window, so
            // exactly one must be lit.
            EXPECT_EQ(highlighted, 1);
            // Without this, a later run that wrote nothing could be judged by the picture of the
            // run before.
            std::filesystem::remove(png());
        }
    }
}

TEST_F(SnapshotMirrorIIGS, EachSelectionShowsItsRows) {
    eachSelectionShowsItsRows("gs");
}

TEST_F(SnapshotMirrorPhosphor, EachSelectionShowsItsRows) {
    eachSelectionShowsItsRows("8bit");
}

} // namespace
} // namespace vusk

/*
 * Tests how ShareModel runs a local copy of a disk catalog, with MirrorWorld standing in for the
 * library, the settings, the site and the dialogs. A typical case publishes titles, makes the
 * model, runs a job and reads the result from MirrorState: side rows, counts, list rows and a
 * revision number. Jobs, refreshes and long lists finish on other threads, so cases wait for a
 * condition or drain the main thread before they check. Where timing matters a FakeClock is given
 * to make() and moved by hand. Later cases cover removal with its two alerts, switches of library
 * and writes through the share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "LoopbackSupport.h"
#include "MirrorTestSupport.h"
#include "app/AlertPanel.h"

namespace vusk {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::MirrorWorld;
using testing::SiteTitle;
using testing::waitFor;
using Kind = MirrorState::Sel::Kind;
using Sel = MirrorState::Sel;

// Titles of every kind the sidebar counts: featured, categories, the two machine families.
std::vector<SiteTitle> sampleTitles() {
    // Later counts depend on these rows. Only Alpha and Delta have a number in the last field, and
    // they are the two expected under featured; Beta, an "8" title with the second flag set, is
    // counted for both machine families.
    return {
        {"Alpha Quest", "alpha.po", "G", "", true, false, 1},
        {"Beta Paint", "beta.po", "C", "8", false, true, std::nullopt},
        {"Gamma Learn", "gamma.po", "E", "8", true, false, std::nullopt},
        {"Delta Demo", "delta.po", "D", "gs", false, false, 2},
        {"Epsilon Game", "epsilon.po", "G", "", false, false, std::nullopt},
    };
}

// Writes a row as mark, label and count, for example "*Yours (Local)=0". A row without a count
// gets "-", so that it differs from a row that counted zero.
std::vector<std::string> labels(const std::vector<MirrorState::SideRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.mark + r.label + "=" + (r.count ? std::to_string(*r.count) : "-"));
    return out;
}

// Puts id, file and status in one string, so a single comparison covers the order of the rows as
// well as what they hold.
std::vector<std::string> files(const std::vector<MirrorState::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(std::to_string(r.id) + ":" + r.file + ":" + r.status);
    return out;
}

// Answers the model's next alerts with the buttons named, in order, as they are asked; any
// alert after those is declined without being noted.
class AlertAnswers {
public:
    // The hook holds this object's address, so the world must outlive it and the object must stay
    // where it is. While it lives it replaces whatever alert hook the world had.
    AlertAnswers(MirrorWorld& world, std::vector<QString> buttons)
        : world_(world), buttons_(std::move(buttons)) {
        *world_.alerts = [this](const ModelAlert& alert, std::function<void(bool)> answered) {
            if (next_ >= buttons_.size()) {
                answered(false);
                return;
            }
            // Message and informative text are joined by a line break, which lets a test check
            // both with one startsWith.
            texts_.push_back(QString::fromStdString(alert.message) + "\n" +
                             QString::fromStdString(alert.informative));
            // The position moves on before answered() is called, because that call may bring up
            // the next alert at once and so enter this hook again.
            const QString button = buttons_[next_++];
            // Catches a test that names a button the alert does not have; without it a wrong name
            // would pass as a plain refusal.
            EXPECT_TRUE(button == "Cancel" || button == QString::fromStdString(alert.proceed))
                << button.toStdString() << " is no button of " << alert.message;
            answered(button == QString::fromStdString(alert.proceed));
        };
    }
    // Takes the hook away, as it would otherwise keep a pointer to a destroyed object.
    ~AlertAnswers() { *world_.alerts = nullptr; }
    // A copy would not be the object the hook points to, and destroying it would clear the hook of
    // the first.
    AlertAnswers(const AlertAnswers&) = delete;
    AlertAnswers& operator=(const AlertAnswers&) = delete;
    const std::vector<QString>& texts() const { return texts_; }

private:
    MirrorWorld& world_;
    std::vector<QString> buttons_;
    std::vector<QString> texts_;
    std::size_t next_ = 0;
};

TEST(ModelMirror, WithoutALibraryThereIsOnlyTheDownloadRow) {
    MirrorWorld world;
    // Removed before make(), so the model starts with no library and therefore opens no mirror.
    world.store.remove("folder");
    ShareModel& model = world.make();
    EXPECT_FALSE(model.mirror().local());
    ASSERT_EQ(model.mirror().sideRows().size(), 1u);
    const auto& row = model.mirror().sideRows().front();
    EXPECT_EQ(row.sel, Sel::of(Kind::all));
    EXPECT_EQ(row.label, "Download (about 2 GB)");
    EXPECT_FALSE(row.count);
    EXPECT_EQ(row.mark, " ");
    model.selectLocal(Sel::of(Kind::all));
    EXPECT_TRUE(model.requestLocalRows().empty());
    // Every refresh without a mirror is a new revision.
    const auto rev = model.mirror().rev();
    model.refreshLocal();
    model.refreshLocal();
    // With no mirror there is nothing to compare, so two refreshes give exactly two revisions.
    EXPECT_EQ(model.mirror().rev(), rev + 2);
    EXPECT_FALSE(model.mirror().enabled());
    EXPECT_EQ(model.mirror().counts(), LocalCatalog::Counts{});
}

TEST(ModelMirror, AnEmptyStoredFolderMeansTheOneBesideTheLibrary) {
    MirrorWorld world;
    // An empty string is treated as if no folder had been stored, not as a path.
    world.store.setValue("zum.localdir." + world.library.string(), "");
    ShareModel& model = world.make();
    ASSERT_TRUE(model.mirror().local());
    // Appending "" gives the path a trailing separator, and path equality takes that into account,
    // so it belongs to the expected value.
    EXPECT_EQ(model.mirror().local()->dir(), world.temp.path() / "Vusk Catalog Local" / "");
}

TEST(ModelMirror, BeforeTheDownloadTheAllLabelIsTheDownloadRow) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    ASSERT_TRUE(model.mirror().local());
    EXPECT_FALSE(model.mirror().enabled());
    // The mirror is attached but holds nothing yet, so the list is the single download row with no
    // count.
    EXPECT_EQ(labels(model.mirror().sideRows()),
              std::vector<std::string>{" Download (about 2 GB)=-"});
    EXPECT_EQ(model.mirror().label(Sel::of(Kind::all)), "Download (about 2 GB)");
    // The newer row is not in the list at this point; its label falls back to the general one and
    // not to the download text.
    EXPECT_EQ(model.mirror().label(Sel::of(Kind::newer)), "All titles");
}

TEST(ModelMirror, SideRowsCountTheDownloadedCatalog) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));
    ASSERT_TRUE(model.mirror().enabled());
    // No added images: no "Added (Local)" row; categories without titles have none; the host
    // rows count an empty host as "gs" and a title with gsalso under both.
    EXPECT_EQ(labels(model.mirror().sideRows()),
              (std::vector<std::string>{" All titles=5", " Disk images=5", "*Yours (Local)=0",
                                        "!Newer on a2vusk=0", " Featured=2", " Play a game=2",
                                        " Music & art=1", " Educate & learn=1", " Demos & odds=1",
                                        " GS titles=4", " 8-bit titles=2"}));
    // No image was added, so there is no such row to take a label from and the general label is
    // given.
    EXPECT_EQ(model.mirror().label(Sel::of(Kind::added)), "All titles");
    EXPECT_EQ(model.mirror().label(Sel::cat("E")), "Educate & learn");
    EXPECT_EQ(model.mirror().label(Sel::host("8")), "8-bit titles");
    EXPECT_EQ(model.mirror().counts().images, 5);
    // Every sample title is an image of 1024 bytes.
    EXPECT_EQ(model.mirror().counts().bytes, 5u * 1024u);
}

TEST(ModelMirror, ListRowsFollowTheSelection) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));

    model.selectLocal(Sel::of(Kind::all));
    // A copy, so the selections made further down cannot change the rows being checked here.
    const auto all = model.requestLocalRows();
    ASSERT_EQ(all.size(), 5u);
    // Ids are positions in the list, from 0. An image of 1024 bytes makes two blocks of 512.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, static_cast<std::int64_t>(i));
        EXPECT_EQ(all[i].blocks, 2u);
        EXPECT_EQ(all[i].bytes, 1024u);
    }
    const auto alpha =
        std::find_if(all.begin(), all.end(), [](const auto& r) { return r.file == "alpha.po"; });
    ASSERT_NE(alpha, all.end());
    EXPECT_EQ(alpha->name, "Alpha Quest");
    EXPECT_TRUE(alpha->boot);

    struct Case {
        Sel sel;
        std::vector<std::string> names;
    };
    // Featured is asked for as category "F", although no title has that letter: the rows are Alpha
    // and Delta. An empty host counts for the GS family, so "8" finds Beta and Gamma alone, and
    // with no image changed the last list is empty.
    const std::vector<Case> cases = {
        {Sel::cat("F"), {"Alpha Quest", "Delta Demo"}},
        {Sel::cat("G"), {"Alpha Quest", "Epsilon Game"}},
        {Sel::host("8"), {"Beta Paint", "Gamma Learn"}},
        {Sel::of(Kind::yours), {}},
    };
    for (const auto& c : cases) {
        model.selectLocal(c.sel);
        std::vector<std::string> names;
        for (const auto& r : model.requestLocalRows())
            names.push_back(r.name);
        // Only membership is compared here; the order of the list is left to other cases.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << MirrorState::selKey(c.sel);
    }

    // Image rows name the file and have no block count.
    model.selectLocal(Sel::of(Kind::images));
    ASSERT_EQ(model.requestLocalRows().size(), 5u);
    for (const auto& r : model.requestLocalRows()) {
        EXPECT_EQ(r.name, r.file);
        EXPECT_FALSE(r.blocks);
        EXPECT_FALSE(r.boot);
    }
}

// Reading the panel's list starts no read of the mirror: a long list is read on a worker thread
// only once the list is asked for, and arrives as a change. The timers are the test's, so that
// no refresh of the model's own brings the list meanwhile.
TEST(ModelMirror, ALongListIsReadOnlyOnceAskedFor) {
    // Far above the five sample titles, so that the list is long enough to be built on the worker
    // instead of at once.
    constexpr int count = 5000;
    MirrorWorld world;
    std::vector<SiteTitle> titles;
    for (int i = 0; i < count; ++i)
        titles.emplace_back("Title " + std::to_string(i), "t" + std::to_string(i) + ".po");
    world.publish(titles);
    // The clock is never moved in this case, so a timed refresh of the model cannot bring the list
    // and hide a missing request.
    FakeClock clock;
    ShareModel& model = world.make(&clock);
    ASSERT_TRUE(world.runJob("download"));
    ASSERT_TRUE(waitFor([&] { return model.mirror().counts().images == count; }));
    // Lets changes already queued by the download arrive before the counter below is connected, or
    // they would be counted as the list's.
    ASSERT_TRUE(testing::drainMainThread());
    int changes = 0;
    QObject::connect(&model.mirror(), &MirrorState::changed, [&] { ++changes; });

    model.selectLocal(Sel::of(Kind::images));
    // Looks at the list without requesting it; calling requestLocalRows() here would start the
    // very read whose absence is checked next.
    const auto listed = [&] {
        return model.mirror().rowsCurrent() && !model.mirror().rows().empty();
    };
    // Expected to time out: for 300 ms the list is polled and must stay away. The selection alone
    // does not start the read.
    EXPECT_FALSE(waitFor(listed, std::chrono::milliseconds(300)))
        << "a read of the list alone brings no list";
    EXPECT_TRUE(model.mirror().rows().empty());
    EXPECT_EQ(changes, 0);

    // The request starts the read and returns the list as it stands, which is still empty; the
    // rows follow through the changed signal.
    EXPECT_TRUE(model.requestLocalRows().empty()) << "not built on the main thread";
    ASSERT_TRUE(waitFor(listed));
    EXPECT_EQ(model.mirror().rows().size(), static_cast<std::size_t>(count));
    EXPECT_GE(changes, 1) << "the list arrives as a change";
}

// A list that goes through thousands of titles or images is built on a worker thread: the list
// shown before stays until the new one is published, whole and in its order.
TEST(ModelMirror, ALongListIsPublishedWhenBuiltAndTheOneBeforeStaysMeanwhile) {
    constexpr int count = 5000;
    MirrorWorld world;
    std::vector<SiteTitle> titles;
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const std::string file = "t" + std::to_string(i) + ".po";
        // Counting from 100000 gives every title six digits, so text order equals number order.
        // Even numbers go to "G" and odd ones to "E", 2500 each, and 512 bytes make one block.
        titles.emplace_back("Title " + std::to_string(100000 + i), file, i % 2 == 0 ? "G" : "E", "",
                            false, false, std::nullopt, 512);
        files.push_back(file);
    }
    // The image list is expected in text order, where t10.po comes before t2.po, so the file names
    // are sorted the same way.
    std::sort(files.begin(), files.end());
    world.publish(titles);
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));
    ASSERT_TRUE(waitFor([&] { return model.mirror().counts().images == count; }));
    // Each poll asks for the list again and then tests whether the rows held belong to the present
    // selection.
    const auto current = [&] {
        (void)model.requestLocalRows();
        return model.mirror().rowsCurrent();
    };

    model.selectLocal(Sel::cat("E"));
    ASSERT_TRUE(waitFor(current));
    // Copied, because it is compared below with what the model still shows after the selection has
    // moved on.
    const auto educate = model.requestLocalRows();
    ASSERT_EQ(educate.size(), static_cast<std::size_t>(count / 2));
    for (std::size_t i = 0; i < educate.size(); ++i) {
        EXPECT_EQ(educate[i].id, static_cast<std::int64_t>(i));
        // Category "E" has the odd numbers: row 0 is Title 100001, row 1 is Title 100003, and so
        // on.
        EXPECT_EQ(educate[i].name, "Title " + std::to_string(100001 + 2 * i));
        EXPECT_EQ(educate[i].blocks, 1u);
    }

    model.selectLocal(Sel::of(Kind::images));
    // The flag turns false with the selection itself, before a new list has been asked for. That
    // is how a view can tell that the rows it still shows belong to the selection before.
    EXPECT_FALSE(model.mirror().rowsCurrent());
    EXPECT_EQ(model.requestLocalRows(), educate) << "the list before stays until the new one is in";
    ASSERT_TRUE(waitFor(current));
    const auto& images = model.requestLocalRows();
    ASSERT_EQ(images.size(), files.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].id, static_cast<std::int64_t>(i));
        EXPECT_EQ(images[i].file, files[i]);
        EXPECT_EQ(images[i].name, files[i]);
        EXPECT_FALSE(images[i].blocks);
        EXPECT_EQ(images[i].bytes, 512u);
    }
}

TEST(ModelMirror, YoursAddedAndTheStatusSort) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));
    // One image of the catalog is changed and one the catalog does not know is put beside it;
    // markWritten() then tells the mirror that its files are no longer as downloaded, and finish()
    // waits for the result.
    world.scribble("gamma.po");
    world.putDisk("mine.po", std::string(1024, 'm'));
    model.mirror().local()->markWritten(false);
    ASSERT_TRUE(world.finish());
    EXPECT_EQ(model.mirror().counts().yours, 1);
    EXPECT_EQ(model.mirror().counts().added, 1);

    model.selectLocal(Sel::of(Kind::added));
    ASSERT_EQ(model.requestLocalRows().size(), 1u);
    EXPECT_EQ(model.requestLocalRows()[0].name, "mine.po");
    EXPECT_EQ(model.requestLocalRows()[0].status, "added");
    // An added image has no title in the catalog behind it, and its row comes without a block
    // count, as in the list of images.
    EXPECT_FALSE(model.requestLocalRows()[0].blocks);
    EXPECT_EQ(model.mirror().label(Sel::of(Kind::added)), "Added (Local)");

    model.selectLocal(Sel::of(Kind::images));
    // Taken as strings, so the order before survives the changes of sorting that follow.
    const auto byName = files(model.requestLocalRows());
    model.setLocalSortStatus(true);
    const auto byStatus = files(model.requestLocalRows());
    ASSERT_EQ(byStatus.size(), byName.size());
    // Looks up the id that the gamma row has in this list and expects that row at the front. If
    // the row were missing, the empty string would fail the comparison.
    EXPECT_EQ(byStatus.front(), [&] {
        for (const auto& r : model.requestLocalRows())
            if (r.file == "gamma.po")
                return std::to_string(r.id) + ":gamma.po:yours";
        return std::string();
    }());
    // The rest keep the mirror's order with their ids.
    std::vector<std::string> rest(byStatus.begin() + 1, byStatus.end());
    // The order by name without gamma.po. As the strings contain the ids, this also shows that
    // sorting by status moves rows without numbering them anew.
    std::vector<std::string> expected;
    for (const auto& f : byName)
        if (f.find("gamma.po") == std::string::npos)
            expected.push_back(f);
    EXPECT_EQ(rest, expected);
    model.setLocalSortStatus(false);
    // Turning the sort off has to give back exactly the first list, ids included.
    EXPECT_EQ(files(model.requestLocalRows()), byName);

    const auto side = labels(model.mirror().sideRows());
    EXPECT_NE(std::find(side.begin(), side.end(), "*Yours (Local)=1"), side.end());
    EXPECT_NE(std::find(side.begin(), side.end(), "+Added (Local)=1"), side.end());
}

TEST(ModelMirror, RowListsAreBuiltOncePerRevision) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));
    model.selectLocal(Sel::of(Kind::all));
    // Addresses are compared, not contents: an equal data() pointer shows that the second call
    // gave the same vector and did not build an equal one.
    const auto* side = model.mirror().sideRows().data();
    const auto* rows = model.requestLocalRows().data();
    EXPECT_EQ(model.mirror().sideRows().data(), side);
    EXPECT_EQ(model.requestLocalRows().data(), rows);

    // A change the rows don't see (the job line alone) keeps them; a new revision rebuilds.
    world.scribble("alpha.po");
    model.mirror().local()->markWritten(false);
    ASSERT_TRUE(world.finish());
    // Checked by content this time, since a rebuilt vector may well be given the same address as
    // the old one.
    const auto& rebuilt = model.requestLocalRows();
    const auto alpha = std::find_if(rebuilt.begin(), rebuilt.end(),
                                    [](const auto& r) { return r.file == "alpha.po"; });
    ASSERT_NE(alpha, rebuilt.end());
    EXPECT_EQ(alpha->status, "yours");
}

TEST(ModelMirror, ABurstOfChangesGivesOneRefreshAQuarterSecondLater) {
    MirrorWorld world;
    world.publish(sampleTitles());
    FakeClock clock;
    ShareModel& model = world.make(&clock);
    // Started on the mirror itself, so the model has to learn of the result by its own refresh,
    // which waits for the clock to be moved.
    ASSERT_TRUE(model.mirror().local()->start("download", LocalCatalog::Reset::none(), true));
    ASSERT_TRUE(waitFor([&] { return !model.mirror().local()->busy(); }));
    ASSERT_TRUE(testing::drainMainThread());
    clock.advance(1s);
    ASSERT_TRUE(waitFor([&] { return model.mirror().enabled(); }));

    world.putDisk("mine.po", std::string(1024, 'm'));
    model.mirror().local()->markWritten(false); // reports one change itself
    // The mirror's own callback is called nine more times, which makes ten reports with the one
    // above, all while the clock stands still.
    const auto report = model.mirror().local()->onChange();
    for (int i = 0; i < 9; ++i)
        report();
    ASSERT_TRUE(testing::drainMainThread());
    // Read only after the queued reports have been handled, so that the difference below is due to
    // the refresh alone.
    const auto rev = model.mirror().rev();
    // One millisecond short of the quarter second: the added image must not be counted yet.
    clock.advance(249ms);
    ASSERT_TRUE(testing::drainMainThread());
    EXPECT_EQ(model.mirror().counts().added, 0);
    // The refresh reads the mirror on a worker thread and is applied on the main thread.
    clock.advance(1ms);
    ASSERT_TRUE(waitFor([&] { return model.mirror().counts().added == 1; }));
    // Ten reports, one revision: a refresh for each report would have raised it by ten.
    EXPECT_EQ(model.mirror().rev(), rev + 1);
    // Nothing more was waiting from the burst.
    clock.advance(1s);
    ASSERT_TRUE(testing::drainMainThread());
    EXPECT_EQ(model.mirror().rev(), rev + 1);
}

TEST(ModelMirror, ARunningJobIsPolledEveryHalfSecondUntilItEnds) {
    MirrorWorld world;
    world.publish(sampleTitles());
    FakeClock clock;
    // The catalog answers slowly, so the job is seen running.
    world.slowCatalog = true;
    ShareModel& model = world.make(&clock);
    ASSERT_TRUE(model.mirror().local()->start("download", LocalCatalog::Reset::none(), true));
    const auto rev = model.mirror().rev();
    // Refreshing by hand shows the running job at once, without waiting for a timer, and counts as
    // one revision.
    model.refreshLocal();
    EXPECT_TRUE(model.mirror().busy());
    EXPECT_EQ(model.mirror().rev(), rev + 1);
    EXPECT_EQ(model.mirror().jobLine(), "download: reading the catalog...");

    // This asks the mirror whether its job has ended. The model's own flag, mirror().busy(), stays
    // set until a poll has looked, which is why the clock must move next.
    ASSERT_TRUE(waitFor([&] { return !model.mirror().local()->busy(); }));
    ASSERT_TRUE(testing::drainMainThread());
    // The first poll after the end turns the flag off and is a new revision.
    clock.advance(500ms);
    ASSERT_TRUE(waitFor([&] { return !model.mirror().busy(); }));
    EXPECT_TRUE(model.mirror().jobLine().empty());
    EXPECT_TRUE(model.mirror().enabled());
    // At least the refresh made above and the one that saw the job end. Other refreshes may come
    // between, so the exact number is not fixed.
    EXPECT_GE(model.mirror().rev(), rev + 2);
}

TEST(ModelMirror, TheTimerSyncsADayOldMirrorAndWaitsWhileAJobRuns) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& first = world.make();
    ASSERT_TRUE(world.runJob("sync"));
    const std::int64_t synced = first.mirror().synced();
    ASSERT_GT(synced, 0);
    // The first model goes before the second is made on the same store and mirror folder; the
    // reference first must not be used after this.
    world.model.reset();

    // A day and more later, by the model's clock.
    FakeClock clock(Date(std::chrono::seconds(synced + 86400 + 60)));
    ShareModel& model = world.make(&clock);
    // The requests of the first sync go, so that those seen below can only be the second model's.
    world.site.clearRequests();
    // After four seconds nothing has been asked of the site; the fifth, added below, brings the
    // check.
    clock.advance(4s);
    ASSERT_TRUE(testing::drainMainThread());
    EXPECT_TRUE(world.site.requests().empty());
    clock.advance(1s);
    ASSERT_TRUE(waitFor([&] {
        const auto& lines = model.share().logLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("daily check for new titles") != std::string::npos;
        });
    }));
    ASSERT_TRUE(waitFor([&] { return !model.mirror().local()->busy(); }));
    // The log line alone would only show the intention; the request for the catalog shows that the
    // sync really ran.
    const auto seen = world.site.requests();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& r) {
        return r.find("catalog.json") != std::string::npos;
    }));
}

TEST(ModelMirror, TheCheckAtOpenRunsTwoSecondsLaterForAnHourOldMirror) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& first = world.make();
    ASSERT_TRUE(world.runJob("sync"));
    const std::int64_t synced = first.mirror().synced();
    world.model.reset();

    // Five seconds more than an hour old, which is enough for the check at opening but far from
    // the day that the timer's check needs.
    FakeClock clock(Date(std::chrono::seconds(synced + 3600 + 5)));
    ShareModel& model = world.make(&clock);
    model.localAutoSyncAtOpen();
    // 1900 ms and the 100 ms below make the two seconds. The total stays under the five seconds of
    // the daily timer, so the two checks cannot be confused.
    clock.advance(1900ms);
    ASSERT_TRUE(testing::drainMainThread());
    EXPECT_FALSE(model.mirror().local()->busy());
    clock.advance(100ms);
    ASSERT_TRUE(waitFor([&] {
        const auto& lines = model.share().logLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("checking a2vusk for new titles") != std::string::npos;
        });
    }));
    ASSERT_TRUE(waitFor([&] { return !model.mirror().local()->busy(); }));
}

TEST(ModelMirror, CancelInEitherAlertRemovesNothing) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));
    // First a refusal in the first alert, then consent in the first and refusal in the second:
    // both places where the person can still turn back.
    for (const auto& answers : std::vector<std::vector<QString>>{
             {QStringLiteral("Cancel")}, {QStringLiteral("Remove"), QStringLiteral("Cancel")}}) {
        // Made anew in each pass, so the answers start from the beginning and the hook is cleared
        // when the pass ends.
        AlertAnswers alerts(world, answers);
        model.localRemoveAsk();
        // One alert for the first pass and two for the second, so the second question comes only
        // after the first was agreed to.
        EXPECT_EQ(alerts.texts().size(), answers.size());
        EXPECT_FALSE(model.mirror().removing());
        EXPECT_TRUE(std::filesystem::exists(world.disk("alpha.po")));
        EXPECT_TRUE(model.mirror().enabled());
    }
}

TEST(ModelMirror, RemovalRunsOffTheMainThreadAndPublishesItsResultThere) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));
    // An image of the person's own, which has to outlive the removal.
    world.putDisk("mine.po", std::string(1024, 'm'));
    model.mirror().local()->markWritten(false);
    ASSERT_TRUE(world.finish());
    model.selectLocal(Sel::of(Kind::images));
    // A selection and a picked image are set so that the reset of both can be seen afterwards.
    model.setLocalPicked("beta.po");

    AlertAnswers alerts(world, {QStringLiteral("Remove"), QStringLiteral("Delete Local Catalog")});
    model.localRemoveAsk();
    // Both alerts have been answered by the time the call returns, since this hook answers while
    // it is being asked.
    ASSERT_EQ(alerts.texts().size(), 2u);
    EXPECT_TRUE(alerts.texts()[0].startsWith(QStringLiteral(
        "Remove Vusk Catalog Local R/W from this computer?\nThis deletes the entire")));
    // The text counts the 5 images of the catalog and names the added one separately, so mine.po
    // is not part of the number to be deleted.
    EXPECT_TRUE(alerts.texts()[1].startsWith(
        QStringLiteral("Are you sure?\nAll 5 image files in ") +
        QString::fromStdString(world.mirror.string()) +
        QStringLiteral(" will be deleted. This cannot be undone. The 1 image you added")))
        << alerts.texts()[1].toStdString();

    // The alert returned before the result: the window goes on while the files go.
    EXPECT_TRUE(model.mirror().removing());
    EXPECT_TRUE(model.mirror().busy());
    // The selection is left alone while the removal runs and is reset only when its result is
    // published on the main thread.
    EXPECT_EQ(model.mirror().sel(), Sel::of(Kind::images));
    ASSERT_TRUE(waitFor([&] { return !model.mirror().removing(); }));
    EXPECT_EQ(model.mirror().sel(), Sel::of(Kind::all));
    EXPECT_FALSE(model.mirror().picked());
    EXPECT_FALSE(model.mirror().enabled());
    EXPECT_FALSE(std::filesystem::exists(world.disk("alpha.po")));
    // Only the catalog's own images are deleted; the added one is still there although its folder
    // was removed as a catalog.
    EXPECT_TRUE(std::filesystem::exists(world.disk("mine.po")));
    EXPECT_EQ(model.mirror().label(Sel::of(Kind::all)), "Download (about 2 GB)");
    // The mirror stays attached: the next download goes into the same folder.
    ASSERT_TRUE(world.runJob("download"));
    EXPECT_TRUE(std::filesystem::exists(world.disk("alpha.po")));
}

TEST(ModelMirror, RevealTakesTheImageOrTheFolderOrItsParent) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    // Before the download the mirror's folder does not exist, so its parent is revealed instead. A
    // named image, as in the next call, gives its path in the disks folder even then.
    model.mirror().reveal(std::nullopt);
    model.mirror().reveal(std::string("alpha.po"));
    ASSERT_TRUE(world.runJob("download"));
    model.mirror().reveal(std::nullopt);
    // The hook notes the paths in the order of the calls: the parent, the image, and after the
    // download the folder itself.
    EXPECT_EQ(*world.revealed,
              (std::vector<std::filesystem::path>{
                  world.temp.path(), world.mirror / "disks" / "alpha.po", world.mirror}));
}

TEST(ModelMirror, APickedFolderIsStoredAndAttached) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    // No answer has been set, which stands for a cancelled dialog: the question is noted, but the
    // folder stays as it was.
    model.chooseLocalDir(); // cancelled
    ASSERT_EQ(world.picks->asked.size(), 1u);
    EXPECT_EQ(world.picks->asked[0], "Keep It Here|Folder for Vusk Catalog Local R/W: the whole " +
                                         MirrorState::siteHost() + " disk catalog, about 2 GB.");
    EXPECT_EQ(model.mirror().local()->dir(), world.mirror);

    const auto other = world.temp.path() / "Elsewhere";
    world.picks->answer = other.string();
    model.chooseLocalDir();
    // Stored under the library's own key, so another library keeps its own mirror folder.
    EXPECT_EQ(world.store.value("zum.localdir." + world.library.string()), other.string());
    EXPECT_EQ(model.mirror().local()->dir(), other);
    ASSERT_TRUE(world.runJob("download"));
    // A download after the choice goes to the new folder, which shows that the mirror was really
    // reopened there and not just renamed in the settings.
    EXPECT_TRUE(std::filesystem::exists(other / "disks" / "alpha.po"));
}

// A switch of libraries opens the new library's mirror on a worker. Away to a library without
// a mirror and straight back, the model ends on the first library's mirror, counted as before;
// away alone, it holds the other library's, with nothing of the first one's.
TEST(ModelMirror, ASwitchOfLibrariesEndsOnTheMirrorOfTheLastOneChosen) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));
    ASSERT_TRUE(model.mirror().enabled());
    // Counts and labels are copied to compare the mirror after the round trip with the one before
    // it.
    const auto counts = model.mirror().counts();
    const auto rows = labels(model.mirror().sideRows());
    // Placed one level deeper because a mirror lies beside its library by default: next to the
    // first library it would have had the same mirror folder.
    const auto other = world.temp.path() / "b" / "Other";
    std::filesystem::create_directories(other);

    // Every mirror the views are shown, from the switch away on.
    std::vector<std::filesystem::path> shown;
    // Notes a folder only when it differs from the last one noted, so repeated signals for one
    // mirror leave one entry and a brief showing of another would leave more.
    const auto watch = QObject::connect(&model, &ShareModel::changed, [&] {
        if (model.mirror().local() &&
            (shown.empty() || shown.back() != model.mirror().local()->dir()))
            shown.push_back(model.mirror().local()->dir());
    });
    model.useFolder(other.string());
    EXPECT_FALSE(model.mirror().local()) << "the first library's mirror is let go at once";
    EXPECT_FALSE(model.mirror().enabled());
    // Called with no wait in between, so the mirror of the other library may still be opening when
    // the first is chosen again.
    model.useFolder(world.library.string());
    ASSERT_TRUE(waitFor([&] { return model.mirror().local() && model.mirror().enabled(); }));
    // What the switch away opened comes back late, and is dropped unseen.
    QTest::qWait(300);
    ASSERT_TRUE(testing::drainMainThread());
    // Ends the record here, since the next switch shows the other library's mirror on purpose.
    QObject::disconnect(watch);
    EXPECT_EQ(shown, std::vector<std::filesystem::path>{world.mirror});
    EXPECT_EQ(model.mirror().local()->dir(), world.mirror);
    EXPECT_EQ(model.mirror().counts(), counts);
    EXPECT_EQ(labels(model.mirror().sideRows()), rows);

    model.useFolder(other.string());
    ASSERT_TRUE(waitFor([&] { return model.mirror().local() != nullptr; }));
    EXPECT_EQ(model.mirror().local()->dir(), LocalCatalog::defaultDir(other));
    EXPECT_FALSE(model.mirror().enabled());
    // A new mirror starts from zero: counts left from the first library would show up here.
    EXPECT_EQ(model.mirror().counts(), LocalCatalog::Counts{});
    EXPECT_EQ(labels(model.mirror().sideRows()),
              std::vector<std::string>{" Download (about 2 GB)=-"});
}

TEST(ModelMirror, TheSiteHostComesFromTheBuiltInAddress) {
    EXPECT_EQ(MirrorState::siteHost(), LocalCatalog::host(LocalCatalog::catalogURL()));
    EXPECT_FALSE(MirrorState::siteHost().empty());
    // A host name without a slash, so neither the scheme nor a path of the address has come along.
    EXPECT_EQ(MirrorState::siteHost().find('/'), std::string::npos);
}

TEST(ModelMirror, AnImageTheCardWritesThroughTheShareIsListedAsYours) {
    MirrorWorld world;
    world.publish(sampleTitles());
    world.store.setValue("port", testing::freePort());
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));
    model.start();
    ASSERT_TRUE(waitFor([&] { return model.share().sharing(); }));

    // One block written by the card, as its PUT with a range.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence the conversions.
    addr.sin_port = htons(model.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // One block of 512 bytes, the first half of an image of 1024, as the range 0-511/1024 in the
    // request says.
    const std::string block(512, 'W');
    const std::string request = "PUT /vusk-local/disks/beta.po HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Range: bytes 0-511/1024\r\nContent-Length: 512\r\n"
                                "Connection: close\r\n\r\n" +
                                block;
    // MSG_NOSIGNAL makes a connection closed by the other side an error to check here, where a
    // signal would end the whole test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[1024];
    // Reads until the server closes the connection, which the request asked for with Connection:
    // close; recv() then returns 0. An error returns -1 and ends the loop as well.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // Searching backwards from position 0 can match only at the start, so this accepts any status
    // of the 2xx range.
    ASSERT_EQ(answer.rfind("HTTP/1.1 2", 0), 0u) << answer;

    // The change reaches the model through the mirror's callback and the debounce.
    model.selectLocal(Sel::of(Kind::yours));
    ASSERT_TRUE(waitFor([&] { return model.mirror().counts().yours == 1; }));
    ASSERT_EQ(model.requestLocalRows().size(), 1u);
    EXPECT_EQ(model.requestLocalRows()[0].file, "beta.po");
    EXPECT_EQ(model.requestLocalRows()[0].status, "yours");
    model.stop();
}

// The alert of the application's shown at the moment, if any.
QMessageBox* shownAlert() {
    // Goes through all top-level windows and takes the first message box that is visible; one that
    // is closed but not yet destroyed is passed over. The pointer is borrowed and may dangle once
    // the alert has been answered.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Compares the whole text of the button and gives null if the box has none like it.
QAbstractButton* buttonOf(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The application's alerts: the mirror's removeAsk() returns while the first is open, and each
// answer leads on only when it comes; the window's event loop is the only one that runs.
TEST(ModelMirror, RemovalAsksThroughTheApplicationsAlertsWithoutWaitingForThem) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));
    *world.alerts = [](const ModelAlert& alert, std::function<void(bool)> answered) {
        // Passes the answer function on to the real alert, so that it is called when a button is
        // clicked and not before this hook returns.
        showAlert(alert, std::move(answered));
    };

    // Cancel, and the alert closed by Escape, remove nothing.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escape" : "cancel");
        model.localRemoveAsk();
        // The alert is already visible when localRemoveAsk() returns, so no waiting is needed to
        // find it.
        QMessageBox* first = shownAlert();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->icon(), QMessageBox::Critical);
        // Cancel is the default, so pressing Return without reading removes nothing.
        EXPECT_EQ(first->defaultButton(), buttonOf(*first, QStringLiteral("Cancel")));
        // reject() is what a Qt dialog does on Escape, so the second pass closes the alert without
        // clicking any button.
        if (escape)
            first->reject();
        else
            buttonOf(*first, QStringLiteral("Cancel"))->click();
        ASSERT_TRUE(waitFor([&] { return shownAlert() == nullptr; }));
        // An answer still queued is handled here; a removal it started by mistake would then be
        // seen by the checks below.
        ASSERT_TRUE(testing::drainMainThread());
        EXPECT_FALSE(model.mirror().removing());
        EXPECT_TRUE(std::filesystem::exists(world.disk("alpha.po")));
    }

    model.localRemoveAsk();
    QMessageBox* first = shownAlert();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->text().startsWith(QStringLiteral("Remove ")));
    EXPECT_FALSE(model.mirror().removing());
    ASSERT_NE(buttonOf(*first, QStringLiteral("Remove")), nullptr);
    buttonOf(*first, QStringLiteral("Remove"))->click();
    QMessageBox* second = nullptr;
    // Waits for the second alert by its text, because the first may still be visible for a moment
    // after the click.
    ASSERT_TRUE(waitFor([&] {
        second = shownAlert();
        return second != nullptr && second->text() == QStringLiteral("Are you sure?");
    }));
    EXPECT_TRUE(second->informativeText().startsWith(QStringLiteral("All 5 image files in ")));
    // Agreeing to the first question alone has started nothing: the files are still there until
    // the second is answered.
    EXPECT_FALSE(model.mirror().removing());
    EXPECT_TRUE(std::filesystem::exists(world.disk("alpha.po")));
    buttonOf(*second, QStringLiteral("Delete Local Catalog"))->click();
    // Both are needed: the removal has finished, and the model has read the mirror again and found
    // it gone.
    ASSERT_TRUE(waitFor([&] { return !model.mirror().removing() && !model.mirror().enabled(); }));
    EXPECT_FALSE(std::filesystem::exists(world.disk("alpha.po")));
}

// Without anybody to ask, nothing is removed.
TEST(ModelMirror, RemovalWithoutAnAlertHookRemovesNothing) {
    MirrorWorld world;
    world.publish(sampleTitles());
    ShareModel& model = world.make();
    ASSERT_TRUE(world.runJob("download"));
    // No hook has been set in this case, so the question cannot be put to anybody and must count
    // as refused.
    model.localRemoveAsk();
    ASSERT_TRUE(testing::drainMainThread());
    EXPECT_FALSE(model.mirror().removing());
    EXPECT_TRUE(model.mirror().enabled());
    EXPECT_TRUE(std::filesystem::exists(world.disk("alpha.po")));
}

TEST(ModelMirror, JobKindsStartTheMirrorsJobsByName) {
    using Job = MirrorState::Job;
    for (const auto& [job, name] : std::vector<std::pair<Job, std::string>>{
             {Job::download, "download"}, {Job::sync, "sync"}, {Job::reset, "reset"}})
        EXPECT_EQ(MirrorState::rawValue(job), name);

    MirrorWorld world;
    world.publish(sampleTitles());
    world.store.remove("folder");
    ShareModel& none = world.make();
    // Without a library there is no mirror to run the job, so the call reports false and starts
    // nothing.
    EXPECT_FALSE(none.startLocal(Job::download));

    MirrorWorld slow;
    slow.publish(sampleTitles());
    // The catalog answers slowly, so each job is seen running under its name.
    slow.slowCatalog = true;
    ShareModel& model = slow.make();
    for (const Job job : {Job::download, Job::sync}) {
        SCOPED_TRACE(MirrorState::rawValue(job));
        ASSERT_TRUE(model.startLocal(job));
        // It reads the mirror again at once: the panel shows the job.
        EXPECT_TRUE(model.mirror().busy());
        EXPECT_EQ(model.mirror().jobLine(),
                  MirrorState::rawValue(job) + ": reading the catalog...");
        // One job at a time.
        EXPECT_FALSE(model.startLocal(Job::sync));
        ASSERT_TRUE(slow.finish());
        EXPECT_TRUE(model.mirror().enabled());
    }
    // A reset needs something to undo, so one downloaded image is changed first and has to be
    // counted as the person's own.
    slow.scribble("alpha.po");
    model.mirror().local()->markWritten(false);
    ASSERT_TRUE(slow.finish());
    ASSERT_EQ(model.mirror().counts().yours, 1);
    ASSERT_TRUE(model.startLocal(Job::reset, LocalCatalog::Reset::files({"alpha.po"})));
    // Only the beginning of the line is checked, as what follows the name depends on how far the
    // job has got.
    EXPECT_EQ(model.mirror().jobLine().rfind("reset", 0), 0u) << model.mirror().jobLine();
    ASSERT_TRUE(slow.finish());
    // The image is back as the catalog has it, so it no longer counts as changed.
    EXPECT_EQ(model.mirror().counts().yours, 0);
}

} // namespace
} // namespace vusk

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MirrorTestSupport.h"
#include "model/MirrorState.h"
#include "model/ModelWork.h"

namespace vusk {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::MirrorWorld;
using testing::waitFor;
using Sel = MirrorState::Sel;
using Kind = MirrorState::Sel::Kind;

// The part on its own, with what a model gives it: a clock the test moves, its own lanes, the
// alert answers of the world, and a log and a server link that note what reaches them.
struct Part {
    explicit Part(MirrorWorld& world) {
        MirrorState::Given given;
        given.clock = clock.clock();
        given.work = work.get();
        given.confirm = [alerts = world.alerts](const ModelAlert& alert,
                                                std::function<void(bool)> answered) {
            if (*alerts)
                (*alerts)(alert, std::move(answered));
            else
                answered(false);
        };
        given.log = [log = log](const std::string& line) {
            log->push_back(line);
        };
        given.linkServer = [links = links](const std::shared_ptr<LocalCatalog>& mirror) {
            links->push_back(mirror);
        };
        state = std::make_unique<MirrorState>(std::move(given));
        state->setHooks(world.hooks());
        QObject::connect(state.get(), &MirrorState::changed, [this] { ++changes; });
        QObject::connect(state.get(), &MirrorState::selChanged, [this] { ++selChanges; });
    }
    ~Part() {
        state.reset();
        work->wait();
    }
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;

    // The signals seen since the last call, as "changed" and "sel" counts.
    std::pair<int, int> taken() {
        return {std::exchange(changes, 0), std::exchange(selChanges, 0)};
    }

    // Lets the mirror's job end and reads the mirror on the main thread.
    bool finish() {
        if (!waitFor([&] { return !state->local()->busy(); }))
            return false;
        testing::drainMainThread();
        taken();
        state->refresh();
        return true;
    }

    FakeClock clock;
    std::unique_ptr<ModelWork> work = std::make_unique<ModelWork>();
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<std::shared_ptr<LocalCatalog>>> links =
        std::make_shared<std::vector<std::shared_ptr<LocalCatalog>>>();
    std::unique_ptr<MirrorState> state;
    int changes = 0;
    int selChanges = 0;
};

std::vector<testing::SiteTitle> twoTitles() {
    return {{"Alpha Quest", "alpha.po", "G", "", true}, {"Beta Paint", "beta.po", "C", "8"}};
}

// Each real change of the mirror's state is announced once, by changed() alone; a read that finds
// nothing new announces nothing; the panel's choice is announced by selChanged().
TEST(MirrorState, AnnouncesEachChangeOnceAndNothingForAReadWithoutOne) {
    MirrorWorld world;
    world.publish(twoTitles());
    Part part(world);
    MirrorState& state = *part.state;

    state.attach(world.mirror);
    ASSERT_TRUE(state.local());
    // Never downloaded, it reads as no mirror did, but its folder is news to the panel.
    EXPECT_EQ(part.taken(), std::make_pair(1, 0)) << "a mirror taken over is announced once";
    state.refresh();
    EXPECT_EQ(part.taken(), std::make_pair(0, 0)) << "a read that finds nothing new";

    const auto rev = state.rev();
    ASSERT_TRUE(state.start(MirrorState::Job::download));
    EXPECT_TRUE(state.busy());
    EXPECT_GT(state.rev(), rev);
    EXPECT_EQ(part.taken(), std::make_pair(1, 0));
    // While a job runs, one chain of polls follows it, however often the state is read.
    state.refresh();
    state.refresh();
    EXPECT_EQ(part.clock.waiting(), 2u) << "the watch timer and one poll";

    ASSERT_TRUE(part.finish());
    EXPECT_EQ(part.taken(), std::make_pair(1, 0));
    EXPECT_FALSE(state.busy());
    EXPECT_TRUE(state.enabled());
    EXPECT_EQ(state.counts().titles, 2);
    EXPECT_EQ(state.counts().images, 2);
    EXPECT_FALSE(part.log->empty()) << "the job's log lines reach the share's log";
    const auto done = state.rev();
    state.refresh();
    EXPECT_EQ(part.taken(), std::make_pair(0, 0));
    EXPECT_EQ(state.rev(), done);

    state.setSel(Sel::cat("G"));
    EXPECT_EQ(part.taken(), std::make_pair(0, 1));
    state.setSel(Sel::cat("G"));
    EXPECT_EQ(part.taken(), std::make_pair(0, 0)) << "the same choice again";
    // Reading the list builds nothing: the panel asks for the list of the selection in force.
    EXPECT_TRUE(state.rows().empty());
    EXPECT_FALSE(state.rowsCurrent());
    ASSERT_EQ(state.requestRows().size(), 1u);
    ASSERT_EQ(state.rows().size(), 1u);
    EXPECT_EQ(state.rows().front().file, "alpha.po");
    EXPECT_TRUE(state.rowsCurrent());
    state.setSortStatus(true);
    state.setPicked("alpha.po");
    EXPECT_EQ(part.taken(), std::make_pair(2, 0));
    state.setSortStatus(true);
    state.setPicked("alpha.po");
    EXPECT_EQ(part.taken(), std::make_pair(0, 0)) << "the same sort and pick again";
    EXPECT_EQ(part.links->size(), 1u) << "the server is linked to the mirror once, when adopted";
    EXPECT_EQ(part.links->front(), state.local());
}

// A switch of libraries lets go of the mirror at once (the server shows none meanwhile) and
// attaches only the mirror of the last folder asked for; a folderless switch drops the choice.
TEST(MirrorState, AttachesOnlyTheLastFolderAskedForAndUnlinksMeanwhile) {
    MirrorWorld world;
    world.publish(twoTitles());
    Part part(world);
    MirrorState& state = *part.state;
    state.attach(world.mirror);
    state.setSel(Sel::of(Kind::all));
    const auto first = state.local();
    part.taken();

    const auto other = world.temp.path() / "Other";
    const auto last = world.temp.path() / "Last";
    state.attachOffMain(other);
    EXPECT_FALSE(state.local()) << "nothing of the earlier library's stays";
    EXPECT_EQ(state.sel(), Sel::of(Kind::all)) << "a folder keeps the panel's choice";
    state.attachOffMain(last);
    ASSERT_TRUE(waitFor([&] { return state.local() != nullptr; }));
    EXPECT_EQ(state.local()->dir(), last);
    testing::drainMainThread();
    part.work->wait();
    testing::drainMainThread();
    EXPECT_EQ(state.local()->dir(), last) << "the earlier folder's mirror never arrives";
    // Neither mirror was ever downloaded: the last one reads as no mirror did, and is announced
    // all the same, once, for the panel to show its folder.
    EXPECT_EQ(part.taken().first, 1);

    std::vector<std::shared_ptr<LocalCatalog>> expected = {first, nullptr, nullptr, state.local()};
    EXPECT_EQ(*part.links, expected);

    state.attachOffMain(std::nullopt);
    EXPECT_FALSE(state.local());
    EXPECT_FALSE(state.sel());
    EXPECT_GE(part.taken().second, 1);
}

// The part ends while its work is under way: the attach, the read and the removal finish on
// their lanes and find nobody to report to.
TEST(MirrorState, EndsSafelyWhileItsWorkIsUnderWay) {
    MirrorWorld world;
    world.publish(twoTitles());
    Part part(world);
    part.state->attach(world.mirror);
    ASSERT_TRUE(part.state->start(MirrorState::Job::download));
    ASSERT_TRUE(part.finish());
    *world.alerts = [](const ModelAlert&, std::function<void(bool)> answered) {
        answered(true);
    };
    part.state->removeAsk();
    EXPECT_TRUE(part.state->removing());
    part.state->attachOffMain(world.temp.path() / "Other");
    part.state.reset();
    part.work->wait();
    EXPECT_TRUE(testing::drainMainThread());
    EXPECT_FALSE(std::filesystem::exists(world.disk("alpha.po")));
}

// Without an alert hook nothing is confirmed, and nothing removed.
TEST(MirrorState, RemovesNothingWithoutAnAnswer) {
    MirrorWorld world;
    world.publish(twoTitles());
    Part part(world);
    part.state->attach(world.mirror);
    ASSERT_TRUE(part.state->start(MirrorState::Job::download));
    ASSERT_TRUE(part.finish());
    part.taken();
    part.state->removeAsk();
    EXPECT_FALSE(part.state->removing());
    EXPECT_EQ(part.taken(), std::make_pair(0, 0));
    EXPECT_TRUE(std::filesystem::exists(world.disk("alpha.po")));
}

} // namespace
} // namespace vusk

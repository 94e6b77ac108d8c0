// The large documents the share builds for requests: those who ask while a build is under way
// share it, nobody is served one whose build had ended before they asked, and a build is given
// no more room than the replies' budget leaves.

#include "server/ShareDocuments.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vusk;

namespace {

// A runner that keeps the builds handed to it until the test runs them, as the share's queue
// goes on meanwhile.
struct HeldRunner {
    struct Build {
        std::function<std::optional<std::string>(const std::atomic<bool>&)> work;
        std::function<void(std::optional<std::string>)> done;
    };
    std::vector<Build> builds;

    ShareDocuments::Runner runner() {
        return [this](auto work, auto done) {
            builds.push_back({std::move(work), std::move(done)});
        };
    }
    // Runs the oldest build kept and hands its outcome over.
    void runOne() {
        auto build = std::move(builds.front());
        builds.erase(builds.begin());
        const std::atomic<bool> going{false};
        build.done(build.work(going));
    }
};

// Builds a text of the size, or nothing when it does not fit in the room given; counts its runs
// and notes the room it was given.
ShareDocuments::Work sized(std::size_t size, char fill, int* runs,
                           std::optional<std::uint64_t>* roomSeen = nullptr) {
    return [size, fill, runs, roomSeen](std::uint64_t room,
                                        const std::atomic<bool>&) -> std::optional<std::string> {
        ++*runs;
        if (roomSeen)
            *roomSeen = room;
        if (size > room)
            return std::nullopt;
        return std::string(size, fill);
    };
}

// What each request was delivered, in the order they asked.
struct Deliveries {
    std::vector<std::optional<ShareDocuments::Text>> got;

    ShareDocuments::Deliver next() {
        const auto at = got.size();
        got.emplace_back();
        return [this, at](ShareDocuments::Text text) {
            got[at] = std::move(text);
        };
    }
    bool delivered(std::size_t i) const { return got.at(i).has_value(); }
    std::string text(std::size_t i) const { return got.at(i) && *got.at(i) ? **got.at(i) : "-"; }
};

// Those who ask for a document while it is being built wait for that build: one build and one
// copy for all of them. Once it has ended, whoever asks gets one built anew.
TEST(ShareDocuments, ThoseWhoAskDuringABuildShareItAndNobodyAfterIt) {
    ShareDocuments documents;
    HeldRunner held;
    documents.setRunner(held.runner());
    int runs = 0;
    Deliveries d;
    documents.fetch("page", sized(6, 'p', &runs), d.next());
    documents.fetch("page", sized(6, 'q', &runs), d.next());
    EXPECT_FALSE(d.delivered(0));
    EXPECT_FALSE(d.delivered(1));
    ASSERT_EQ(held.builds.size(), 1u);
    EXPECT_EQ(documents.building(), 1u);
    held.runOne();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(d.text(0), "pppppp");
    EXPECT_EQ(*d.got[1], *d.got[0]); // the same copy
    EXPECT_EQ(documents.building(), 0u);

    documents.fetch("page", sized(6, 'r', &runs), d.next());
    EXPECT_FALSE(d.delivered(2));
    ASSERT_EQ(held.builds.size(), 1u);
    held.runOne();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(d.text(2), "rrrrrr");
}

// Documents of other keys (the page of another address) are built each for their own.
TEST(ShareDocuments, OtherKeysAreOtherBuilds) {
    ShareDocuments documents;
    HeldRunner held;
    documents.setRunner(held.runner());
    int runs = 0;
    Deliveries d;
    documents.fetch("a", sized(1, 'a', &runs), d.next());
    documents.fetch("b", sized(1, 'b', &runs), d.next());
    documents.fetch("a", sized(1, 'x', &runs), d.next());
    ASSERT_EQ(held.builds.size(), 2u);
    held.runOne();
    EXPECT_EQ(d.text(0), "a");
    EXPECT_EQ(d.text(2), "a");
    EXPECT_FALSE(d.delivered(1));
    held.runOne();
    EXPECT_EQ(d.text(1), "b");
}

// A build begun before the share's state changed goes to those who asked before; those who ask
// after the change wait for one built anew, and those who ask later still join that one.
TEST(ShareDocuments, AfterAChangeNewcomersWaitForABuildBegunAfterIt) {
    ShareDocuments documents;
    HeldRunner held;
    documents.setRunner(held.runner());
    int runs = 0;
    Deliveries d;
    documents.fetch("page", sized(3, 'a', &runs), d.next());
    documents.changed();
    documents.fetch("page", sized(3, 'b', &runs), d.next());
    documents.fetch("page", sized(3, 'c', &runs), d.next());
    ASSERT_EQ(held.builds.size(), 2u);
    EXPECT_EQ(documents.building(), 2u);
    held.runOne();
    EXPECT_EQ(d.text(0), "aaa");
    EXPECT_FALSE(d.delivered(1));
    // The old build's end leaves the new one joinable.
    documents.fetch("page", sized(3, 'd', &runs), d.next());
    ASSERT_EQ(held.builds.size(), 1u);
    held.runOne();
    EXPECT_EQ(runs, 2);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(d.text(i), "bbb") << i;
}

// A build is given what the budget leaves, and never less than a small reply; one that does
// not fit reaches everybody who waits for it as none. Without a budget nothing binds it.
TEST(ShareDocuments, ABuildIsGivenTheRoomTheBudgetLeaves) {
    struct Case {
        std::uint64_t free;
        std::uint64_t small;
        std::size_t size;
        std::uint64_t room; // given to the build
        bool fits;
    } cases[] = {
        {1000, 100, 600, 1000, true},
        {400, 100, 600, 400, false},
        {0, 100, 100, 100, true},
        {0, 100, 101, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        SCOPED_TRACE(c.size);
        ShareDocuments::Budget budget;
        budget.free = [free = c.free](const std::string&) {
            return free;
        };
        budget.small = c.small;
        ShareDocuments documents(budget);
        HeldRunner held;
        documents.setRunner(held.runner());
        int runs = 0;
        std::optional<std::uint64_t> room;
        Deliveries d;
        documents.fetch("page", sized(c.size, 'p', &runs, &room), d.next());
        documents.fetch("page", sized(c.size, 'p', &runs, &room), d.next());
        held.runOne();
        EXPECT_EQ(room, c.room);
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(d.delivered(i));
            EXPECT_EQ(*d.got[i] != nullptr, c.fits);
        }
    }
    ShareDocuments unbound;
    EXPECT_EQ(unbound.room(), UINT64_MAX);
}

// The room depends on who asks: one with more room than the build under way was given begins a
// build of its own, which would not give up a document it can take; one with as much or less
// joins the build under way.
TEST(ShareDocuments, AnAskerWithMoreRoomThanTheBuildUnderWayBeginsItsOwn) {
    ShareDocuments::Budget budget;
    budget.free = [](const std::string& asker) -> std::uint64_t {
        return asker == "full" ? 0 : 1000;
    };
    budget.small = 10;
    ShareDocuments documents(budget);
    HeldRunner held;
    documents.setRunner(held.runner());
    int runs = 0;
    std::vector<std::optional<std::uint64_t>> rooms(3);
    Deliveries d;
    documents.fetch("page", sized(600, 'a', &runs, &rooms[0]), d.next(), "full");
    documents.fetch("page", sized(600, 'b', &runs, &rooms[1]), d.next(), "other");
    documents.fetch("page", sized(600, 'c', &runs, &rooms[2]), d.next(), "third");
    documents.fetch("page", sized(600, 'd', &runs), d.next(), "full");
    ASSERT_EQ(held.builds.size(), 2u);
    held.runOne();
    held.runOne();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(rooms[0], 10u);
    EXPECT_EQ(rooms[1], 1000u);
    EXPECT_FALSE(rooms[2].has_value());
    EXPECT_EQ(d.text(0), "-");
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(d.text(i), std::string(600, 'b')) << i;
}

// Without a runner a document is built where it is asked for, and delivered at once.
TEST(ShareDocuments, WithoutARunnerADocumentIsBuiltAtOnce) {
    ShareDocuments documents;
    int runs = 0;
    Deliveries d;
    documents.fetch("page", sized(2, 'n', &runs), d.next());
    EXPECT_EQ(d.text(0), "nn");
    documents.fetch("page", sized(2, 'm', &runs), d.next());
    EXPECT_EQ(d.text(1), "mm");
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(documents.building(), 0u);
}

} // namespace

// A document built for many who waited is handed to them one step at a time on the queue, in
// the order they asked, so that the queue answers others between two hand-overs; all get the
// one copy.
TEST(ShareDocuments, ThoseWhoWaitedAreHandedTheDocumentOneStepAtATime) {
    ShareDocuments documents;
    HeldRunner held;
    documents.setRunner(held.runner());
    std::vector<std::function<void()>> queue;
    documents.setPost([&queue](std::function<void()> step) { queue.push_back(std::move(step)); });
    int runs = 0;
    Deliveries d;
    for (int i = 0; i < 3; ++i)
        documents.fetch("page", sized(4, 'p', &runs), d.next());
    held.runOne();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(d.text(0), "pppp");
    EXPECT_FALSE(d.delivered(1));
    EXPECT_FALSE(d.delivered(2));
    for (std::size_t next = 1; next < 3; ++next) {
        ASSERT_EQ(queue.size(), 1u) << "one step waits on the queue for the next hand-over";
        auto step = std::move(queue.front());
        queue.clear();
        step();
        EXPECT_TRUE(d.delivered(next));
        EXPECT_EQ(*d.got[next], *d.got[0]); // the same copy
        if (next + 1 < 3) {
            EXPECT_FALSE(d.delivered(next + 1));
        }
    }
    EXPECT_TRUE(queue.empty()) << "nothing is left to hand over";

    // A document that one request waited for is handed over at once, with no step of its own.
    documents.fetch("page", sized(4, 'q', &runs), d.next());
    held.runOne();
    EXPECT_EQ(d.text(3), "qqqq");
    EXPECT_TRUE(queue.empty());
}

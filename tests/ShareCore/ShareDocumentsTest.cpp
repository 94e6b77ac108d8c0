// The documents the share keeps, against a budget of its own: what is kept is counted from the
// moment it is built, a build is given no more than the budget leaves, and kept documents that
// nobody is sending make way for new ones.

#include "server/ShareDocuments.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vusk;

namespace {

// A budget that counts as the share does: each text once, however many hold it.
struct Ledger {
    explicit Ledger(std::uint64_t budget, std::uint64_t held = 0) : budget(budget), held(held) {}

    std::uint64_t budget;
    std::uint64_t held;
    std::map<const std::string*, int> holders;

    ShareDocuments::Budget parts(std::uint64_t small) {
        ShareDocuments::Budget b;
        b.free = [this] {
            return held < budget ? budget - held : 0;
        };
        b.hold = [this](const std::string& text) {
            if (holders[&text]++ == 0)
                held += text.size();
        };
        b.release = [this](const std::string& text) {
            if (--holders[&text] == 0) {
                held -= text.size();
                holders.erase(&text);
            }
        };
        b.small = small;
        return b;
    }
};

// Builds a text of the size, or nothing when it does not fit in the room given; notes the
// room it was given.
struct Builder {
    std::size_t size;
    char fill;
    std::optional<std::uint64_t>* roomSeen;

    std::optional<std::string> operator()(std::uint64_t room) const {
        *roomSeen = room;
        if (size > room)
            return std::nullopt;
        return std::string(size, fill);
    }
};

TEST(ShareDocuments, KeptDocumentsCountInTheBudgetFromTheirBuild) {
    Ledger ledger(1000);
    ShareDocuments documents(ledger.parts(100));
    std::optional<std::uint64_t> room;

    auto a = documents.get("a", Builder{600, 'a', &room});
    ASSERT_TRUE(a);
    EXPECT_EQ(*room, 1000u);
    EXPECT_EQ(ledger.held, 600u);
    // Asked again, the same bytes, counted once.
    EXPECT_EQ(documents.get("a", Builder{600, 'x', &room}), a);
    EXPECT_EQ(ledger.held, 600u);

    // While a is being sent its room is not free: b does not fit and is never built past it.
    auto b = documents.get("b", Builder{600, 'b', &room});
    EXPECT_FALSE(b);
    EXPECT_EQ(*room, 400u);
    EXPECT_EQ(ledger.held, 600u);
    EXPECT_EQ(documents.room(), 400u);

    // Once nobody sends a, it makes way for b.
    a.reset();
    EXPECT_EQ(documents.room(), 1000u);
    b = documents.get("b", Builder{600, 'b', &room});
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, std::string(600, 'b'));
    EXPECT_EQ(ledger.held, 600u);
    EXPECT_EQ(ledger.holders.size(), 1u);

    // Dropped from the documents, b no longer counts for them (a connection sending it counts
    // it on its own).
    documents.changed();
    EXPECT_EQ(ledger.held, 0u);
    EXPECT_EQ(*b, std::string(600, 'b'));
}

TEST(ShareDocuments, SmallDocumentsAreAlwaysBuiltAndKept) {
    Ledger ledger(1000, 5000); // over the budget already
    ShareDocuments documents(ledger.parts(100));
    std::optional<std::uint64_t> room;
    EXPECT_EQ(documents.room(), 100u);
    auto small = documents.get("s", Builder{100, 's', &room});
    ASSERT_TRUE(small);
    EXPECT_EQ(*room, 100u);
    EXPECT_EQ(ledger.held, 5100u);
    EXPECT_FALSE(documents.get("l", Builder{101, 'l', &room}));
}

TEST(ShareDocuments, RoomForAReplyNotKeptIsMadeFromIdleDocumentsOldestFirst) {
    Ledger ledger(1000);
    ShareDocuments documents(ledger.parts(10));
    std::optional<std::uint64_t> room;
    auto older = documents.get("older", Builder{300, 'o', &room});
    auto newer = documents.get("newer", Builder{300, 'n', &room});
    auto sent = documents.get("sent", Builder{300, 's', &room});
    EXPECT_EQ(ledger.held, 900u);
    older.reset();
    newer.reset();
    // sent is still going out: only the other two can give their room back.
    EXPECT_EQ(documents.room(), 700u);
    documents.makeRoom(350);
    EXPECT_EQ(ledger.held, 600u);
    room.reset();
    EXPECT_EQ(*documents.get("newer", Builder{1, '?', &room}), std::string(300, 'n'));
    EXPECT_FALSE(room); // still kept: not built again
    EXPECT_EQ(*documents.get("older", Builder{1, '?', &room}), "?");
    documents.makeRoom(2000); // more than can be had: everything idle goes, sent stays
    EXPECT_EQ(ledger.held, 300u);
    EXPECT_EQ(*sent, std::string(300, 's'));
}

// An aged document is built again; while it is being sent and the budget has no room for
// another copy, the same bytes go out again rather than a refusal, and nothing more is held.
TEST(ShareDocuments, AnAgedDocumentStillBeingSentIsSentAgainWhenThereIsNoRoom) {
    Ledger ledger(1000);
    ShareDocuments documents(ledger.parts(10), std::chrono::seconds(0));
    std::optional<std::uint64_t> room;
    auto sending = documents.get("page", Builder{600, 'p', &room});
    ASSERT_TRUE(sending);
    auto again = documents.get("page", Builder{600, 'q', &room});
    EXPECT_EQ(*room, 400u);
    EXPECT_EQ(again, sending);
    EXPECT_EQ(ledger.held, 600u);

    // Once nobody sends it, the new bytes take its place.
    sending.reset();
    again.reset();
    again = documents.get("page", Builder{600, 'q', &room});
    EXPECT_EQ(*room, 1000u);
    EXPECT_EQ(*again, std::string(600, 'q'));
    EXPECT_EQ(ledger.held, 600u);
    EXPECT_EQ(ledger.holders.size(), 1u);
    // Built again the same, it stays the same text.
    EXPECT_EQ(documents.get("page", Builder{600, 'q', &room}), again);
}

TEST(ShareDocuments, OnlyTheMostRecentlyUsedFewAreKept) {
    Ledger ledger(1u << 30);
    ShareDocuments documents(ledger.parts(10));
    std::optional<std::uint64_t> room;
    for (std::size_t i = 0; i < ShareDocuments::maxEntries + 3; ++i)
        documents.get("host" + std::to_string(i), Builder{1000, 'h', &room});
    EXPECT_EQ(ledger.holders.size(), ShareDocuments::maxEntries);
    EXPECT_EQ(ledger.held, 1000u * ShareDocuments::maxEntries);
    documents.changed();
    EXPECT_EQ(ledger.held, 0u);
    EXPECT_TRUE(ledger.holders.empty());
}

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

ShareDocuments::Work sized(std::size_t size, char fill, int* runs) {
    return [size, fill, runs](std::uint64_t room,
                              const std::atomic<bool>&) -> std::optional<std::string> {
        ++*runs;
        if (size > room)
            return std::nullopt;
        return std::string(size, fill);
    };
}

// Those who ask for a document while it is being built wait for that build: one build and one
// copy, counted once it is there, for all of them; asked for once it is kept, it comes at once.
TEST(ShareDocuments, ThoseWhoAskDuringABuildShareIt) {
    Ledger ledger(1000);
    ShareDocuments documents(ledger.parts(10));
    HeldRunner held;
    documents.setRunner(held.runner());
    int runs = 0;
    std::vector<ShareDocuments::Text> got;
    const auto take = [&got](ShareDocuments::Text text) {
        got.push_back(std::move(text));
    };
    documents.fetch("page", sized(600, 'p', &runs), take);
    documents.fetch("page", sized(600, 'q', &runs), take);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(ledger.held, 0u);
    ASSERT_EQ(held.builds.size(), 1u);
    held.runOne();
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(*got[0], std::string(600, 'p'));
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(ledger.held, 600u);
    documents.fetch("page", sized(600, 'r', &runs), take);
    EXPECT_TRUE(held.builds.empty());
    EXPECT_EQ(got.back(), got[0]);

    // One that does not fit in the room left by what is being sent comes as none.
    documents.fetch("other", sized(600, 'o', &runs), take);
    held.runOne();
    EXPECT_FALSE(got.back());
    EXPECT_EQ(ledger.held, 600u);
}

// A document whose build began before the share's state changed goes to those who asked for it,
// but is not kept: the next one to ask gets one built anew.
TEST(ShareDocuments, ADocumentBuiltAcrossAChangeIsNotKept) {
    Ledger ledger(1000);
    ShareDocuments documents(ledger.parts(10));
    HeldRunner held;
    documents.setRunner(held.runner());
    int runs = 0;
    ShareDocuments::Text got;
    documents.fetch("page", sized(300, 'a', &runs),
                    [&got](ShareDocuments::Text text) { got = std::move(text); });
    documents.changed();
    held.runOne();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::string(300, 'a'));
    EXPECT_EQ(ledger.held, 0u);
    documents.fetch("page", sized(300, 'b', &runs),
                    [&got](ShareDocuments::Text text) { got = std::move(text); });
    held.runOne();
    EXPECT_EQ(*got, std::string(300, 'b'));
    EXPECT_EQ(ledger.held, 300u);
    EXPECT_EQ(runs, 2);
}

} // namespace

/*
 * Tests HostBackoff, which counts the misses of each host and sets a host aside at its second miss
 * in a row. missed() and answered() change that state and tell whether the host was set aside or
 * taken back by the call; isAside(), misses() and asideSince() read it. The caller passes in the
 * times, so the tests need no clock and no waiting.
 */
#include "mirror/HostBackoff.h"

#include <gtest/gtest.h>

using namespace vusk;

namespace {

// One event of a host's story and what the back-off says after it.
struct Step {
    enum Kind { miss, answer } kind;
    std::string host;
    double at;           // the time of the event
    bool result;         // missed(): set aside now; answered(): was aside
    bool aside;          // isAside(host) after it
    bool resting;        // isAside(host, at, 15) after it
    std::int64_t misses; // misses(host) after it
};

} // namespace

// The fourth story shows both ends of the rest: the host is set aside at 11, so at 25 it has
// rested 14 of 15 and at 26 the full 15, and is no longer resting. Its later misses return false
// and leave the count at 2 and the time at 11.
TEST(HostBackoff, Stories) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    } cases[] = {
        {"one miss is not enough", {{Step::miss, "a", 10, false, false, false, 1}}},
        {"the second miss in a row sets aside",
         {{Step::miss, "a", 10, false, false, false, 1},
          {Step::miss, "a", 11, true, true, true, 2}}},
        {"an answer between misses starts the count again",
         {{Step::miss, "a", 10, false, false, false, 1},
          {Step::answer, "a", 11, false, false, false, 0},
          {Step::miss, "a", 12, false, false, false, 1}}},
        {"a host aside stays so and keeps its time",
         {{Step::miss, "a", 10, false, false, false, 1},
          {Step::miss, "a", 11, true, true, true, 2},
          {Step::miss, "a", 25, false, true, true, 2},
          {Step::miss, "a", 26, false, true, false, 2}}},
        {"an answer takes an aside host back",
         {{Step::miss, "a", 10, false, false, false, 1},
          {Step::miss, "a", 11, true, true, true, 2},
          {Step::answer, "a", 12, true, false, false, 0},
          {Step::answer, "a", 13, false, false, false, 0}}},
        {"hosts count apart",
         {{Step::miss, "a", 10, false, false, false, 1},
          {Step::miss, "b", 11, false, false, false, 1},
          {Step::answer, "b", 12, false, false, false, 0},
          {Step::miss, "a", 13, true, true, true, 2},
          {Step::miss, "b", 14, false, false, false, 1}}},
        {"the empty host is a host",
         {{Step::miss, "", 10, false, false, false, 1}, {Step::miss, "", 11, true, true, true, 2}}},
    };
    for (const auto& c : cases) {
        // Each story starts with no hosts known, while its steps share one back-off and depend on
        // their order.
        HostBackoff backoff;
        int i = 0;
        for (const auto& s : c.steps) {
            // The event comes first, as the checks below describe the state after it.
            bool result =
                s.kind == Step::miss ? backoff.missed(s.host, s.at) : backoff.answered(s.host);
            auto where = c.name + ", step " + std::to_string(++i);
            EXPECT_EQ(result, s.result) << where;
            EXPECT_EQ(backoff.isAside(s.host), s.aside) << where;
            EXPECT_EQ(backoff.isAside(s.host, s.at, 15), s.resting) << where;
            EXPECT_EQ(backoff.misses(s.host), s.misses) << where;
        }
    }
}

// The rest runs from the second miss at 103, not from the first at 100, and its end is not part of
// it: 117.9 is within 103 + 15, 118 is not.
TEST(HostBackoff, RestsFromTheMissThatSetItAside) {
    HostBackoff backoff;
    backoff.missed("a", 100);
    backoff.missed("a", 103);
    EXPECT_EQ(backoff.asideSince("a"), 103);
    EXPECT_EQ(backoff.asideSince("b"), std::nullopt);
    struct Case {
        double at;
        bool resting;
    } cases[] = {{103, true}, {117.9, true}, {118, false}, {500, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(backoff.isAside("a", c.at, 15), c.resting) << c.at;
        // The end of the rest does not take the host back: without a time, isAside() still says
        // yes at 500.
        EXPECT_TRUE(backoff.isAside("a")) << c.at;
    }
    backoff.clear();
    EXPECT_FALSE(backoff.isAside("a"));
    EXPECT_EQ(backoff.misses("a"), 0);
}

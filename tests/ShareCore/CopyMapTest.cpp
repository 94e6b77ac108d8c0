/*
 * Checks a map from address to copy that is built in steps and then read. The last step that
 * touches an address decides whether it has a copy and which; finish() comes after the last step,
 * and size(), at() and find() are read after it. A table of short step lists covers the rules, and
 * one large map covers lookups among thousands of entries.
 */
#include "mirror/CopyMap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vusk;

namespace {

// One step of building a map: an address with its copy, an address given no copy, or a clear.
struct Step {
    enum Kind { add, drop, clear } kind;
    std::string address;
    std::string copy;
};

// Reads by index, so comparing the result checks the order of the entries as well as their
// contents.
std::vector<std::pair<std::string, std::string>> entriesOf(const CopyMap& m) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < m.size(); ++i) {
        auto [address, copy] = m.at(i);
        out.emplace_back(address, copy);
    }
    return out;
}

} // namespace

TEST(CopyMap, EachAddressKeepsItsLastCopyInTheOrderGiven) {
    using E = std::vector<std::pair<std::string, std::string>>;
    // Bytes compare as unsigned: "B" (0x42) comes before "a" (0x61), and 0xC3 after both. The text
    // holding a NUL is given with its length, since a plain literal would end at the NUL.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        E want; // in the order of the addresses' bytes
    } cases[] = {
        {"nothing", {}, {}},
        {"sorted by bytes",
         {{Step::add, "b", "2"}, {Step::add, "a", "1"}, {Step::add, "B", "3"}},
         {{"B", "3"}, {"a", "1"}, {"b", "2"}}},
        {"a later copy replaces", {{Step::add, "a", "1"}, {Step::add, "a", "2"}}, {{"a", "2"}}},
        {"a drop removes", {{Step::add, "a", "1"}, {Step::drop, "a", ""}}, {}},
        {"a copy after a drop counts",
         {{Step::add, "a", "1"}, {Step::drop, "a", ""}, {Step::add, "a", "3"}},
         {{"a", "3"}}},
        {"a drop of an unknown address",
         {{Step::drop, "x", ""}, {Step::add, "y", "1"}},
         {{"y", "1"}}},
        {"a clear forgets all before it",
         {{Step::add, "a", "1"},
          {Step::add, "b", "2"},
          {Step::clear, "", ""},
          {Step::add, "c", "3"}},
         {{"c", "3"}}},
        {"empty texts and a prefix",
         {{Step::add, "", "e"}, {Step::add, "ab", ""}, {Step::add, "a", "p"}},
         {{"", "e"}, {"a", "p"}, {"ab", ""}}},
        {"bytes past ASCII and NULs",
         {{Step::add, std::string("a\0b", 3), "n"}, {Step::add, "\xc3\xa9", "e"}},
         {{std::string("a\0b", 3), "n"}, {"\xc3\xa9", "e"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CopyMap m;
        for (const auto& s : c.steps) {
            if (s.kind == Step::add) {
                m.add(s.address, s.copy);
            } else if (s.kind == Step::drop) {
                m.drop(s.address);
            } else {
                m.clear();
            }
        }
        m.finish();
        EXPECT_EQ(entriesOf(m), c.want);
        EXPECT_EQ(m.size(), c.want.size());
        for (const auto& [address, copy] : c.want) {
            // An empty copy is still a copy: "ab" must give an empty text here, not nullopt.
            EXPECT_EQ(m.find(address), copy) << address;
        }
        EXPECT_EQ(m.find("zz-none"), std::nullopt);
    }
}

TEST(CopyMap, ManyEntriesAreFoundWhateverTheirOrder) {
    CopyMap m;
    constexpr int n = 20000;
    // Counting down hands the addresses over out of byte order, in which "10.po" comes before
    // "2.po".
    for (int i = n - 1; i >= 0; --i) {
        m.add("http://h/" + std::to_string(i) + ".po", "c" + std::to_string(i));
    }
    // Every third one given again, every fifth one dropped after it.
    for (int i = 0; i < n; i += 3) {
        m.add("http://h/" + std::to_string(i) + ".po", "again" + std::to_string(i));
    }
    for (int i = 0; i < n; i += 5) {
        m.drop("http://h/" + std::to_string(i) + ".po");
    }
    m.finish();
    // 20000 - 4000 = 16000: an address given twice counts once, and a dropped one not at all.
    EXPECT_EQ(m.size(), static_cast<std::size_t>(n - n / 5));
    for (int i = 0; i < n; ++i) {
        auto got = m.find("http://h/" + std::to_string(i) + ".po");
        if (i % 5 == 0) {
            EXPECT_EQ(got, std::nullopt) << i;
        } else {
            // 7 keeps "c7" and 9 has "again9"; 15 was given again but dropped afterwards, so it
            // belongs to the branch above.
            EXPECT_EQ(got, (i % 3 == 0 ? "again" : "c") + std::to_string(i)) << i;
        }
    }
    EXPECT_EQ(m, CopyMap(m));
    EXPECT_FALSE(m == CopyMap({{"a", "b"}}));
}

#include "common/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vusk;

TEST(Text, LocalizedOrderIgnoresCaseEvenUnderTheCLocale) {
    // The test binary runs under whatever LANG CTest gives it; CI runs it under C.
    std::vector<std::string> names{"cherry", "Banana", "apple"};
    Text::sortLocalized(names, [](const std::string& s) { return s; });
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "cherry"}));
}

TEST(Text, LocalizedSortIsStableForNamesEqualButForCase) {
    std::vector<std::string> names{"docs", "Docs", "a", "DOCS"};
    Text::sortLocalized(names, [](const std::string& s) { return s; });
    EXPECT_EQ(names, (std::vector<std::string>{"a", "docs", "Docs", "DOCS"}));
}

TEST(Text, CaseMappingIsFullUnicode) {
    EXPECT_EQ(Text::upper("straße"), "STRASSE");
    EXPECT_EQ(Text::lower("ÜBER Ärger"), "über ärger");
    // Plain ASCII maps only the 26 letters; the neighbours of A-Z and a-z stay.
    EXPECT_EQ(Text::lower("Lode RUNNER_2.5 @[`{"), "lode runner_2.5 @[`{");
    EXPECT_EQ(Text::upper("Lode runner_2.5 @[`{"), "LODE RUNNER_2.5 @[`{");
}

TEST(Text, GraphemesCountUserPerceivedCharacters) {
    EXPECT_EQ(Text::graphemeCount("e\u0301a"), 2u); // e + combining acute, then a
    EXPECT_EQ(Text::graphemeCount("abc"), 3u);
    EXPECT_EQ(Text::graphemePrefix("ab\u00e9cd", 3), "ab\u00e9");
}

TEST(Text, TrimTakesSpacesAndTabsButNotLineBreaks) {
    EXPECT_EQ(Text::trimWhitespace("\t  Games \u00a0"), "Games");
    EXPECT_EQ(Text::trimWhitespace("\nGames\n"), "\nGames\n");
}

TEST(Text, ControlCharactersAreWrittenOut) {
    struct Case {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"Line\nbreak", "Line\\nbreak"},
        {"a\tb\r", "a\\tb\\r"},
        {std::string("mine.po") + '\0' + "x", "mine.po\\x00x"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        // A back slash is written out too, so that what reads as an escape is one.
        {"q=\\n", "q=\\\\n"},
        {"C:\\ \"caf\u00e9\"", "C:\\\\ \"caf\u00e9\""},
        // A byte that begins no UTF-8 character is written out alone.
        {"a\x9b"
         "2J\xff",
         "a\\x9b2J\\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::escapeControls(c.text), c.escaped) << c.escaped;
    }
}

TEST(Text, ControlCodePointsBeyondAsciiAreWrittenOut) {
    // Each code point between two letters: the C1 controls as the C0 ones, the line and
    // paragraph separators and the bidirectional overrides and isolates in four digits, their
    // neighbours as they are.
    struct Case {
        char32_t codePoint;
        std::string escaped; // empty: stays as it is
    } cases[] = {
        {0x7e, ""},          {0x7f, "\\x7f"},     {0x80, "\\x80"},     {0x85, "\\x85"},
        {0x9b, "\\x9b"},     {0x9f, "\\x9f"},     {0xa0, ""},          {0xe9, ""},
        {0x200e, ""},        {0x200f, ""},        {0x2027, ""},        {0x2028, "\\u2028"},
        {0x2029, "\\u2029"}, {0x202a, "\\u202a"}, {0x202b, "\\u202b"}, {0x202c, "\\u202c"},
        {0x202d, "\\u202d"}, {0x202e, "\\u202e"}, {0x202f, ""},        {0x2065, ""},
        {0x2066, "\\u2066"}, {0x2067, "\\u2067"}, {0x2068, "\\u2068"}, {0x2069, "\\u2069"},
        {0x206a, ""},        {0x1f600, ""},
    };
    for (const auto& c : cases) {
        std::string character;
        Text::appendUtf8(character, c.codePoint);
        SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
        const auto expected = "a" + (c.escaped.empty() ? character : c.escaped) + "b";
        EXPECT_EQ(Text::escapeControls("a" + character + "b"), expected);
    }
}

TEST(Text, BoundedTextsKeepTheirBeginningAndEndBetweenCharacters) {
    const std::string cut = "\u2026";
    // Fits: as it is (escaped or not).
    EXPECT_EQ(Text::escapeControls("line\n", 6), "line\\n");
    EXPECT_EQ(Text::shortened("caf\u00e9", 5), "caf\u00e9");
    // Too long: the beginning, "…" and the end, in at most the bound.
    const std::string digits = "0123456789012345678901234567890123456789";
    EXPECT_EQ(Text::shortened(digits, 23), "012345678901234" + cut + "56789");
    EXPECT_EQ(Text::escapeControls(digits, 23), "012345678901234" + cut + "56789");
    // At every bound, texts of multi-byte characters and of escapes are cut between whole
    // characters and whole escapes.
    std::string mixed;
    for (int i = 0; i < 60; ++i)
        mixed += i % 3 == 0 ? "\u00e9" : i % 3 == 1 ? "\U0001f600" : "\x01";
    for (std::size_t bound = 3; bound < 120; ++bound) {
        SCOPED_TRACE(bound);
        const auto escaped = Text::escapeControls(mixed, bound);
        const auto plain = Text::shortened(mixed, bound);
        for (const auto* text : {&escaped, &plain}) {
            EXPECT_LE(text->size(), bound);
            EXPECT_TRUE(Text::isValidUtf8(*text));
            ASSERT_NE(text->find(cut), std::string::npos);
        }
        // Around "…" only whole escapes: the escaped text is the escape of what it kept.
        const auto at = escaped.find(cut);
        const auto head = escaped.substr(0, at);
        const auto tail = escaped.substr(at + cut.size());
        EXPECT_TRUE(Text::escapeControls(mixed).starts_with(head));
        EXPECT_TRUE(Text::escapeControls(mixed).ends_with(tail));
        for (const auto& part : {head, tail}) {
            EXPECT_FALSE(part.ends_with("\\") || part.ends_with("\\x") || part.ends_with("\\x0"));
            EXPECT_FALSE(part.starts_with("x01") || part.starts_with("01") ||
                         part.starts_with("1"));
        }
        EXPECT_TRUE(mixed.starts_with(plain.substr(0, plain.find(cut))));
        EXPECT_TRUE(mixed.ends_with(plain.substr(plain.find(cut) + cut.size())));
    }
    // A very long text costs no more than its bound.
    const std::string huge(1 << 22, '\n');
    EXPECT_EQ(Text::escapeControls(huge, 11), "\\n\\n\\n" + cut + "\\n");
}

TEST(Text, InvalidUtf8IsReplaced) {
    EXPECT_EQ(Text::fromUtf8Lossy(std::string("a\xff"
                                              "b")),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(Text, CanonicalEquivalence) {
    EXPECT_TRUE(Text::canonicallyEqual("caf\u00e9", "cafe\u0301"));
    EXPECT_FALSE(Text::canonicallyEqual("cafe", "Cafe"));
}

TEST(Text, SortKeysOrderAsTheLocalizedComparison) {
    const std::vector<std::string> texts{"apple",
                                         "Banana",
                                         "banana",
                                         "cherry",
                                         "Files/x",
                                         "files2/x",
                                         "\xC3\x9C"
                                         "ber",
                                         "Uber",
                                         "",
                                         "10",
                                         "9"};
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            int byKey = Text::sortKey(a).compare(Text::sortKey(b));
            int sign = (byKey > 0) - (byKey < 0);
            EXPECT_EQ(sign, Text::compareLocalized(a, b)) << a << " / " << b;
        }
    }
}

// Keys kept in one buffer give the stable order of the localized comparison: texts that compare
// equal keep the order they were added in, and keys alike in their first bytes, or longer than
// a first guess of their size, order like the rest.
TEST(Text, SortKeysInOneBufferGiveTheStableLocalizedOrder) {
    const std::string longer(100, 'a');
    const std::vector<std::string> texts{"b",
                                         "B",
                                         "a",
                                         "",
                                         "\u00c1",
                                         "a",
                                         "A",
                                         "ab",
                                         "a b",
                                         "a-b",
                                         "\u00e4",
                                         longer + "b",
                                         longer + "B",
                                         longer + "a",
                                         longer,
                                         "Ultima IV Dk1",
                                         "ultima iv dk1",
                                         "Ultima IV Dk1 (Games)",
                                         "Ultima IV",
                                         "\u00c6gir",
                                         "Aegir",
                                         "Zork",
                                         "zork 2",
                                         "10",
                                         "9",
                                         "\u00c9lan",
                                         "Elan",
                                         "elan",
                                         "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u0391\u03a3",
                                         "Games/x",
                                         "games/x"};
    Text::SortKeys keys;
    for (const auto& text : texts) {
        keys.add(text);
    }
    ASSERT_EQ(keys.size(), texts.size());
    std::vector<std::uint32_t> expected(texts.size());
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        expected[i] = i;
        EXPECT_EQ(keys[i], Text::sortKey(texts[i])) << texts[i];
    }
    std::stable_sort(expected.begin(), expected.end(), [&texts](std::uint32_t a, std::uint32_t b) {
        return Text::compareLocalized(texts[a], texts[b]) < 0;
    });
    EXPECT_EQ(keys.order(), expected);

    std::vector<std::string> sorted = texts;
    Text::sortLocalized(sorted, [](const std::string& s) -> const std::string& { return s; });
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(sorted[i], texts[expected[i]]) << i;
    }
}

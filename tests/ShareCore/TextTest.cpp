#include "common/Text.h"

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
        // Everything else stays as it is: back slashes, quotes, accents.
        {"C:\\ \"caf\u00e9\"", "C:\\ \"caf\u00e9\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::escapeControls(c.text), c.escaped) << c.escaped;
    }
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

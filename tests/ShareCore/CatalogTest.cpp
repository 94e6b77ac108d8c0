#include "Catalog.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HubConfig.h"

using namespace vusk;

namespace {

DiskImage image(std::string folder, std::string fileName, std::string displayName,
                std::uint64_t bytes = 143360, bool boot = false) {
    DiskImage d;
    d.url = "/library/" + (folder.empty() ? fileName : folder + "/" + fileName);
    d.folder = std::move(folder);
    d.fileName = std::move(fileName);
    d.displayName = std::move(displayName);
    d.bytes = bytes;
    d.blocks = bytes / 512;
    d.bootable = boot;
    return d;
}

std::vector<std::string> names(const std::vector<DiskImage>& images) {
    std::vector<std::string> out;
    for (const auto& d : images) {
        out.push_back(d.displayName);
    }
    return out;
}

} // namespace

TEST(Catalog, JsonStringEscapesOnlyQuoteBackslashAndControls) {
    struct Case {
        std::string text, json;
    } cases[] = {
        {"", "\"\""},
        {"plain/slash", "\"plain/slash\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\nfeed\ttab", "\"line\\u000Afeed\\u0009tab\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001F\""},
        {"\x7f", "\"\x7f\""},
        {"caf\u00e9 \u20ac \u2028", "\"caf\u00e9 \u20ac \u2028\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Catalog::jsonString(c.text), c.json) << c.text;
    }
}

TEST(Catalog, UrlEncodeKeepsOnlyUnreservedAscii) {
    struct Case {
        std::string text, encoded;
    } cases[] = {
        {"a/b c", "a%2Fb%20c"},
        {"AZaz09.-_~", "AZaz09.-_~"},
        {"\u00e9", "%C3%A9"},
        {"50%+?#&=", "50%25%2B%3F%23%26%3D"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Catalog::urlEncode(c.text), c.encoded) << c.text;
    }
}

TEST(Catalog, CoverKeys) {
    struct Case {
        std::string name, key;
    } cases[] = {
        {"Ultima IV", "ultima iv"},
        {"Ultima IV Dk1", "ultima iv"},
        {"Ultima IV DK 2 (Games)", "ultima iv"},
        {"Lode Runner (Arcade)", "lode runner"},
        {"Space Dkwars", "space"},  // " dk" anywhere, not only as a word
        {"Dkeeper", "dkeeper"},     // no space before it
        {"A (B) dk 1", "a"},        // " dk" first, then " ("
        {"Zork(1)", "zork(1)"},     // no space before the parenthesis
        {"\t Zork \u00a0", "zork"}, // tabs and every space separator
        {"\u00c9COLE Dk1", "\u00e9cole"},
        {"Two\nLines", "two\nlines"}, // line breaks are not trimmed away inside
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Catalog::coverKey(c.name), c.key) << c.name;
    }
}

TEST(Catalog, DisambiguateNamesDuplicatesByTheirFolder) {
    struct Case {
        const char* what;
        std::vector<DiskImage> in;
        std::vector<std::string> out;
    } cases[] = {
        {"last folder component",
         {image("Games/Arcade", "lr.po", "Lode Runner"), image("Backup", "lr.2mg", "Lode Runner")},
         {"Lode Runner (Arcade)", "Lode Runner (Backup)"}},
        {"duplicates ignoring case",
         {image("Games", "Lode Runner.po", "Lode Runner"),
          image("Old", "lode_runner.2mg", "lode runner")},
         {"Lode Runner (Games)", "lode runner (Old)"}},
        {"top level keeps its plain name",
         {image("", "zork.po", "Zork"), image("Infocom", "zork.hdv", "Zork")},
         {"Zork", "Zork (Infocom)"}},
        {"same last component stays alike",
         {image("A/Disks", "x.po", "X"), image("B/Disks", "x.po", "X")},
         {"X (Disks)", "X (Disks)"}},
        {"unique names stay", {image("A", "x.po", "X"), image("B", "y.po", "Y")}, {"X", "Y"}},
        {"three alike", // counted over the whole list, not pairwise
         {image("A", "x.po", "X"), image("", "x.2mg", "x"), image("C", "x.hdv", "X")},
         {"X (A)", "x", "X (C)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(Catalog::disambiguate(c.in)), c.out) << c.what;
    }
}

TEST(Catalog, MakingSortsByNameIgnoringCaseAndKeepsEqualNamesInOrder) {
    Catalog catalog({image("", "b.po", "banana"), image("", "z1.po", "Zork"),
                     image("", "a.po", "Apple"), image("", "z2.po", "zork"),
                     image("Games", "lr.po", "Lode Runner"), image("Old", "lr.2mg", "lode runner")},
                    true);
    // Top-level "Zork" and "zork" are alike but stay so; the stable sort keeps them in order.
    EXPECT_EQ(names(catalog.images),
              (std::vector<std::string>{"Apple", "banana", "Lode Runner (Games)",
                                        "lode runner (Old)", "Zork", "zork"}));
    EXPECT_EQ(catalog.images[4].fileName, "z1.po");
    EXPECT_TRUE(catalog.writable);
}

namespace {

Catalog library() {
    return Catalog({image("Games/Arcade", "lode runner.po", "Lode Runner"),
                    image("Games", "choplifter.2mg", "Choplifter"),
                    image("Games/Adventure/Infocom", "zork1.hdv", "Zork I"),
                    image("Gamesmaster", "gm.po", "Apple Master"),
                    image("Utilities", "copy2.po", "Copy II Plus"),
                    image("", "\u00e9cole.po", "\u00c9cole"), image("", "Backup.2MG", "Backup")},
                   true);
}

} // namespace

TEST(Catalog, ImagesOfACategory) {
    Catalog catalog = library();
    struct Case {
        std::string cat;
        bool prefix;
        std::vector<std::string> names;
    } cases[] = {
        {"Games", false, {"Choplifter", "Lode Runner", "Zork I"}},
        {"Games", true, {"Arcade: Lode Runner", "Choplifter", "Infocom: Zork I"}},
        {"Games/Arcade", true, {"Lode Runner"}},
        {"Gamesmaster", false, {"Apple Master"}},
        {"games", false, {}}, // exact, case-sensitive
        {"Nothing", true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(catalog.inCategory(c.cat, c.prefix)), c.names) << c.cat << c.prefix;
    }
}

TEST(Catalog, CategoryRules) {
    struct Under {
        std::string folder, cat;
        bool under;
    } unders[] = {
        {"Music", "Music", true},
        {"Music/Jazz", "Music", true},
        {"Music/Jazz/Live", "Music", true},
        {"Musical", "Music", false},
        {"Jazz", "Music", false},
        {"music", "Music", false},
        {"Music", "Music/Jazz", false},
        {"", "Music", false},
        {"", "", true},
    };
    for (const auto& c : unders) {
        EXPECT_EQ(HubConfig::under(c.folder, c.cat), c.under) << c.folder << " in " << c.cat;
    }
    struct Prefixed {
        std::string name, folder, cat, shown;
    } prefixes[] = {
        {"Take 5", "Music/Jazz/Live", "Music", "Live: Take 5"},
        {"Take 5", "Music/Jazz", "Music", "Jazz: Take 5"},
        {"Take 5", "Music", "Music", "Take 5"},
        {"Take 5", "Musical/Jazz", "Music", "Take 5"},
        {"Take 5", "Jazz", "Music", "Take 5"},
    };
    for (const auto& c : prefixes) {
        EXPECT_EQ(HubConfig::prefixed(c.name, c.folder, c.cat), c.shown) << c.folder;
    }
}

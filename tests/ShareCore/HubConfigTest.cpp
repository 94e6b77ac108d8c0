/*
 * Checks the hub's category settings and the audio, disk and picture lists built from them. A
 * HubConfig is made from folder names or decoded from stored JSON, its labels are cleaned only
 * when shown, and YourHub::json turns it into a document by asking a callback for the count of
 * each category. FolderCounts is held to HubConfig::under, so the two must change together.
 * Everything runs in memory on literal values, mostly as tables of cases.
 */
#include "library/HubConfig.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/YourHub.h"

using namespace vusk;

namespace {

// Keeps the order and any duplicates of the categories and drops the labels, so a whole list can
// be compared with one expected vector.
std::vector<std::string> paths(const HubConfig& config) {
    std::vector<std::string> out;
    for (const auto& cat : config.cats) {
        out.push_back(cat.path);
    }
    return out;
}

const std::string Forty = "Forty characters, which is ten too many!"; // 40 characters

} // namespace

TEST(HubConfig, DefaultsAreTheTopLevelFoldersInNameOrder) {
    // Only names without a slash become categories. The order ignores case: "b", "A", "C" comes
    // out as "A", "b", "C", where a plain byte sort would put "b" last.
    struct Case {
        std::vector<std::string> folders, cats;
    } cases[] = {
        {{"b", "A", "a/x", "C"}, {"A", "b", "C"}},
        {{}, {}},
        {{"Games/Arcade", "Games"}, {"Games"}},
        {{"docs", "Docs", "apps"}, {"apps", "docs", "Docs"}}, // equal names keep their order
    };
    for (const auto& c : cases) {
        HubConfig config = HubConfig::defaults(c.folders);
        EXPECT_EQ(paths(config), c.cats);
        EXPECT_FALSE(config.prefixSubfolder);
        for (const auto& cat : config.cats) {
            EXPECT_EQ(cat.label, std::nullopt);
        }
    }
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back("Folder " + std::to_string(i));
    }
    // The limit of twelve belongs to the listing in YourHub::json; the stored settings must keep
    // every folder.
    EXPECT_EQ(HubConfig::defaults(twenty).cats.size(), 20u); // not cut to the card's 12
}

TEST(HubConfig, DisplayLabel) {
    // The label wins if anything is left of it after trimming; otherwise the last component of the
    // path is shown. Spaces, tabs and Unicode spaces such as U+00A0 and U+2003 are trimmed, and
    // either source is cut to 30 characters.
    struct Case {
        std::string path;
        std::optional<std::string> label;
        std::string shown;
    } cases[] = {
        {"Disks/Arcade", std::nullopt, "Arcade"},
        {"Disks/Arcade", "   ", "Arcade"},
        {"Disks/Arcade", "", "Arcade"},
        {"Games", "  Games  ", "Games"},
        {"Games", "\tMy Games\t", "My Games"},
        {"Games", "\u00a0Fun\u2003", "Fun"},
        {"Games", "Fun\n", "Fun\n"}, // a line break is not trimmed
        {"Top", std::nullopt, "Top"},
        {"Games", Forty, Forty.substr(0, 30)},
        {"Disks/" + Forty, std::nullopt, Forty.substr(0, 30)},
        // 31 user-perceived characters, each an e with a combining accent: 30 are kept whole.
        {"x",
         [] {
             // Each pair is three bytes of UTF-8 but one character to the reader, so 93 bytes must
             // become 90. Cutting at 30 bytes or 30 code points would keep only 10 or 15 of them.
             std::string s;
             for (int i = 0; i < 31; ++i) {
                 s += "e\u0301";
             }
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 30; ++i) {
                 s += "e\u0301";
             }
             return s;
         }()},
    };
    for (const auto& c : cases) {
        HubCategory cat{c.path, c.label};
        EXPECT_EQ(cat.displayLabel(), c.shown) << c.path << " / " << c.label.value_or("(none)");
        // Trimming and clipping apply to the returned text alone, so the stored label keeps what
        // was typed.
        EXPECT_EQ(cat.label, c.label); // never changed by showing it
    }
    EXPECT_EQ(HubConfig::clip(Forty), Forty.substr(0, 30));
    EXPECT_EQ(HubConfig::clip("short"), "short");
}

TEST(HubConfig, ContainsAndLabelCompareExactly) {
    // The duplicate path, the blank label and the overlong label each stand for a lookup rule
    // below.
    HubConfig config{
        {{"Music", "Tunes"}, {"Music", "Second"}, {"Disks/Arcade", "  "}, {"Long", Forty}}, false};
    EXPECT_TRUE(config.contains("Music"));
    EXPECT_FALSE(config.contains("music"));
    // A parent of a listed path is not itself listed; contains compares whole paths and does not
    // ask about membership.
    EXPECT_FALSE(config.contains("Disks"));
    EXPECT_EQ(config.label("Music"), "Tunes"); // the first of two with that path
    EXPECT_EQ(config.label("music"), std::nullopt);
    // label() gives the text as shown, not as stored, so a blank label falls back to the last path
    // component. Only a path that is not listed gives nullopt.
    EXPECT_EQ(config.label("Disks/Arcade"), "Arcade");
    EXPECT_EQ(config.label("Long"), Forty.substr(0, 30));
}

TEST(HubConfig, StoredForm) {
    // The missing label leaves its key out, the quotes are escaped and the accented letter stays
    // as raw UTF-8. The comparison is by text, so key order and spacing are fixed too.
    HubConfig config{{{"Games", std::nullopt}, {"Music/Jazz", "Jazz \"live\" \u00e9"}}, true};
    auto text = config.encoded();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\"cats\":[{\"path\":\"Games\"},{\"path\":\"Music/Jazz\",\"label\":"
                     "\"Jazz \\\"live\\\" \u00e9\"}],\"prefixSubfolder\":true}");
    EXPECT_EQ(HubConfig::decode(*text), config);

    // A text that is not UTF-8 cannot be encoded.
    EXPECT_EQ((HubConfig{{{"bad\xff", std::nullopt}}, false}.encoded()), std::nullopt);

    // Decoding is all or nothing: one missing or wrongly typed required value rejects the whole
    // text, even if the rest is good. Only the label may be absent or null, and unknown keys are
    // passed over.
    struct Case {
        const char* what;
        std::string json;
        std::optional<HubConfig> config;
    } cases[] = {
        {"no label", R"({"cats":[{"path":"A"}],"prefixSubfolder":false})",
         HubConfig{{{"A", std::nullopt}}, false}},
        {"null label", R"({"cats":[{"path":"A","label":null}],"prefixSubfolder":false})",
         HubConfig{{{"A", std::nullopt}}, false}},
        {"other keys ignored",
         R"({"v":2,"cats":[{"path":"A","label":"L","x":1}],"prefixSubfolder":true})",
         HubConfig{{{"A", "L"}}, true}},
        {"empty", R"({"cats":[],"prefixSubfolder":false})", HubConfig{{}, false}},
        {"no prefixSubfolder", R"({"cats":[]})", std::nullopt},
        {"no cats", R"({"prefixSubfolder":false})", std::nullopt},
        {"no path", R"({"cats":[{"label":"L"}],"prefixSubfolder":false})", std::nullopt},
        {"path not text", R"({"cats":[{"path":3}],"prefixSubfolder":false})", std::nullopt},
        {"label not text", R"({"cats":[{"path":"A","label":1}],"prefixSubfolder":false})",
         std::nullopt},
        {"switch not boolean", R"({"cats":[],"prefixSubfolder":"yes"})", std::nullopt},
        {"cats not a list", R"({"cats":{},"prefixSubfolder":false})", std::nullopt},
        {"category not an object", R"({"cats":["A"],"prefixSubfolder":false})", std::nullopt},
        {"not an object", R"([])", std::nullopt},
        {"not JSON", "{\"cats\":", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HubConfig::decode(c.json), c.config) << c.what;
    }
    // A null label encodes back without the key.
    EXPECT_EQ(HubConfig::decode(R"({"cats":[{"path":"A","label":null}],"prefixSubfolder":false})")
                  ->encoded(),
              R"({"cats":[{"path":"A"}],"prefixSubfolder":false})");
}

TEST(YourHub, Kinds) {
    using YourHub::Kind;
    struct Case {
        Kind kind;
        std::string raw;
        // The disks kind has no query letter, so callers must handle nullopt.
        std::optional<std::string_view> query;
    } cases[] = {
        {Kind::disks, "disks", std::nullopt},
        {Kind::audio, "audio", "a"},
        {Kind::pictures, "pictures", "p"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YourHub::rawValue(c.kind), c.raw);
        EXPECT_EQ(YourHub::fromRaw(c.raw), c.kind);
        EXPECT_EQ(YourHub::query(c.kind), c.query);
    }
    // Raw names match by exact case, and an empty one is no kind.
    EXPECT_EQ(YourHub::fromRaw("Audio"), std::nullopt);
    EXPECT_EQ(YourHub::fromRaw(""), std::nullopt);
}

TEST(YourHub, CategoryListDocument) {
    HubConfig config{{{"Music", "My Music"},
                      {"Empty", "Labelled"},
                      {"Spoken/Talks", std::nullopt},
                      {"Gone", std::nullopt}},
                     false};
    // "Empty" answers 0 and "Gone" answers -2; both must be missing from the list, so only a count
    // above zero earns a line, label or not.
    auto count = [](const std::string& path) -> std::int64_t {
        return path == "Music" ? 31 : path == "Spoken/Talks" ? 9 : path == "Gone" ? -2 : 0;
    };
    EXPECT_EQ(YourHub::json(config, YourHub::Kind::audio, 40, count),
              "{ \"hub\": \"your\", \"kind\": \"audio\", \"total\": 40, \"cats\": [\n"
              "  { \"name\": \"My Music\", \"cat\": \"Music\", \"n\": 31 },\n"
              "  { \"name\": \"Talks\", \"cat\": \"Spoken/Talks\", \"n\": 9 }\n"
              "] }\n");
    // The total is written as given, even -1, and is not worked out from the counts. With all four
    // categories at zero the list closes right after its opening line.
    EXPECT_EQ(YourHub::json(config, YourHub::Kind::disks, -1, [](auto&) { return 0; }),
              "{ \"hub\": \"your\", \"kind\": \"disks\", \"total\": -1, \"cats\": [\n] }\n");
    EXPECT_EQ(YourHub::json(HubConfig{{{"A\"\\\x01", "\u00e9\tx"}}, false}, YourHub::Kind::pictures,
                            1, [](auto&) { return 1; }),
              "{ \"hub\": \"your\", \"kind\": \"pictures\", \"total\": 1, \"cats\": [\n"
              "  { \"name\": \"\u00e9\\u0009x\", \"cat\": \"A\\\"\\\\\\u0001\", \"n\": 1 }\n"
              "] }\n");
}

TEST(YourHub, AtMostTwelveCategoriesAndNoCountPastTheTwelfth) {
    HubConfig config;
    for (int i = 1; i <= 15; ++i) {
        config.cats.push_back({"C" + std::to_string(i), std::nullopt});
    }
    struct Case {
        std::string emptyCat; // "" when every category holds items
        // Empty categories cost a call but take no place. With C3 empty, thirteen calls are needed
        // to list twelve, ending at C13, and C14 is not asked about.
        int calls;
        std::vector<std::string> listed;
    } cases[] = {
        {"", 12, {"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "C10", "C11", "C12"}},
        {"C3", 13, {"C1", "C2", "C4", "C5", "C6", "C7", "C8", "C9", "C10", "C11", "C12", "C13"}},
    };
    for (const auto& c : cases) {
        int calls = 0;
        std::string doc = YourHub::json(config, YourHub::Kind::disks, 99,
                                        [&](const std::string& path) -> std::int64_t {
                                            // Counting the calls shows that the listing stops
                                            // asking once it is full, which the document alone
                                            // could not tell.
                                            ++calls;
                                            return path == c.emptyCat ? 0 : 2;
                                        });
        EXPECT_EQ(calls, c.calls);
        std::vector<std::string> listed;
        std::string key = ", \"cat\": \"";
        // Pulls the paths out in document order. Reading up to the next quote is enough because
        // these paths hold no escaped characters.
        for (auto at = doc.find(key); at != std::string::npos; at = doc.find(key, at + 1)) {
            auto start = at + key.size();
            listed.push_back(doc.substr(start, doc.find('"', start) - start));
        }
        EXPECT_EQ(listed, c.listed) << c.emptyCat;
    }
}

TEST(YourHub, FolderCountsCountAsTheMembershipRuleSays) {
    // Folders that sort between a folder and its subfolders, that differ only in case, the top
    // of the library, and odd ones the walk never writes.
    const std::vector<std::string> items = {"Games",
                                            "Games",
                                            "Games/Arcade",
                                            "Games/Arcade/Classic",
                                            "Games 2",
                                            "Games-x",
                                            "Games.old",
                                            "games",
                                            "",
                                            "",
                                            "Gamesmaster",
                                            "Games/Arcade",
                                            "/odd",
                                            "Games/",
                                            "Music/Jazz",
                                            "\u00c9cole",
                                            "\u00c9cole/A",
                                            "Games0",
                                            "Gam",
                                            "Games/Arcade 2"};
    const YourHub::FolderCounts counts(items);
    // Every item counts, repeats and the two empty folders included: 20 items, though only 17
    // different names.
    EXPECT_EQ(counts.total(), static_cast<std::int64_t>(items.size()));
    // Besides folders that occur, this asks for "Music", which occurs only as a parent, "Game",
    // which is merely the start of other names, and "Nothing" and "Z", which are absent.
    const std::vector<std::string> cats = {"Games",
                                           "Games/Arcade",
                                           "Games/Arcade/Classic",
                                           "games",
                                           "Game",
                                           "Games 2",
                                           "",
                                           "/",
                                           "Games/",
                                           "Music",
                                           "Music/Jazz",
                                           "Nothing",
                                           "\u00c9cole",
                                           "Gam",
                                           "Games/Arcade 2",
                                           "Z"};
    for (const auto& cat : cats) {
        // The slow count, one membership test per item, serves as the reference, so the expected
        // numbers follow the rule itself and are not written out by hand.
        const auto expected = std::count_if(items.begin(), items.end(), [&cat](const auto& folder) {
            return HubConfig::under(folder, cat);
        });
        EXPECT_EQ(counts.under(cat), expected) << "\"" << cat << "\"";
    }

    const YourHub::FolderCounts none(std::vector<std::string>{});
    EXPECT_EQ(none.total(), 0);
    EXPECT_EQ(none.under(""), 0);
    // A default-constructed object must answer zero as well, not only one built from an empty
    // list.
    EXPECT_EQ(YourHub::FolderCounts().under("Games"), 0);
}

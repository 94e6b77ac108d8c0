/*
 * Checks a catalog of disk images from the files on disk to the JSON text sent out. The first
 * tests build images by hand and compare exact documents: escaping, cover keys, naming of
 * duplicates, sorting, paging, categories and search. The scan tests write real folders, walk them
 * and turn the walked files into a catalog, some after swapping a folder or file for a link
 * between walk and scan. Both kinds go through the same constructor, which adds folders to
 * duplicate names and then sorts, so expected lists hold the names as changed, in sorted order.
 */
#include "library/Catalog.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProdosVolume.h"
#include "library/FolderWalk.h"
#include "library/HubConfig.h"

using namespace vusk;
using vusk::testing::bootableVolume;

namespace {

// Ends with a slash: the expected addresses are this text followed directly by the encoded
// relative path.
constexpr const char* Base = "http://10.0.0.2:8080/";

// Fills an image the way a probe of a real file would, without touching the disk. Blocks are whole
// 512-byte units, so the default 143360 bytes give 280. The volume name stays unset.
DiskImage image(std::string folder, std::string fileName, std::string displayName,
                std::uint64_t bytes = 143360, bool boot = false) {
    DiskImage d;
    // Has to come before the moves below, which leave folder and fileName without their text. The
    // top level has an empty folder and gets no slash of its own, so the path never holds two in a
    // row.
    d.url = "/library/" + (folder.empty() ? fileName : folder + "/" + fileName);
    d.folder = std::move(folder);
    d.fileName = std::move(fileName);
    d.displayName = std::move(displayName);
    d.bytes = bytes;
    d.blocks = bytes / 512;
    d.bootable = boot;
    return d;
}

// Reads the names from the images themselves, so they are unescaped, unlike those that listedNames
// cuts out of a document.
std::vector<std::string> names(const std::vector<DiskImage>& images) {
    std::vector<std::string> out;
    for (const auto& d : images) {
        out.push_back(d.displayName);
    }
    return out;
}

// The display names listed in a volumes document, in order, as written (escaped).
std::vector<std::string> listedNames(const std::string& doc) {
    std::vector<std::string> out;
    // Tied to the exact layout of an entry line, its two leading spaces included. A change of
    // spacing in the writer makes the list come out empty rather than wrong.
    std::string key = "  { \"name\": \"";
    for (std::size_t at = doc.find(key); at != std::string::npos; at = doc.find(key, at + 1)) {
        std::size_t start = at + key.size();
        // The name ends at the quote that is followed by the bytes key, not at the first quote, so
        // a name with escaped quotes in it is taken whole.
        out.push_back(doc.substr(start, doc.find("\", \"bytes\"", start) - start));
    }
    return out;
}

// Keeps the newline, so its size is also the offset of the first entry line. For a document
// without a newline, npos + 1 wraps to 0 and the result is empty.
std::string headLine(const std::string& doc) {
    return doc.substr(0, doc.find('\n') + 1);
}

// Images named "Disk 01" ... in one folder, so that their catalog order is their number.
Catalog numbered(int count) {
    // Sorting is by text, where "Disk 10" would come before "Disk 2". The leading zero makes text
    // order and number order agree up to 99; the tests here go up to 40.
    std::vector<DiskImage> images;
    for (int i = 1; i <= count; ++i) {
        std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        images.push_back(image("Games", "disk" + n + ".po", "Disk " + n));
    }
    return Catalog(images, false);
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
        {"bad \xff\xc3 byte", "\"bad \ufffd\ufffd byte\""}, // invalid UTF-8 is replaced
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

// The key lets several disks of one title share a cover. The name is lower-cased, cut at " dk" and
// at " (" and trimmed, so "Ultima IV DK 2 (Games)" and "Ultima IV" both give "ultima iv". The
// second cut also takes off the folder that disambiguation adds to a name.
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

// Names count as alike when they differ only in case. Each one then gets the last component of its
// own folder, not the whole path, and an image at the top level has none to add. The result keeps
// the input order; sorting is a separate step of the constructor.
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
    // The two lode runners get their folders, while the two zorks lie at the top level and have
    // none to get, so the list ends in two names that compare equal.
    Catalog catalog({image("", "b.po", "banana"), image("", "z1.po", "Zork"),
                     image("", "a.po", "Apple"), image("", "z2.po", "zork"),
                     image("Games", "lr.po", "Lode Runner"), image("Old", "lr.2mg", "lode runner")},
                    true);
    // Top-level "Zork" and "zork" are alike but stay so; the stable sort keeps them in order.
    EXPECT_EQ(names(catalog.images),
              (std::vector<std::string>{"Apple", "banana", "Lode Runner (Games)",
                                        "lode runner (Old)", "Zork", "zork"}));
    // Index 4 is the first place after four sorted names; z1.po was given before z2.po and has to
    // stay ahead of it.
    EXPECT_EQ(catalog.images[4].fileName, "z1.po");
    EXPECT_TRUE(catalog.writable);
}

// The page count never drops to 0, so a client can ask for page 1 of any catalog.
TEST(Catalog, EmptyCatalogHasOnePageWithAnEmptyList) {
    Catalog empty;
    EXPECT_EQ(empty.pages(), 1);
    const std::string page1 = "{ \"pages\": 1, \"total\": 0, \"volumes\": [\n] }\n";
    // Pages below 1 are read as page 1 and page 2 is past the end, but with no entries both give
    // the same text. The two limits are there because sums such as page - 1 or page * 16 do not
    // fit 64 bits for them.
    for (std::int64_t page :
         {std::int64_t{1}, std::int64_t{0}, std::int64_t{-3}, std::int64_t{2},
          std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_EQ(empty.pageJSON(page, Base, {}, 0), page1) << page;
    }
}

// Clients get these bytes as they stand, so the order of keys, the spacing and the line breaks are
// all part of the check. The images are given in reverse order to show that the page follows the
// sorted list.
TEST(Catalog, PageDocumentIsWrittenInItsFixedLayout) {
    Catalog catalog({image("Games/Ultima", "u4b.po", "Ultima IV Dk 2", 819200, true),
                     image("", "say \"hi\".2mg", "Say \"hi\"\\\t\u00e9\u20ac")},
                    true);
    // The key is the cover key of "Ultima IV Dk 2", not its name. The other image has no entry
    // here, and its line leaves the cover out rather than writing an empty one.
    Catalog::Covers covers{{"ultima iv", "http://h/pictures/Ultima%20IV.png"}};
    // A mirror count above 0 adds "vusklocal" to the head. In the first entry the same quote
    // appears as \" in the name and as %22 in the address, as each place has its own escaping.
    EXPECT_EQ(catalog.pageJSON(1, Base, covers, 5),
              "{ \"pages\": 1, \"total\": 2, \"vusklocal\": 5, \"volumes\": [\n"
              "  { \"name\": \"Say \\\"hi\\\"\\\\\\u0009\u00e9\u20ac\", \"bytes\": 143360, "
              "\"blocks\": 280, \"boot\": false, \"readonly\": false, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/say%20%22hi%22.2mg\" },\n"
              "  { \"name\": \"Ultima IV Dk 2\", \"bytes\": 819200, \"blocks\": 1600, "
              "\"boot\": true, \"readonly\": false, \"source\": \"lan\", "
              "\"cover\": \"http://h/pictures/Ultima%20IV.png\", "
              "\"url\": \"http://10.0.0.2:8080/Games/Ultima/u4b.po\" }\n"
              "] }\n");
}

TEST(Catalog, ReadOnlyCatalogAndNoCoversAndNoMirrorCount) {
    // The flag is stored as writable but written as its opposite: false here becomes "readonly":
    // true in every entry.
    Catalog catalog({image("", "u4.po", "Ultima IV")}, false);
    EXPECT_EQ(catalog.pageJSON(1, Base, {}, 0),
              "{ \"pages\": 1, \"total\": 1, \"volumes\": [\n"
              "  { \"name\": \"Ultima IV\", \"bytes\": 143360, \"blocks\": 280, \"boot\": false, "
              "\"readonly\": true, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/u4.po\" }\n"
              "] }\n");
    // A map without the key, and a negative mirror count, change nothing.
    EXPECT_EQ(catalog.pageJSON(1, Base, {{"zork", "http://h/z.png"}}, -1),
              catalog.pageJSON(1, Base, {}, 0));
}

TEST(Catalog, CoverIsLookedUpByTheListedName) {
    // After disambiguation the name carries " (Folder)", which the cover key cuts off again.
    Catalog catalog({image("A", "lr.po", "Lode Runner"), image("B", "lr.po", "Lode Runner")}, true);
    // Both listed names, "Lode Runner (A)" and "Lode Runner (B)", lead back to the key "lode
    // runner", so one map entry serves two lines.
    std::string doc = catalog.pageJSON(1, Base, {{"lode runner", "http://h/lr.png"}}, 0);
    std::size_t first = doc.find("\"cover\": \"http://h/lr.png\"");
    ASSERT_NE(first, std::string::npos);
    // Searching on from just past the first hit shows that the second entry has the cover too.
    EXPECT_NE(doc.find("\"cover\": \"http://h/lr.png\"", first + 1), std::string::npos);
}

// A page holds 16 entries, so 16 images fill one page, 17 need two and 33 need three. A page below
// 1 is read as the first, while a page past the end stays empty instead of falling back to the
// last.
TEST(Catalog, Paging) {
    // Times the page size of 16 this is 2^66, which does not fit 64 bits. A start position worked
    // out that way would wrap round and could land on real entries.
    const std::int64_t huge = std::int64_t{1} << 62;
    const std::int64_t maxPage = std::numeric_limits<std::int64_t>::max();
    struct Case {
        int images;
        std::int64_t page;
        std::int64_t pages;
        std::vector<std::string> firstAndLast; // empty: no entries
        std::size_t entries;
    } cases[] = {
        {16, 1, 1, {"Disk 01", "Disk 16"}, 16},
        {16, 2, 1, {}, 0},
        {17, 1, 2, {"Disk 01", "Disk 16"}, 16},
        {17, 2, 2, {"Disk 17", "Disk 17"}, 1},
        {17, 3, 2, {}, 0},
        {17, 0, 2, {"Disk 01", "Disk 16"}, 16},
        {17, -5, 2, {"Disk 01", "Disk 16"}, 16},
        {17, huge, 2, {}, 0},
        {17, maxPage, 2, {}, 0},
        {33, 3, 3, {"Disk 33", "Disk 33"}, 1},
        {1, 1, 1, {"Disk 01", "Disk 01"}, 1},
    };
    for (const auto& c : cases) {
        Catalog catalog = numbered(c.images);
        EXPECT_EQ(catalog.pages(), c.pages) << c.images;
        std::string doc = catalog.pageJSON(c.page, Base, {}, 0);
        // The head describes the whole catalog whichever page is asked for, so an empty page past
        // the end still tells the client how many pages there are.
        EXPECT_EQ(headLine(doc), "{ \"pages\": " + std::to_string(c.pages) + ", \"total\": " +
                                     std::to_string(c.images) + ", \"volumes\": [\n");
        auto listed = listedNames(doc);
        // Stops the test on a mismatch, since the checks below rely on the number of entries
        // listed.
        ASSERT_EQ(listed.size(), c.entries) << c.images << " page " << c.page;
        if (!listed.empty()) {
            EXPECT_EQ(listed.front(), c.firstAndLast[0]);
            EXPECT_EQ(listed.back(), c.firstAndLast[1]);
            // Every entry line but the last ends with a comma.
            EXPECT_TRUE(doc.ends_with("\" }\n] }\n"));
            std::size_t commas = 0;
            // An entry followed by another ends in a brace, a comma and a newline. The last one
            // has no comma, so 16 entries give 15 hits.
            for (std::size_t at = doc.find(" },\n"); at != std::string::npos;
                 at = doc.find(" },\n", at + 1)) {
                ++commas;
            }
            // The list is not empty here and its size equals entries, so the subtraction cannot
            // wrap below 0.
            EXPECT_EQ(commas, c.entries - 1);
        } else {
            // With no entries the closing line follows the head directly, with no blank line
            // between.
            EXPECT_EQ(doc.substr(headLine(doc).size()), "] }\n");
        }
    }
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

// A query is looked for, ignoring case, in the display name, the file name and the folder. A
// category narrows the list first, so "master" finds nothing in Games although Gamesmaster would
// match. An empty query matches everything in reach.
TEST(Catalog, Search) {
    Catalog catalog = library();
    struct Case {
        std::string query;
        std::optional<std::string> cat;
        bool prefix;
        std::vector<std::string> found;
    } cases[] = {
        {"",
         std::nullopt,
         false,
         {"Apple Master", "Backup", "Choplifter", "Copy II Plus", "\u00c9cole", "Lode Runner",
          "Zork I"}},
        {"PO",
         std::nullopt,
         false, // file names are searched: every ".po"
         {"Apple Master", "Copy II Plus", "\u00c9cole", "Lode Runner"}},
        {"2mg", std::nullopt, false, {"Backup", "Choplifter"}},
        {"infocom", std::nullopt, false, {"Zork I"}}, // the folder is searched
        {"\u00c9COLE", std::nullopt, false, {"\u00c9cole"}},
        {"arcade", "Games", true, {"Arcade: Lode Runner"}},
        {"fo", "Games", true, {"Infocom: Zork I"}},
        {"", "Games", false, {"Choplifter", "Lode Runner", "Zork I"}},
        {"master", "Games", false, {}},
        {"nothing like it", std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        std::string doc = catalog.searchJSON(c.query, 1, Base, {}, c.cat, c.prefix);
        EXPECT_EQ(listedNames(doc), c.found) << c.query;
        // A search head says "count", the number of hits, where a catalog page says "total".
        EXPECT_EQ(headLine(doc), "{ \"pages\": 1, \"count\": " + std::to_string(c.found.size()) +
                                     ", \"volumes\": [\n")
            << c.query;
    }
}

TEST(Catalog, SearchDocumentAndItsPages) {
    // The cover map has "lode runner", yet the expected entry has no cover: the lookup uses the
    // name as shown, and "Arcade: Lode Runner" gives a different key.
    Catalog catalog({image("Games/Arcade", "lr.po", "Lode Runner")}, false);
    EXPECT_EQ(
        catalog.searchJSON("arc", 1, Base, {{"lode runner", "http://h/lr.png"}}, "Games", true),
        "{ \"pages\": 1, \"count\": 1, \"volumes\": [\n"
        "  { \"name\": \"Arcade: Lode Runner\", \"bytes\": 143360, \"blocks\": 280, "
        "\"boot\": false, \"readonly\": true, \"source\": \"lan\", "
        "\"url\": \"http://10.0.0.2:8080/Games/Arcade/lr.po\" }\n"
        "] }\n");

    // 40 hits make 3 pages; the mirror count never appears in a search.
    Catalog many = numbered(40);
    // Two full pages take 32 of the 40 hits, which leaves Disk 33 to Disk 40 for the third.
    std::string page3 = many.searchJSON("disk", 3, Base, {}, std::nullopt, false);
    EXPECT_EQ(headLine(page3), "{ \"pages\": 3, \"count\": 40, \"volumes\": [\n");
    EXPECT_EQ(listedNames(page3),
              (std::vector<std::string>{"Disk 33", "Disk 34", "Disk 35", "Disk 36", "Disk 37",
                                        "Disk 38", "Disk 39", "Disk 40"}));
    // A search reads a page below 1 as the first, like a catalog page.
    EXPECT_EQ(listedNames(many.searchJSON("disk", -7, Base, {}, std::nullopt, false)).front(),
              "Disk 01");
    // 4 is the first page past the end; the other two are large enough to overflow when multiplied
    // by the page size. The head keeps the true page count and hit count.
    for (std::int64_t page :
         {std::int64_t{4}, std::int64_t{1} << 62, std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_EQ(many.searchJSON("disk", page, Base, {}, std::nullopt, false),
                  "{ \"pages\": 3, \"count\": 40, \"volumes\": [\n] }\n");
    }
    // No hits still make one page, so pages is 1 while count is 0.
    EXPECT_EQ(many.searchJSON("zzz", 1, Base, {}, std::nullopt, false),
              "{ \"pages\": 1, \"count\": 0, \"volumes\": [\n] }\n");
}

// A folder is under a category when it is the same text or goes on with a slash: "Music/Jazz" is
// under "Music", "Musical" is not. The comparison keeps case and works one way only, so a parent
// is not under its own subfolder.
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
    // The prefix is the last component of the folder, however deep: Music/Jazz/Live gives "Live:
    // ". In the category folder itself, or outside the category, the name stays as it is.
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

namespace {

// A library folder in the temp folder, removed again at the end of the test.
class LibraryFolder {
public:
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for several folders within one process, as some tests hold two at once.
    LibraryFolder()
        : root_(std::filesystem::temp_directory_path() /
                ("vusk-catalog-test-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter_++))) {
        std::filesystem::create_directories(root_);
    }
    ~LibraryFolder() {
        // The overload that takes an error code does not throw for a failed removal. An exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // A copy would name the same directory, and the first of the two to be destroyed would delete
    // it under the other.
    LibraryFolder(const LibraryFolder&) = delete;
    LibraryFolder& operator=(const LibraryFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Parent folders are made as needed, so a path like "Deep/Er/In.po" works in one call.
    void write(const std::string& relPath, const std::string& bytes) const {
        std::filesystem::path path = root_ / relPath;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and a scan that follows sees all of its bytes.
        std::ofstream(path, std::ios::binary) << bytes;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path root_;
};

} // namespace

// Eight files go in and four images come out. The text file and the .dsk are dropped by their
// extension, tiny.po is one byte short of a 512-byte block, and the last has a name that starts
// with a dot. The extension is compared without case, as Zork.HDV is kept.
TEST(CatalogScan, ScanKeepsTheDiskImagesOfTheWalk) {
    LibraryFolder lib;
    lib.write("Games/Lode Runner.po", bootableVolume(280, "LODE"));
    // 4 + 60 + 1024 = 1088 bytes, the size expected in the listing, with 2 blocks.
    lib.write("Old/lode_runner.2mg", "2IMG" + std::string(60, '\0') + std::string(1024, 'x'));
    lib.write("Zork.HDV", std::string(1536, '\0'));
    lib.write("Caf\u00e9 & Bar/t\u00e9st #1.po", std::string(512, '\0'));
    lib.write("notes.txt", std::string(4096, '\0'));
    lib.write("game.dsk", std::string(143360, '\0'));
    lib.write("tiny.po", std::string(511, '\0'));
    lib.write(".hidden.po", std::string(1024, '\0'));

    Catalog catalog = Catalog::scan(lib.root(), false);
    // Scanning a folder and scanning the files already walked from it have to agree, so a caller
    // that has the walk at hand can reuse it.
    EXPECT_EQ(catalog, Catalog::scan(FolderWalk::files(lib.root()), false));
    EXPECT_EQ(catalog.pageJSON(1, Base, {{"zork", "http://h/zork.png"}}, 0),
              "{ \"pages\": 1, \"total\": 4, \"volumes\": [\n"
              "  { \"name\": \"Lode Runner (Games)\", \"bytes\": 143360, \"blocks\": 280, "
              "\"boot\": true, \"readonly\": true, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/Games/Lode%20Runner.po\" },\n"
              "  { \"name\": \"lode runner (Old)\", \"bytes\": 1088, \"blocks\": 2, "
              "\"boot\": false, \"readonly\": true, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/Old/lode_runner.2mg\" },\n"
              "  { \"name\": \"t\u00e9st #1\", \"bytes\": 512, \"blocks\": 1, "
              "\"boot\": false, \"readonly\": true, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/Caf%C3%A9%20%26%20Bar/t%C3%A9st%20%231.po\" },\n"
              "  { \"name\": \"Zork\", \"bytes\": 1536, \"blocks\": 3, "
              "\"boot\": false, \"readonly\": true, \"source\": \"lan\", "
              "\"cover\": \"http://h/zork.png\", "
              "\"url\": \"http://10.0.0.2:8080/Zork.HDV\" }\n"
              "] }\n");
    // The name comes from inside the volume. The listing does not show it, so it is checked on the
    // image.
    EXPECT_EQ(catalog.images[0].volumeName, "LODE");
}

TEST(CatalogScan, EqualNamesKeepTheOrderOfTheWalk) {
    LibraryFolder lib;
    lib.write("b.po", std::string(512, '\0'));
    lib.write("B.hdv", std::string(1024, '\0'));
    lib.write("a.2mg", std::string(512, '\0'));
    auto files = FolderWalk::files(lib.root());
    ASSERT_EQ(files.size(), 3u);
    // Running the scan forwards and backwards shows that equal names follow the input: a tie
    // broken by file name would pass for one direction only.
    for (auto order : {files, std::vector<WalkedFile>(files.rbegin(), files.rend())}) {
        Catalog catalog = Catalog::scan(order, true);
        ASSERT_EQ(catalog.images.size(), 3u);
        EXPECT_EQ(catalog.images[0].fileName, "a.2mg");
        // "b" and "B" are the same name ignoring case; the sort leaves them as given.
        std::vector<std::string> given;
        // Takes the expected order from the walk itself, as the order in which a walk returns b.po
        // and B.hdv is not assumed.
        for (const auto& f : order) {
            if (f.fileName() != "a.2mg") {
                given.push_back(f.fileName());
            }
        }
        EXPECT_EQ(catalog.images[1].fileName, given[0]);
        EXPECT_EQ(catalog.images[2].fileName, given[1]);
        EXPECT_TRUE(catalog.writable);
    }
    // The list is typed because a bare pair of braces could also be taken for another overload.
    EXPECT_EQ(Catalog::scan(std::vector<WalkedFile>{}, true), Catalog({}, true));
}

namespace {

// Names that test the search's corners: folders that differ only in case or that sort between
// a folder and its subfolders, duplicate names, a final sigma, bytes that are not UTF-8.
Catalog trickyLibrary() {
    // The two Stars are given with Games first but are expected as "Star (Arcade)", "Star
    // (Games)", which shows that the folder is added before the sort. "Games 2" and "Games-x"
    // matter because a space and a hyphen both sort before the slash.
    return Catalog({image("Games", "lode runner.po", "Lode Runner"),
                    image("Games/Arcade", "choplifter.po", "Choplifter"),
                    image("Games/Arcade/Classic", "pac.po", "apple"),
                    image("games", "zork.po", "Zork"), image("Games 2", "karateka.po", "Karateka"),
                    image("Games-x", "ms.po", "Apple"), image("Games", "star.po", "Star"),
                    image("Games/Arcade", "star.po", "Star"),
                    image("\u0395\u03bb\u03bb\u03ac\u03b4\u03b1/\u03a3\u039f\u03a6\u039f\u03a3",
                          "odysseas.po", "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u0391\u03a3"),
                    image("", "Backup.2MG", "Backup"),
                    image("Utilities",
                          "b\xff"
                          "ad.po",
                          "B\xff"
                          "ad \"Copy\"")},
                   false);
}

} // namespace

TEST(Catalog, SearchesOfATrickyLibrary) {
    const Catalog catalog = trickyLibrary();
    const Catalog::Covers covers{{"apple", "http://h/a.shr"}, {"star", "http://h/s.shr"}};
    const std::string odysseas = "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u0391\u03a3";
    // The name as it stands in the document: the byte that is not UTF-8 has become U+FFFD and the
    // quotes are escaped, since listedNames returns the text as written.
    const std::string copy = "B\ufffd"
                             "ad \\\"Copy\\\"";
    struct Case {
        std::string query;
        std::optional<std::string> cat;
        bool prefix;
        std::vector<std::string> found;
    } cases[] = {
        {"",
         std::nullopt,
         false,
         {"apple (Classic)", "Apple (Games-x)", "Backup", copy, "Choplifter", "Karateka",
          "Lode Runner", "Star (Arcade)", "Star (Games)", "Zork", odysseas}},
        {"",
         "Games",
         false,
         {"apple (Classic)", "Choplifter", "Lode Runner", "Star (Arcade)", "Star (Games)"}},
        {"",
         "Games",
         true,
         {"Arcade: Choplifter", "Arcade: Star (Arcade)", "Classic: apple (Classic)", "Lode Runner",
          "Star (Games)"}},
        {"AR",
         "Games",
         true,
         {"Arcade: Choplifter", "Arcade: Star (Arcade)", "Classic: apple (Classic)",
          "Star (Games)"}},
        {"star", "Games", true, {"Arcade: Star (Arcade)", "Star (Games)"}},
        {"apple", std::nullopt, false, {"apple (Classic)", "Apple (Games-x)"}},
        {"games",
         std::nullopt,
         false,
         {"apple (Classic)", "Apple (Games-x)", "Choplifter", "Karateka", "Lode Runner",
          "Star (Arcade)", "Star (Games)", "Zork"}},
        // The subfolder's name, lower-cased with the name after it, ends in a final sigma.
        {"\u03c2:",
         "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1",
         true,
         {"\u03a3\u039f\u03a6\u039f\u03a3: " + odysseas}},
        {"\u03c3\u03bf\u03c6\u03bf\u03c2", std::nullopt, false, {odysseas}},
        {"\u03c2", std::nullopt, false, {odysseas}},
        {"\xff", std::nullopt, false, {copy}},
        {"", "", true, {"Backup"}},
        {"", "games", true, {"Zork"}},
        {"x", "Games-x", true, {"Apple (Games-x)"}},
        {"nothing", "Games", true, {}},
        // No name holds a NUL, so none is found even where two names in a row would hold it.
        {std::string("po\0ms", 5), std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        const auto doc = catalog.searchJSON(c.query, 1, Base, covers, c.cat, c.prefix);
        // Each result fits on one page, so the count in the head and the names listed below
        // describe the same hits.
        EXPECT_EQ(headLine(doc), "{ \"pages\": 1, \"count\": " + std::to_string(c.found.size()) +
                                     ", \"volumes\": [\n")
            << c.query;
        EXPECT_EQ(listedNames(doc), c.found) << c.query << " in " << c.cat.value_or("-");
    }

    // A page of a category named after its subfolders: the covers follow the names shown.
    EXPECT_EQ(catalog.searchJSON("AR", 1, Base, covers, "Games", true),
              "{ \"pages\": 1, \"count\": 4, \"volumes\": [\n"
              "  { \"name\": \"Arcade: Choplifter\", \"bytes\": 143360, \"blocks\": 280, "
              "\"boot\": false, \"readonly\": true, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/Games/Arcade/choplifter.po\" },\n"
              "  { \"name\": \"Arcade: Star (Arcade)\", \"bytes\": 143360, \"blocks\": 280, "
              "\"boot\": false, \"readonly\": true, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/Games/Arcade/star.po\" },\n"
              "  { \"name\": \"Classic: apple (Classic)\", \"bytes\": 143360, \"blocks\": 280, "
              "\"boot\": false, \"readonly\": true, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/Games/Arcade/Classic/pac.po\" },\n"
              "  { \"name\": \"Star (Games)\", \"bytes\": 143360, \"blocks\": 280, "
              "\"boot\": false, \"readonly\": true, \"source\": \"lan\", \"cover\": "
              "\"http://h/s.shr\", \"url\": \"http://10.0.0.2:8080/Games/star.po\" }\n"
              "] }\n");

    // A subfolder's name cut inside a character, before a name that ends in a sigma.
    const Catalog cut({image("Misc/Bad\xce", "s.po", "Sigma\u03a3"), image("Misc", "t.po", "T")},
                      true);
    EXPECT_EQ(
        listedNames(cut.searchJSON("\ufffd: sigma\u03c2", 1, Base, {}, std::string("Misc"), true)),
        std::vector<std::string>{"Bad\ufffd: Sigma\u03a3"});
    // T lies directly in Misc and stays unprefixed, so the prefixed name sorts ahead of it.
    EXPECT_EQ(listedNames(cut.searchJSON("", 1, Base, {}, std::string("Misc"), true)),
              (std::vector<std::string>{"Bad\ufffd: Sigma\u03a3", "T"}));

    // A copy searches like the catalog it was copied from.
    const Catalog copied = catalog;
    EXPECT_EQ(copied.searchJSON("games", 1, Base, covers, std::nullopt, false),
              catalog.searchJSON("games", 1, Base, covers, std::nullopt, false));
    // So does a catalog whose images are set by hand, which works out its order of names anew
    // rather than keeping the one its constructor found while sorting.
    Catalog byHand;
    // Setting the fields directly skips the constructor. The images copied here already carry
    // their folders and stand in sorted order, so both catalogs hold the same list and differ only
    // in how they came by it.
    byHand.images = catalog.images;
    byHand.writable = catalog.writable;
    for (const auto& c : cases) {
        EXPECT_EQ(byHand.searchJSON(c.query, 1, Base, covers, c.cat, c.prefix),
                  catalog.searchJSON(c.query, 1, Base, covers, c.cat, c.prefix))
            << c.query << " in " << c.cat.value_or("-");
    }
}

namespace {

// What probing each walked file by its full path makes of them, in the walk's order.
std::vector<DiskImage> probedByPath(const std::vector<WalkedFile>& files) {
    // Serves as the yardstick for the scan: a plain loop with none of the grouping by folder.
    // Files that do not probe as an image are left out, and nothing is sorted or renamed yet.
    std::vector<DiskImage> out;
    for (const auto& file : files) {
        if (auto probed = DiskImage::probe(file.url, file.folder)) {
            out.push_back(std::move(*probed));
        }
    }
    return out;
}

} // namespace

// The scan opens each file relative to its folder; whatever shape the walked files come in, it
// finds what opening each by its path finds.
TEST(CatalogScan, ProbingFolderByFolderFindsWhatProbingByPathFinds) {
    LibraryFolder lib;
    lib.write("Top.po", bootableVolume(280, "TOP"));
    lib.write("A/One.po", bootableVolume(16, "ONE"));
    // The volume starts after 4 + 20 + 4 + 100 = 128 bytes, and the four bytes at offset 24 say
    // so: 0x80 is 128, lowest byte first. Their length is given because the literal holds zero
    // bytes.
    lib.write("A/B/Two.2mg", "2IMG" + std::string(20, '\0') + std::string("\x80\0\0\0", 4) +
                                 std::string(100, '\0') + bootableVolume(32, "TWO"));
    // The folders A, A/B, "A B" and AB begin alike, so grouping files by a bare text prefix would
    // mix them up.
    lib.write("A B/Three.hdv", std::string(2048, '\0'));
    lib.write("AB/C/D/Four.po", bootableVolume(64, "four"));
    // This file and the next are walked but make no image, so the scan has to pass over them in
    // the middle of a folder.
    lib.write("A/B/notes.txt", std::string(1024, '\0'));
    lib.write("A/B/tiny.po", std::string(100, '\0'));
    LibraryFolder base;
    const std::filesystem::path linked = base.root() / "lib";
    // The link lies in a second temporary folder. That one is declared later and so removed first,
    // and removing it deletes the link without touching the library it points to.
    std::filesystem::create_directory_symlink(lib.root(), linked);

    const auto walked = FolderWalk::files(lib.root());
    // Files made by hand rather than by the walk: a folder that is not the URL's, a URL in
    // another library, the same folder under two names.
    std::vector<WalkedFile> handMade{{lib.root() / "A/One.po", "Elsewhere"},
                                     {lib.root() / "A/B/Two.2mg", "B"},
                                     {lib.root() / "A/../Top.po", ""},
                                     {lib.root() / "A/One.po", "A"},
                                     {linked / "A/One.po", "A"},
                                     {lib.root() / "Missing/x.po", "Missing"}};
    const std::pair<const char*, std::vector<WalkedFile>> cases[] = {
        {"the walk", walked},
        {"the walk of a folder named with a trailing slash",
         FolderWalk::files(lib.root().string() + "/")},
        {"the walk through a linked library folder", FolderWalk::files(linked)},
        {"files made by hand", handMade},
    };
    for (const auto& [what, files] : cases) {
        SCOPED_TRACE(what);
        const auto expected = probedByPath(files);
        // The probed images go through the same constructor as the scan, so both sides have their
        // duplicates renamed and are sorted before they are compared.
        EXPECT_EQ(Catalog::scan(files, true), Catalog(expected, true));
        // Taking the files' paths over rather than copying them finds the same.
        EXPECT_EQ(Catalog::scan(std::vector<WalkedFile>(files), true), Catalog(expected, true));
    }
    // Seven files were written and all are walked; notes.txt and tiny.po fall away, which leaves
    // five images. Without these counts the comparisons above would also hold for two empty lists.
    ASSERT_EQ(walked.size(), 7u);
    EXPECT_EQ(Catalog::scan(walked, true).images.size(), 5u);
}

// A folder swapped for a link to somewhere else between the walk and the scan: the scan must not
// read the images it leads to, as the walk never enters a linked folder.
TEST(CatalogScan, AFolderSwappedForALinkAfterTheWalkIsNotFollowed) {
    // The link stands in turn for a top folder, for a parent further up the path, and for the last
    // folder below a real one. Checking only the last folder of a path would let the second case
    // through.
    for (const std::string swapped : {"Games", "Deep", "Deep/Er"}) {
        SCOPED_TRACE(swapped);
        LibraryFolder outside;
        outside.write("In.po", bootableVolume(16, "OUTSIDE"));
        outside.write("Er/In.po", bootableVolume(16, "OUTSIDE"));
        LibraryFolder lib;
        lib.write("Top.po", bootableVolume(16, "TOP"));
        lib.write("Games/In.po", bootableVolume(16, "INSIDE"));
        lib.write("Deep/Er/In.po", bootableVolume(16, "INSIDE"));
        const auto files = FolderWalk::files(lib.root());
        ASSERT_EQ(files.size(), 3u);

        // The walk is already done, so its list still names the old paths. The real folder is
        // moved aside rather than deleted, which frees its name for the link.
        std::filesystem::rename(lib.root() / swapped, lib.root() / "Moved");
        std::filesystem::create_directory_symlink(outside.root(), lib.root() / swapped);
        // Probed by its path, the swapped folder's image would come from outside.
        const auto byPath = probedByPath(files);
        ASSERT_EQ(byPath.size(), 3u);
        // Shows that the link works: opened by path, one of the three images is the one from
        // outside. If it led nowhere, the check of the scan below would prove nothing.
        EXPECT_EQ(std::count_if(byPath.begin(), byPath.end(),
                                [](const auto& d) { return d.volumeName == "OUTSIDE"; }),
                  1);

        // A set, because the test is about which images are found and not about their order.
        // Pairing each path with its volume name tells an image read inside the library from one
        // read outside under the same path.
        std::set<std::string> found;
        for (const auto& d : Catalog::scan(files, true).images) {
            found.insert(d.relPath() + " " + d.volumeName.value_or("-"));
        }
        // Exactly one of the two inner images loses its folder to the link. With Games swapped the
        // one under Deep remains; in the other two rounds it is the one in Games.
        const std::string kept = swapped == "Games" ? "Deep/Er/In.po" : "Games/In.po";
        EXPECT_EQ(found, (std::set<std::string>{"Top.po TOP", kept + " INSIDE"}));
    }
}

// A file swapped for a link after the walk is not an image any more, whether the link's own
// size is below a block or not; its target, outside the library, is never read.
TEST(CatalogScan, AFileSwappedForALinkAfterTheWalkIsNotRead) {
    // The size of a link itself is the length of the path it holds. A length of 0 leaves the path
    // as short as it comes, while 600 makes it longer than a 512-byte block, so a size check alone
    // would not turn the link away.
    for (const std::size_t targetLength : {std::size_t{0}, std::size_t{600}}) {
        SCOPED_TRACE(targetLength);
        LibraryFolder outside;
        std::string far = "Out.po";
        // Each round puts a folder of 200 letters and a slash in front, 201 characters more. With
        // a root of 40 characters the path grows from 47 to 248, 449 and 650, and stops there.
        // Several folders are needed because file systems commonly limit a single name to 255
        // bytes.
        while (outside.root().string().size() + 1 + far.size() < targetLength) {
            far = std::string(200, 'd') + "/" + far;
        }
        outside.write(far, bootableVolume(16, "OUTSIDE"));
        LibraryFolder lib;
        lib.write("Games/In.po", bootableVolume(16, "INSIDE"));
        lib.write("Games/Kept.po", bootableVolume(16, "KEPT"));
        const auto files = FolderWalk::files(lib.root());
        ASSERT_EQ(files.size(), 2u);

        // A link cannot be created over an existing name, so the file has to go first.
        std::filesystem::remove(lib.root() / "Games/In.po");
        std::filesystem::create_symlink(outside.root() / far, lib.root() / "Games/In.po");

        // Unlike a swapped folder, a link as the last part of the path is turned away by both ways
        // of probing, so both must leave only the untouched neighbour.
        for (const auto& images : {Catalog::scan(files, true).images, probedByPath(files)}) {
            ASSERT_EQ(images.size(), 1u);
            EXPECT_EQ(images[0].volumeName, "KEPT");
        }
    }
}

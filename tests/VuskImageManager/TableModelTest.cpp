/*
 * Checks which rows a TableState shows for a library, in what order, and with which counts,
 * identities and cell texts. The helpers build disk images, tracks and pictures by hand,
 * library.show() puts them in place, and the table built on the same LibraryState is asked for its
 * rows once its kind, folder or order is set. Expected rows are written as names in the order
 * shown, so a wrong filter and a wrong order fail the same comparison. The tests of raw values and
 * of sizes and lengths work without a library.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "common/FileStamp.h"

namespace vusk {
namespace {

using Kind = TableState::KindFilter;
using Key = TableState::SortKey;
using namespace std::chrono_literals;

// Bytes for one second of audio, so n * Rate is a track of n seconds: 75 * Rate reads as 1:15
// below.
constexpr std::uint64_t Rate = AudioTrack::rate;
// Noon, so that the day is the same in every time zone the tests run in.
const Date Day0 = std::chrono::sys_days(std::chrono::year{2024} / 3 / 2) + std::chrono::hours(12);

// Values left at their defaults are the same in each image made here, so those images tie when the
// table is sorted by such a value.
DiskImage disk(const std::string& name, const std::string& folder, bool bootable = false,
               std::uint64_t blocks = 280, std::optional<std::string> volume = std::nullopt,
               Date created = Day0, Date modified = Day0) {
    DiskImage image;
    image.fileName = name + ".po";
    image.folder = folder;
    image.displayName = name;
    // relPath() is asked of the image as filled so far, so the file name and the folder have to be
    // set above.
    image.url = std::filesystem::path("/library") / image.relPath();
    image.blocks = blocks;
    // The size follows from the blocks, so the two cannot disagree: 280 blocks are 143,360 bytes,
    // which the size column shows as 140 KB.
    image.bytes = blocks * 512;
    image.bootable = bootable;
    image.volumeName = std::move(volume);
    image.created = created;
    image.modified = modified;
    return image;
}

// No length is stored: the table works it out from the bytes, which is why the callers pass
// multiples of Rate.
AudioTrack track(const std::string& name, const std::string& folder, std::uint64_t bytes,
                 Date created = Day0, Date modified = Day0) {
    AudioTrack t;
    t.fileName = name + ".pcm";
    t.folder = folder;
    t.displayName = name;
    t.sourceName = name + ".mp3";
    t.bytes = bytes;
    t.created = created;
    t.modified = modified;
    return t;
}

// Takes no size: pictures made here all have shrBytes and so tie when sorted by size.
StillPic picture(const std::string& name, const std::string& folder, Date created = Day0,
                 Date modified = Day0) {
    StillPic p;
    p.fileName = name + ".shr";
    p.folder = folder;
    p.displayName = name;
    p.sourceName = name + ".jpg";
    p.bytes = StillPic::shrBytes;
    p.created = created;
    p.modified = modified;
    return p;
}

// The names in the order shown. Case is kept, which is what tells the disk image Apple from the
// track apple in the expected lists.
std::vector<std::string> names(const TableState& table) {
    std::vector<std::string> out;
    for (const auto& row : table.rows())
        out.push_back(row.name());
    return out;
}

// The library table over lists put in place by hand, in the 8-bit look.
class TableModel : public ::testing::Test {
protected:
    // A library that meets every rule of the orders once: two folders that differ only in case,
    // a name shared by a disk image and a track, equal dates and sizes, rows still waiting.
    void showMixedLibrary() {
        // The lists are, in order, disk images, tracks, audio names waiting, pictures, picture
        // names waiting and folders. Ties among them: Zork and Mystery have 280 blocks each, Apple
        // and apple were created at the same time, Apple and Mystery were modified at the same
        // time, and so were Zork and apple.
        library.show({disk("Zork", "Games", true, 280, "ZORK", Day0 + 72h, Day0 + 24h),
                      disk("Apple", "", false, 1600, std::nullopt, Day0 + 24h, Day0 + 48h),
                      disk("Mystery", "games", true, 280, "mys", Day0 + 48h, Day0 + 48h)},
                     {track("Zebra", "Games", 600 * Rate, Day0, Day0 + 120h),
                      track("apple", "", 120 * Rate, Day0 + 24h, Day0 + 24h)},
                     {"Aardvark"}, {picture("Sunset", "Music", Day0 + 96h, Day0)}, {"Moon"},
                     {"Games", "Music", "games"});
    }

    // The order of these members matters: they are destroyed in reverse, so the table goes before
    // the library and the clock it was built with.
    testing::FakeClock clock;
    LibraryState library;
    TableState table{library, clock.clock(), [] {
                         return UITheme::eightBit;
                     }};
};

// The order is the one at launch, type ascending: disk images, tracks, waiting audio, pictures,
// waiting pictures. Names inside a group compare without regard to case, so the picture apple
// comes before Sunset, which plain byte order would turn round.
TEST_F(TableModel, RowsFollowTheKindAndTheSelectedFolder) {
    library.show({disk("Zork", "Games", true), disk("Apple", "Games/Arcade"),
                  disk("Mystery", "Games2"), disk("Lower", "games")},
                 {track("Alpha", "Music", Rate), track("Zebra", "Games", Rate)}, {"Aardvark.mp3"},
                 {picture("Sunset", "Games"), picture("apple", "")}, {"Moon.png"},
                 {"Games", "Games/Arcade", "Games2", "Music", "games"});
    struct Case {
        Kind kind;
        std::optional<std::string> folder;
        std::vector<std::string> rows;
    };
    // Comparing only the start of the folder text would let Games2 into Games. Apple belongs
    // because its folder, Games/Arcade, continues with a slash; Mystery in Games2 does not.
    const std::vector<Case> cases{
        {Kind::all,
         std::nullopt,
         {"Apple", "Lower", "Mystery", "Zork", "Alpha", "Zebra", "Aardvark.mp3", "apple", "Sunset",
          "Moon.png"}},
        {Kind::audio, std::nullopt, {"Alpha", "Zebra", "Aardvark.mp3"}},
        {Kind::pictures, std::nullopt, {"apple", "Sunset", "Moon.png"}},
        // A selected folder takes its subfolders, never Games2 or games, and no waiting rows.
        {Kind::all, "Games", {"Apple", "Zork", "Zebra", "Sunset"}},
        {Kind::audio, "Games", {"Zebra"}},
        {Kind::pictures, "Music", {}},
        {Kind::disks, "games", {"Lower"}},
    };
    for (const auto& c : cases) {
        // The table keeps its choices from case to case, so both are set each time.
        table.setKindFilter(c.kind);
        table.setSelectedFolder(c.folder);
        EXPECT_EQ(names(table), c.rows)
            << TableState::rawValue(c.kind) << " in " << c.folder.value_or("(all)");
    }
}

// Equal values fall back on the name without regard to case: apple and Zork were both modified at
// Day0 + 24h, so apple comes first.
TEST_F(TableModel, EveryOrderAscendingAndDescending) {
    showMixedLibrary();
    struct Case {
        Key key;
        std::vector<std::string> ascending;
    };
    // Rows lacking a value are placed by the column. Waiting rows have no dates and come last
    // there, but count as 0 bytes and so lead the order by size; rows without blocks follow
    // Apple's 1600. Volume texts ignore case, giving mys, SHR, ZORK.
    const std::vector<Case> cases{
        {Key::type, {"Apple", "Mystery", "Zork", "apple", "Zebra", "Aardvark", "Sunset", "Moon"}},
        {Key::boot, {"Mystery", "Zork", "Apple", "Aardvark", "apple", "Moon", "Sunset", "Zebra"}},
        // The disk image Apple and the track apple tie: their gathered order stays.
        {Key::name, {"Aardvark", "Apple", "apple", "Moon", "Mystery", "Sunset", "Zebra", "Zork"}},
        // The top level first; Games and games tie as folders and are kept apart by where each
        // was met first, names ordering the rows within one folder.
        {Key::folder, {"Aardvark", "Apple", "apple", "Moon", "Zebra", "Zork", "Mystery", "Sunset"}},
        // Lengths compare as texts (10:00 before 2:00); rows without a text come last.
        {Key::volume, {"Zebra", "apple", "Mystery", "Sunset", "Zork", "Aardvark", "Apple", "Moon"}},
        {Key::created,
         {"Zebra", "Apple", "apple", "Mystery", "Zork", "Sunset", "Aardvark", "Moon"}},
        {Key::modified,
         {"Sunset", "apple", "Zork", "Apple", "Mystery", "Zebra", "Aardvark", "Moon"}},
        {Key::size, {"Aardvark", "Moon", "Sunset", "Mystery", "Zork", "Apple", "apple", "Zebra"}},
        {Key::blocks, {"Mystery", "Zork", "Apple", "Aardvark", "apple", "Moon", "Sunset", "Zebra"}},
    };
    for (const auto& c : cases) {
        // setSortKey() leaves the direction alone, unlike setSort(), so it is set separately. From
        // the second case on, the table is still descending when the key changes.
        table.setSortKey(c.key);
        table.setSortAscending(true);
        EXPECT_EQ(names(table), c.ascending) << TableState::rawValue(c.key);
        // Descending is the mirror of ascending, ties included.
        table.setSortAscending(false);
        // By name this puts apple before Apple, and by date the waiting rows move from the end to
        // the front.
        EXPECT_EQ(names(table), std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend()))
            << TableState::rawValue(c.key) << " descending";
    }
    // The same with each order sorted descending first, then turned round by a second click.
    for (const auto& c : cases) {
        // Descending rows are read right after the change of key and ascending ones after them, so
        // the result must not depend on which direction is asked for first.
        table.setSortAscending(false);
        table.setSortKey(c.key);
        EXPECT_EQ(names(table), std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend()))
            << TableState::rawValue(c.key) << " descending first";
        table.setSortAscending(true);
        EXPECT_EQ(names(table), c.ascending) << TableState::rawValue(c.key) << " turned round";
    }
}

TEST_F(TableModel, OrdersFollowTheLibraryAfterEachChange) {
    showMixedLibrary();
    table.setSort(Key::name);
    // Reading the rows here makes the table sort the first lists, so rows or an order kept from
    // them would show in the check below.
    ASSERT_EQ(names(table).front(), "Aardvark");
    library.show({disk("Basil", "")}, {}, {}, {}, {}, {});
    EXPECT_EQ(names(table), std::vector<std::string>{"Basil"});
}

TEST_F(TableModel, CountsLeaveWaitingConversionsOut) {
    library.show({disk("One", "A", true), disk("Two", "B")},
                 {track("a", "A", Rate), track("b", "B", Rate), track("c", "", Rate)},
                 {"w1", "w2", "w3", "w4"}, {}, {}, {"A", "B"});
    EXPECT_EQ(table.count(Kind::all), 5);
    EXPECT_EQ(table.count(Kind::disks), 2);
    EXPECT_EQ(table.count(Kind::audio), 3);
    EXPECT_EQ(table.count(Kind::pictures), 0);
    EXPECT_EQ(table.bootableCount(), 1);
    table.setKindFilter(Kind::audio);
    // Three tracks and four waiting names: waiting rows are shown here although count() leaves
    // them out.
    EXPECT_EQ(table.rows().size(), 7u);

    table.setSelectedFolder("B");
    // The disk image Two and the track b, though the table still shows audio: count() takes the
    // kind from its argument and the folder from the table's selection.
    EXPECT_EQ(table.count(Kind::all), 2);
    EXPECT_EQ(table.count(Kind::audio), 1);
    // Whatever kind is shown.
    EXPECT_EQ(table.bootableCount(), 0);
    table.setSelectedFolder("A");
    // The disk image One is in A and counts even while the audio filter hides it.
    EXPECT_EQ(table.bootableCount(), 1);
}

// A waiting row's id is a prefix and its name, p: for audio and pp: for pictures. Equal names
// therefore give equal ids, and code that looks up a row by id must expect more than one match.
TEST_F(TableModel, WaitingNamesThatRepeatGiveRowsOfOneId) {
    library.show({}, {}, {"Song.mp3", "Song.mp3"}, {}, {"Sky.png"}, {});
    const auto& rows = table.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id(), "p:Song.mp3");
    EXPECT_EQ(rows[1].id(), "p:Song.mp3");
    EXPECT_EQ(rows[2].id(), "pp:Sky.png");
    // A waiting row has no date, no bytes and no folder; the empty folder is what sorts it with
    // the top level.
    EXPECT_FALSE(rows[0].created());
    EXPECT_EQ(rows[0].bytes(), 0u);
    EXPECT_EQ(rows[0].folder(), "");
}

// An id is a prefix for the kind and the path inside the library, with the file extension. An item
// at the top level has no leading slash, as in a:Song.pcm.
TEST_F(TableModel, RowIdentities) {
    library.show({disk("Game", "Disks")}, {track("Song", "", Rate)}, {}, {picture("Sky", "")}, {},
                 {"Disks"});
    std::vector<std::string> ids;
    for (const auto& row : table.rows())
        ids.push_back(row.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"i:Disks/Game.po", "a:Song.pcm", "pic:Sky.shr"}));
}

TEST_F(TableModel, SortToggle) {
    struct Step {
        Key key;
        Key thenKey;
        bool thenAscending;
    };
    // Launch: type ascending.
    EXPECT_EQ(table.sortKey(), Key::type);
    EXPECT_TRUE(table.sortAscending());
    // Each step starts from the state the one before it left. Type is ascending at launch, so the
    // first call turns it to descending and the second back. Name ends descending after the
    // fourth, and size still begins ascending.
    const std::vector<Step>
        steps{
            {Key::type, Key::type, false}, {Key::type, Key::type, true},
            {Key::name, Key::name, true},  {Key::name, Key::name, false},
            {Key::size, Key::size, true}, // another key always starts ascending
        };
    for (const auto& step : steps) {
        table.setSort(step.key);
        EXPECT_EQ(table.sortKey(), step.thenKey);
        EXPECT_EQ(table.sortAscending(), step.thenAscending);
    }
}

// Text that matches no value exactly gives nullopt, not a default, so the caller has to decide
// what applies then.
TEST(TableRawValues, OnlyExactTextsNameAKeyOrKind) {
    EXPECT_EQ(TableState::sortKeyFromRawValue("type"), Key::type);
    EXPECT_EQ(TableState::sortKeyFromRawValue("blocks"), Key::blocks);
    EXPECT_EQ(TableState::sortKeyFromRawValue("Type"), std::nullopt);
    EXPECT_EQ(TableState::sortKeyFromRawValue(""), std::nullopt);
    EXPECT_EQ(TableState::kindFilterFromRawValue("pictures"), Kind::pictures);
    EXPECT_EQ(TableState::kindFilterFromRawValue("All"), std::nullopt);
    // Goes there and back over allTableColumns, so a column added to that list is checked without
    // a change here.
    for (const TableColumn column : allTableColumns)
        EXPECT_EQ(tableColumnFromRawValue(rawValue(column)), column);
    EXPECT_EQ(tableColumnFromRawValue("Name"), std::nullopt);
}

TEST(TableCellTexts, SizesAndLengths) {
    struct Case {
        std::uint64_t bytes;
        std::string size;
        std::string length;
    };
    // KB are cut down and MB rounded to one decimal: 1,048,575 bytes read 1023 KB, one byte more
    // reads 1.0 MB, and 1,318,380 / 1,048,576 = 1.257 reads 1.3 MB. Lengths round to the nearest
    // second, so the step from 0:00 to 0:01 lies at half a second, between 10,986 and 10,987
    // bytes. Minutes run on past the hour: 60 times 1,318,380 bytes read 60:00.
    const std::vector<Case> cases{
        {0, "0 KB", "0:00"},
        {1023, "0 KB", "0:00"},
        {10986, "10 KB", "0:00"},
        {10987, "10 KB", "0:01"},
        {75 * Rate, "1.6 MB", "1:15"},
        {1048575, "1023 KB", "0:48"},
        {1048576, "1.0 MB", "0:48"},
        {1318380, "1.3 MB", "1:00"},
        {1572864, "1.5 MB", "1:12"},
        {79102800, "75.4 MB", "60:00"},
        {79102800 + 5 * Rate, "75.5 MB", "60:05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TableState::sizeString(c.bytes), c.size) << c.bytes;
        EXPECT_EQ(TableState::durationString(c.bytes), c.length) << c.bytes;
    }
}

TEST_F(TableModel, CellTextsByKindAndColumn) {
    library.show({disk("Game", "", true, 280, std::nullopt, distantPast)},
                 {track("Song", "Music", 2 * Rate)}, {"Wait.mp3"}, {picture("Sky", "Art/Sky")},
                 {"Later.png"}, {"Art", "Art/Sky", "Music"});
    using C = TableColumn;
    // Type and boot are left out because cellText() gives no text at all for them, which the loop
    // checks; a missing value in these columns gives a dash instead.
    const std::vector<C> columns{C::name,     C::folder, C::volume, C::created,
                                 C::modified, C::size,   C::blocks};
    const std::string day = FileStamp::shortText(Day0);
    // Pins the form, month first, so that the cells below cannot pass on whatever shortText()
    // happens to return.
    ASSERT_EQ(day, "3/2/24");
    const std::vector<std::vector<std::string>> expected{
        // image: no volume name, empty folder, no creation date
        {"Game", "-", "-", "-", day, "140 KB", "280"},
        {"Song", "Music", "0:02", day, day, "42 KB", "-"},
        {"Wait.mp3", "-", "transcoding...", "-", "-", "-", "-"},
        {"Sky", "Art/Sky", "SHR  click to preview", day, day, "32 KB", "-"},
        {"Later.png", "-", "converting...", "-", "-", "-", "-"},
    };
    const auto& rows = table.rows();
    // Ends the test on a mismatch, since the loop uses the row number as an index into expected.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_FALSE(TableState::cellText(rows[r], C::type));
        EXPECT_FALSE(TableState::cellText(rows[r], C::boot));
        for (std::size_t c = 0; c < columns.size(); ++c)
            EXPECT_EQ(TableState::cellText(rows[r], columns[c]), expected[r][c])
                << rows[r].name() << " / " << rawValue(columns[c]);
    }
    // The text to sort by is not always the cell's text. A missing volume name is empty here, not
    // a dash, and so sorts last; a picture gives SHR without the hint to click. A track gives its
    // length in both.
    EXPECT_EQ(TableState::volumeKey(rows[0]), "");
    EXPECT_EQ(TableState::volumeKey(rows[1]), "0:02");
    EXPECT_EQ(TableState::volumeKey(rows[3]), "SHR");
}

} // namespace
} // namespace vusk

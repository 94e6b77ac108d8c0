/*
 * Checks what is read out of disk image files and file dates. Many tests build a small ProDOS
 * volume in memory, with a boot byte and a chain of directory blocks, some put a 2MG header before
 * it, and then either hand the bytes straight to bootProbe() or write them to a temp folder for
 * probe(), which adds names, size, block count and dates. The rest cover name clean-up,
 * little-endian reads, and the limits and text form of dates, where distantPast stands for no
 * date.
 */
#include "library/DiskImage.h"
#include "common/FileStamp.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TempFolder.h"

using namespace vusk;
using vusk::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t BlockSize = 512;
constexpr std::size_t FloppyBlocks = 280;  // a 140 KiB 5.25" disk
constexpr std::size_t DiskBlocks35 = 1600; // an 800 KiB 3.5" disk
constexpr std::size_t TwoImgHeaderSize = 64;
constexpr unsigned char SystemFile = 0xFF;
constexpr unsigned char BinaryFile = 0x06;

// One directory entry as a test states it. The name may have at most 15 characters, because its
// length shares a byte with the storage type.
struct Entry {
    unsigned storageType; // 1 = a file of one block, 0 = deleted, 0xF = volume header
    std::string name;
    unsigned char fileType = 0;
};

// A ProDOS-order volume: block 0 starts with the boot byte, the volume directory's blocks
// are given as lists of entries, chained in the order given (the first one is block 2).
class Volume {
public:
    // Everything starts as zero, so an entry that is not filled in has storage type 0 and counts
    // as deleted, and a block's link ends the chain.
    explicit Volume(std::size_t blocks, unsigned char bootByte = 0x01)
        : bytes_(blocks * BlockSize, '\0') {
        bytes_[0] = static_cast<char>(bootByte);
    }
    // Fills directory block `block` with entries and points it at `next` (0 ends the chain).
    Volume& directory(std::size_t block, const std::vector<Entry>& entries, std::uint16_t next) {
        // Nothing is bounds-checked here: the block must lie inside the volume, and at most 13
        // entries fit, since 4 + 13 * 39 = 511 of the 512 bytes.
        char* b = bytes_.data() + block * BlockSize;
        // The link is little-endian: 40 is stored as 0x28, 0x00. Bytes 0 and 1 of the block stay
        // zero.
        b[2] = static_cast<char>(next & 0xFF);
        b[3] = static_cast<char>(next >> 8);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            char* e = b + 4 + 39 * i;
            const auto& entry = entries[i];
            // Storage type in the high four bits, name length in the low four: a volume header
            // named "GAMES" gives 0xF5, a one-block file "PRODOS" gives 0x16. A length of 16 would
            // spill into the type.
            e[0] = static_cast<char>(entry.storageType << 4 | entry.name.size());
            entry.name.copy(e + 1, entry.name.size());
            e[16] = static_cast<char>(entry.fileType);
        }
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The usual test volume: one directory block, with the header entry for "GAMES" ahead of the given
// files.
Volume bootVolume(const std::vector<Entry>& files, unsigned char bootByte = 0x01) {
    std::vector<Entry> entries{{0xF, "GAMES"}};
    entries.insert(entries.end(), files.begin(), files.end());
    Volume v(FloppyBlocks, bootByte);
    v.directory(2, entries, 0);
    return v;
}

// A 2MG file: the 64-byte header with "2IMG" and the data offset field, then the data.
std::string twoImg(std::uint32_t offsetField, const std::string& data,
                   std::size_t padding = TwoImgHeaderSize) {
    // The data really starts at `padding`, whatever offsetField claims, so a test can write a
    // header whose field points somewhere else.
    std::string header(padding, '\0');
    header.replace(0, 4, "2IMG");
    for (int i = 0; i < 4; ++i) {
        // The shift binds tighter than the mask, so this takes byte i, lowest first: 128 becomes
        // 0x80, 0, 0, 0.
        header[24 + i] = static_cast<char>(offsetField >> (8 * i) & 0xFF);
    }
    return header + data;
}

} // namespace

TEST(DiskImage, ProbeAcceptsOnlyShareableExtensionsAndSizes) {
    TempFolder lib;
    const std::string block(BlockSize, '\0');
    struct Case {
        const char* name;
        std::size_t size;
        bool image;
    };
    // One full block is the least an image may have, so 511 bytes fail and 512 pass. Extensions
    // match in either case and only the last one counts; ".po" is a name without an extension.
    const Case cases[] = {
        {"small.po", BlockSize - 1, false}, {"one.po", BlockSize, true},
        {"GAME.PO", BlockSize, true},       {"hard.HDV", BlockSize, true},
        {"disk.2mg", BlockSize, true},      {"game.dsk", BlockSize, false},
        {"game.do", BlockSize, false},      {"noext", BlockSize, false},
        {".po", BlockSize, false},          {"game.po.txt", BlockSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = lib.write(c.name, std::string(c.size, '\0'));
        EXPECT_EQ(DiskImage::probe(file, "").has_value(), c.image);
    }
    EXPECT_FALSE(DiskImage::probe(lib.path() / "missing.po", ""));
    EXPECT_EQ(DiskImage::extensions(), (std::set<std::string>{"po", "hdv", "2mg"}));
    EXPECT_EQ(DiskImage::rejectedExtensions(), (std::set<std::string>{"dsk", "do", "woz", "nib"}));
}

TEST(DiskImage, ProbeFillsTheImage) {
    TempFolder lib;
    auto file = lib.write("Games/Lode_Runner.po", bootVolume({{1, "PRODOS", SystemFile}}).bytes());
    // Access time first, then modification time. They are set after the file is written, since
    // writing would move the modification time again; the 500 ns show that fractions of a second
    // survive.
    const timespec times[2] = {{1700000000, 0}, {1709812800, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    auto image = DiskImage::probe(file, "Games");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->url, file);
    EXPECT_EQ(image->folder, "Games");
    EXPECT_EQ(image->fileName, "Lode_Runner.po");
    EXPECT_EQ(image->displayName, "Lode Runner");
    EXPECT_EQ(image->relPath(), "Games/Lode_Runner.po");
    EXPECT_EQ(image->id(), "Games/Lode_Runner.po");
    EXPECT_EQ(image->bytes, FloppyBlocks * BlockSize);
    EXPECT_EQ(image->blocks, FloppyBlocks);
    EXPECT_TRUE(image->bootable);
    EXPECT_EQ(image->volumeName, "GAMES");
    EXPECT_EQ(image->modified,
              Date(std::chrono::seconds(1709812800)) + std::chrono::nanoseconds(500));
    // A creation time cannot be set by the test, so it is compared with what FileStamp reads from
    // the same file.
    EXPECT_EQ(image->created, FileStamp::of(file.string()).created);
    EXPECT_EQ(DiskImage::probe(file, "Games"), image);
}

TEST(DiskImage, FileOf512BytesHasOneBlockAndNoVolume) {
    TempFolder lib;
    std::string data(BlockSize, '\0');
    // The boot byte is there, but the directory would start at byte 1024, past the end of this
    // file, so there is nothing to boot or name.
    data[0] = 0x01;
    auto image = DiskImage::probe(lib.write("one.po", data), "");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->blocks, 1u);
    EXPECT_FALSE(image->bootable);
    EXPECT_EQ(image->volumeName, std::nullopt);
}

TEST(DiskImage, TwoImgDataOffset) {
    TempFolder lib;
    // The volume is padded with zeros to 1600 blocks, so the file has 64 + 819200 = 819264 bytes.
    const std::string data = bootVolume({{1, "PRODOS", BinaryFile}}, 0x01).bytes() +
                             std::string((DiskBlocks35 - FloppyBlocks) * BlockSize, '\0');
    const auto size = TwoImgHeaderSize + data.size();
    struct Case {
        std::uint32_t offsetField;
        std::uint64_t blocks;
        bool bootable; // the volume is only found where the header's offset really points
    };
    // An offset below the header's 64 bytes, or at or past the end of the file, is replaced by 64.
    // 128 is within range and taken at its word: (819264 - 128) / 512 rounds down to 1599 blocks,
    // and the byte found there is not the boot byte.
    const Case cases[] = {
        {64, DiskBlocks35, true},
        {0, DiskBlocks35, true},
        {32, DiskBlocks35, true},
        {static_cast<std::uint32_t>(size), DiskBlocks35, true},
        {static_cast<std::uint32_t>(size + 4096), DiskBlocks35, true},
        {128, (size - 128) / BlockSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offsetField);
        auto image = DiskImage::probe(lib.write("disk.2mg", twoImg(c.offsetField, data)), "");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bytes, size);
        EXPECT_EQ(image->blocks, c.blocks);
        EXPECT_EQ(image->bootable, c.bootable);
    }
}

TEST(DiskImage, TheMagicDecidesTheFormatNotTheExtension) {
    TempFolder lib;
    const std::string volume = bootVolume({{1, "PRODOS", SystemFile}}).bytes();
    auto po = DiskImage::probe(lib.write("header.po", twoImg(64, volume)), "");
    ASSERT_TRUE(po);
    // The count alone would not show that the header was recognised, as (64 + 143360) / 512 also
    // rounds down to 280; finding the volume does.
    EXPECT_EQ(po->blocks, FloppyBlocks);
    EXPECT_TRUE(po->bootable);
    EXPECT_EQ(po->volumeName, "GAMES");
    auto plain = DiskImage::probe(lib.write("plain.2mg", volume), "");
    ASSERT_TRUE(plain);
    // Here the count does tell: skipping 64 bytes that are not a header would leave 279 whole
    // blocks.
    EXPECT_EQ(plain->blocks, FloppyBlocks);
    EXPECT_TRUE(plain->bootable);
}

TEST(DiskImage, UnreadableFileIsStillAnImageWithoutItsHead) {
    if (!vusk::testing::permissionsBind()) {
        GTEST_SKIP() << "the superuser reads every file";
    }
    TempFolder lib;
    auto file =
        lib.write("locked.2mg", twoImg(64, bootVolume({{1, "PRODOS", SystemFile}}).bytes()));
    fs::permissions(file, fs::perms::none);
    auto image = DiskImage::probe(file, "");
    ASSERT_TRUE(image);
    // The size is known without reading the file, but the header is not, so the 64 bytes count as
    // data: 143424 / 512 rounds down to 280.
    EXPECT_EQ(image->blocks, (TwoImgHeaderSize + FloppyBlocks * BlockSize) / BlockSize);
    EXPECT_FALSE(image->bootable);
    EXPECT_EQ(image->volumeName, std::nullopt);
}

TEST(DiskImage, BootRules) {
    struct Case {
        const char* what;
        std::vector<Entry> files;
        unsigned char bootByte;
        bool bootable;
        std::optional<std::string> volume;
    };
    // With boot code present, a live entry named exactly PRODOS is enough, whatever its type or
    // case, while a name ending in .SYSTEM also needs the system file type. Without boot code not
    // even the volume name is reported.
    const Case cases[] = {
        {"PRODOS and BASIC.SYSTEM",
         {{1, "PRODOS", SystemFile}, {2, "BASIC.SYSTEM", SystemFile}},
         0x01,
         true,
         "GAMES"},
        {"only BASIC.SYSTEM", {{1, "BASIC.SYSTEM", SystemFile}}, 0x01, true, "GAMES"},
        {"FOO.SYSTEM not a system file", {{1, "FOO.SYSTEM", BinaryFile}}, 0x01, false, "GAMES"},
        {"PRODOS of any type", {{1, "PRODOS", BinaryFile}}, 0x01, true, "GAMES"},
        {"lower-case names", {{1, "prodos", BinaryFile}}, 0x01, true, "GAMES"},
        {"deleted PRODOS", {{0, "PRODOS", SystemFile}}, 0x01, false, "GAMES"},
        {"PRODOS.BAK", {{1, "PRODOS.BAK", SystemFile}}, 0x01, false, "GAMES"},
        {"no boot code", {{1, "PRODOS", SystemFile}}, 0x00, false, std::nullopt},
        {"a subdirectory named PRODOS", {{0xD, "PRODOS", 0x0F}}, 0x01, true, "GAMES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto info = DiskImage::bootProbe(bootVolume(c.files, c.bootByte).bytes(), 0);
        EXPECT_EQ(info.bootable, c.bootable);
        EXPECT_EQ(info.volumeName, c.volume);
    }
}

TEST(DiskImage, VolumeHeaderNameIsUpperCased) {
    Volume v(FloppyBlocks);
    v.directory(2, {{0xF, "games"}}, 0);
    EXPECT_EQ(DiskImage::bootProbe(v.bytes(), 0).volumeName, "GAMES");
}

TEST(DiskImage, OnlyAValidProdosNameIsAVolumeName) {
    // A valid name starts with a letter and goes on with letters, digits and dots, 15 characters
    // at most. Spaces, underscores and bytes past ASCII rule it out.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"A", "A"},
        {"GAMES.DISK.1", "GAMES.DISK.1"},
        {"abcdefghijklmno", "ABCDEFGHIJKLMNO"}, // 15 characters
        {"1GAMES", std::nullopt},
        {".GAMES", std::nullopt},
        {"MY GAMES", std::nullopt},
        {"MY_GAMES", std::nullopt},
        {"GAMES\x80", std::nullopt},
        {"\xE2\x96\xB7\xA0\xA0.\xC0L/", std::nullopt},
    };
    for (const auto& [name, volume] : cases) {
        SCOPED_TRACE(name);
        Volume v(FloppyBlocks);
        v.directory(2, {{0xF, name}, {1, "PRODOS", SystemFile}}, 0);
        auto info = DiskImage::bootProbe(v.bytes(), 0);
        EXPECT_EQ(info.volumeName, volume);
        // A bad volume name costs only the name: the walk goes on and still finds PRODOS in the
        // next entry.
        EXPECT_TRUE(info.bootable);
    }
}

TEST(DiskImage, DosImageBehindATwoImgHeaderHasNoVolumeName) {
    // A DOS 3.3 disk in DOS sector order: its boot sector begins with 0x01 as ProDOS boot code
    // does, and where ProDOS keeps block 2 the bytes are DOS code, here the first of them with
    // storage type 15 and a name length of 10.
    std::string dos(FloppyBlocks * BlockSize, '\0');
    const std::string bootSector = "\x01\xA5\x27\xC9\x09\xD0\x18\xA5\x2B\x4A";
    dos.replace(0, bootSector.size(), bootSector);
    const std::string code = "\xFA\xE2\x96\xB7\xC8\xB1\x2E\x99\x4C\x2F\xD0\x88";
    // Byte 1028 is where the first entry of block 2 would be, after the 4 link bytes. 0xFA there
    // reads as a volume header with a 10-byte name, and those ten bytes include 0xE2, which no
    // valid name may hold.
    dos.replace(2 * BlockSize + 4, code.size(), code);
    TempFolder lib;
    auto image = DiskImage::probe(lib.write("DOS 3.3 Master.2mg", twoImg(64, dos)), "");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->blocks, FloppyBlocks);
    EXPECT_EQ(image->volumeName, std::nullopt);
    // The leading 0x01 passes for boot code, but no entry is named PRODOS or ends in .SYSTEM.
    EXPECT_FALSE(image->bootable);
}

TEST(DiskImage, DirectoryChain) {
    {
        SCOPED_TRACE("the chain is followed");
        Volume v(FloppyBlocks);
        // Block 2 links straight to block 5, so PRODOS is found only by following the link and not
        // by reading neighbouring blocks.
        v.directory(2, {{0xF, "FIRST"}}, 5).directory(5, {{1, "PRODOS", BinaryFile}}, 0);
        EXPECT_TRUE(DiskImage::bootProbe(v.bytes(), 0).bootable);
    }
    {
        SCOPED_TRACE("a later header replaces the name");
        Volume v(FloppyBlocks);
        v.directory(2, {{0xF, "FIRST"}}, 3).directory(3, {{0xF, "SECOND"}}, 0);
        EXPECT_EQ(DiskImage::bootProbe(v.bytes(), 0).volumeName, "SECOND");
    }
    {
        SCOPED_TRACE("a later header without a valid name leaves none");
        Volume v(FloppyBlocks);
        v.directory(2, {{0xF, "FIRST"}}, 3).directory(3, {{0xF, "2ND"}}, 0);
        // The last header decides even when its name is invalid: "FIRST" is not kept as a
        // fallback.
        EXPECT_EQ(DiskImage::bootProbe(v.bytes(), 0).volumeName, std::nullopt);
    }
    {
        SCOPED_TRACE("a loop back to block 2 ends after one pass");
        Volume v(FloppyBlocks);
        // Block 3 links back to block 2, so a walk that only stopped at a zero link would never
        // end.
        v.directory(2, {{0xF, "LOOP"}}, 3).directory(3, {{1, "X.SYSTEM", SystemFile}}, 2);
        auto info = DiskImage::bootProbe(v.bytes(), 0);
        EXPECT_TRUE(info.bootable);
        EXPECT_EQ(info.volumeName, "LOOP");
    }
    {
        SCOPED_TRACE("a block beyond the first 16 KiB ends the walk");
        TempFolder lib;
        Volume v(FloppyBlocks);
        // Block 40 starts at byte 20480, past the 16384 that are looked at; block 31 is the last
        // one within them. What block 2 gave, here the name, is kept.
        v.directory(2, {{0xF, "FAR"}}, 40).directory(40, {{1, "PRODOS", SystemFile}}, 0);
        auto image = DiskImage::probe(lib.write("far.po", v.bytes()), "");
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->bootable);
        EXPECT_EQ(image->volumeName, "FAR");
    }
}

TEST(DiskImage, BootProbeOfAShortHeadFindsNothing) {
    const std::string volume = bootVolume({{1, "PRODOS", SystemFile}}).bytes();
    EXPECT_FALSE(DiskImage::bootProbe(volume.substr(0, 511), 0).bootable);
    // This offset leaves 511 bytes, one short of a block, just as the cut-off head above does.
    EXPECT_FALSE(DiskImage::bootProbe(volume, volume.size() - 511).bootable);
    // Adding a block's length to this offset would wrap around to 511 and seem to lie within the
    // data, so a range check has to hold without that sum.
    EXPECT_FALSE(DiskImage::bootProbe(volume, UINT64_MAX).bootable);
    EXPECT_FALSE(DiskImage::bootProbe("", 0).volumeName);
}

TEST(DiskImage, CleanName) {
    // The extension goes, underscores become spaces, and so do dots unless a digit stands on both
    // sides; then the ends are trimmed. "Disk.1.po" gives "Disk 1", but "1.2.po" keeps "1.2". If
    // nothing is left, as with "_.po", the whole file name is returned.
    const std::pair<const char*, const char*> cases[] = {
        {"Lode_Runner.po", "Lode Runner"},
        {"Ultima.IV.2mg", "Ultima IV"},
        {"Flight Sim 2.5.hdv", "Flight Sim 2.5"},
        {"Disk 1.5 .po", "Disk 1.5"},
        {"v.2.po", "v 2"},
        {"__init__.po", "init"},
        {"_.po", "_.po"},
        {"_ _.po", "_ _.po"},
        {"Disk.1.po", "Disk 1"},
        {"Version 2.0.1.po", "Version 2.0.1"},
        {"1.2.po", "1.2"},
        {".5.po", "5"},
        {"Tab\there.po", "Tab\there"},
        {"no extension", "no extension"},
        {"\xD9\xA1.\xD9\xA2.po", "\xD9\xA1.\xD9\xA2"}, // Arabic-Indic digits are numbers
        {"1\xCC\x81.2.po", "1\xCC\x81.2"},             // a digit with a combining mark
        {"caf\xC3\xA9.Menu.po", "caf\xC3\xA9 Menu"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(DiskImage::cleanName(in), out) << in;
    }
}

TEST(DiskImage, ReadLE32) {
    const std::string bytes("\x01\x02\x03\x04\xFF", 5);
    EXPECT_EQ(readLE32(bytes, 0), 0x04030201u);
    // Offset 1 is the last with four bytes left. The 0xFF must land in the top byte as an unsigned
    // value.
    EXPECT_EQ(readLE32(bytes, 1), 0xFF040302u);
    // Only three bytes remain from here, and a read that does not fit gives 0 as a whole, not a
    // partial number.
    EXPECT_EQ(readLE32(bytes, 2), 0u);
    // Offset plus four would wrap around to 3 here, so this too must be seen as out of range.
    EXPECT_EQ(readLE32(bytes, SIZE_MAX), 0u);
    EXPECT_EQ(readLE32("", 0), 0u);
}

TEST(FileStamp, DatesOfAFileAndOfNothing) {
    TempFolder lib;
    auto file = lib.write("a.po");
    const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto dates = FileStamp::of(file.string());
    EXPECT_EQ(dates.modified, Date(std::chrono::seconds(1600000000)));
    // Where the file system keeps a birth time it is now-ish; else the distant past.
    if (dates.created != distantPast) {
        EXPECT_LT(std::chrono::abs(dates.created - std::chrono::system_clock::now()),
                  std::chrono::minutes(10));
    }
    // A file that is not there gives distantPast for both dates and raises no error.
    auto missing = FileStamp::of((lib.path() / "missing").string());
    EXPECT_EQ(missing.created, distantPast);
    EXPECT_EQ(missing.modified, distantPast);
}

// File systems keep dates from before 1678 and after 2262, which a Date cannot hold: they are
// held at the nearest it can, never wrapped around, and never read as no date at all.
TEST(FileStamp, FileTimesAreHeldWithinWhatADateCanHold) {
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    struct Case {
        std::int64_t seconds, nanoseconds;
        Date date;
    };
    // The bounds are whole seconds, 9223372036 either side of 1970. 9223372036 s and 854775807 ns
    // would just fit a signed 64-bit count of nanoseconds, yet is held at `latest`. Nanoseconds
    // count forward even before 1970, so -1 s and 999999999 ns is -1 ns.
    const Case cases[] = {
        {0, 0, Date(seconds(0))},
        {1600000000, 500, Date(seconds(1600000000) + nanoseconds(500))},
        {-1, 999999999, Date(nanoseconds(-1))},
        {9223372035, 999999999, Date(nanoseconds(9223372035999999999))},
        {9223372036, 0, FileStamp::latest},
        {9223372036, 854775807, FileStamp::latest},
        {13569465600, 0, FileStamp::latest}, // 2400-01-01
        {INT64_MAX, 999999999, FileStamp::latest},
        {-9223372036, 0, FileStamp::earliest},
        {-9223372036, 5, FileStamp::earliest + nanoseconds(5)},
        {-9223372037, 999999999, FileStamp::earliest},
        {INT64_MIN, 0, FileStamp::earliest},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileStamp::fileTime(c.seconds, c.nanoseconds), c.date) << c.seconds;
    }
    EXPECT_EQ(FileStamp::latest, Date(seconds(9223372036)));
    EXPECT_EQ(FileStamp::earliest, Date(seconds(-9223372036)));
    // A date held at the lower bound must stay distinct from distantPast, or a very old file would
    // be shown as having no date.
    EXPECT_NE(FileStamp::earliest, distantPast);
    EXPECT_NE(FileStamp::shortText(FileStamp::latest), "-");
    EXPECT_NE(FileStamp::shortText(FileStamp::earliest), "-");

    TempFolder lib;
    auto file = lib.write("later.po");
    // The same limit is checked through a real file, so that of() is seen to apply it as
    // fileTime() does.
    const timespec year2400[2] = {{13569465600, 0}, {13569465600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), year2400, 0), 0);
    EXPECT_EQ(FileStamp::of(file.string()).modified, FileStamp::latest);
}

TEST(FileStamp, ShortText) {
    EXPECT_EQ(FileStamp::shortText(distantPast), "-");
    struct Case {
        int year, month, day;
        const char* text;
    };
    const Case cases[] = {
        {2024, 3, 7, "3/7/24"}, {1999, 12, 31, "12/31/99"}, {2000, 1, 1, "1/1/00"}};
    for (const auto& c : cases) {
        // tm counts years from 1900 and months from 0. Noon keeps the day the same if the clock
        // shifts by an hour, and -1 lets mktime() work out daylight saving time itself.
        std::tm local{};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = 12;
        local.tm_isdst = -1;
        EXPECT_EQ(FileStamp::shortText(std::chrono::system_clock::from_time_t(std::mktime(&local))),
                  c.text);
    }
}

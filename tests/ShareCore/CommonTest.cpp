// The small helpers at the bottom of the core, each written once and read by every part above.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "common/CardText.h"
#include "common/ContentRange.h"
#include "common/Decimal.h"
#include "common/Digest.h"
#include "common/FileBytes.h"
#include "common/FileStamp.h"
#include "common/Text.h"

using namespace vusk;
using vusk::testing::TempFolder;

namespace {} // namespace

TEST(Decimal, ReadsOnlyDigitsWithAnOptionalSignThatFit) {
    constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
    constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
    constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* text;
        std::optional<std::uint64_t> asUnsigned;
        std::optional<std::int64_t> asSigned;
    };
    // Each text is read as both types, and the rows around the limits show where they part:
    // 9223372036854775808 is one too many for the signed type but fits the unsigned one. The
    // unsigned type refuses a minus sign even on zero. One sign at most may stand before the
    // digits, and nothing may stand around them, not even a space.
    const Case cases[] = {
        {"0", 0, 0},
        {"42", 42, 42},
        {"+7", 7, 7},
        {"007", 7, 7},
        {"-12", std::nullopt, -12},
        {"-0", std::nullopt, 0},
        {"9223372036854775807", 9223372036854775807u, i64max},
        {"9223372036854775808", 9223372036854775808u, std::nullopt},
        {"-9223372036854775808", std::nullopt, i64min},
        {"-9223372036854775809", std::nullopt, std::nullopt},
        {"18446744073709551615", u64max, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"-+5", std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt},
        {"++5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"12abc", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decimal::read<std::uint64_t>(c.text), c.asUnsigned) << c.text;
        EXPECT_EQ(Decimal::read<std::int64_t>(c.text), c.asSigned) << c.text;
    }
}

TEST(Decimal, NarrowTypesRefuseWhatDoesNotFit) {
    EXPECT_EQ(Decimal::read<std::uint8_t>("255"), std::uint8_t{255});
    // Six digits, yet accepted: the value has to fit, not the length of the text.
    EXPECT_EQ(Decimal::read<std::uint8_t>("000255"), std::uint8_t{255});
    EXPECT_EQ(Decimal::read<std::uint8_t>("256"), std::nullopt);
    EXPECT_EQ(Decimal::read<std::int32_t>("2147483647"), std::int32_t{2147483647});
    EXPECT_EQ(Decimal::read<std::int32_t>("2147483648"), std::nullopt);
    // The lowest value is one further from zero than the highest, so reading the digits as a
    // positive number first and then negating would refuse it.
    EXPECT_EQ(Decimal::read<std::int32_t>("-2147483648"), std::numeric_limits<std::int32_t>::min());
}

TEST(Text, SplittingOmittingEmptyPiecesWithAndWithoutALimit) {
    // The largest size_t, more splits than a text can need, so it stands for no limit.
    constexpr auto all = static_cast<std::size_t>(-1);
    struct Case {
        const char* text;
        char separator;
        std::size_t maxSplits;
        std::vector<std::string_view> pieces;
    };
    // An empty piece is dropped without using up a split. In "=k=v" with one split, the empty
    // piece before the first = costs nothing, so the second = still divides k from v. In "k==v=w"
    // the split is spent after k, and the rest stays whole as "=v=w", separators included. "k="
    // gives one piece only, so a caller that wants a key and a value must check the count.
    const Case cases[] = {
        {"a//b/", '/', all, {"a", "b"}},
        {"", '/', all, {}},
        {"///", '/', all, {}},
        {"GET  /x HTTP/1.1", ' ', all, {"GET", "/x", "HTTP/1.1"}},
        {"k==v=w", '=', 1, {"k", "=v=w"}},
        {"=k=v", '=', 1, {"k", "v"}},
        {"a=b=c=d", '=', 2, {"a", "b", "c=d"}},
        {"k=", '=', 1, {"k"}},
        {"Host: a:80", ':', 1, {"Host", " a:80"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::splitOmittingEmpty(c.text, c.separator, c.maxSplits), c.pieces) << c.text;
    }
}

TEST(Text, SplittingKeepsEmptyPiecesUnlessAskedNotTo) {
    using Pieces = std::vector<std::string>;
    // With false, n separators always give n + 1 pieces, so columns keep their places and an empty
    // text is one empty piece. With true, the same empty text gives no piece at all.
    EXPECT_EQ(Text::split("a\t\tb", '\t', false), (Pieces{"a", "", "b"}));
    EXPECT_EQ(Text::split("a\t", '\t', false), (Pieces{"a", ""}));
    EXPECT_EQ(Text::split("", '\t', false), (Pieces{""}));
    EXPECT_EQ(Text::split("/a//b/", '/', true), (Pieces{"a", "b"}));
    EXPECT_EQ(Text::split("", '/', true), Pieces{});
}

TEST(CardText, PercentDecodingTakesOnlyWholeEscapesOfUtf8) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    // Hex digits count in either case, and a plus sign stays a plus sign. UTF-8 is judged on the
    // decoded bytes together: %E6%97%A5 is one character, while its first two bytes alone make the
    // whole text fail.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%41%6a%6A", "Ajj"},
        {"%2F..%2Fx", "/../x"},
        {"%E6%97%A5.po", "日.po"},
        {"a+b", "a+b"},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"abc%4", std::nullopt},
        {"%4g", std::nullopt},
        {"%g4", std::nullopt},
        {"%ff", std::nullopt},    // not UTF-8
        {"%E6%97", std::nullopt}, // a character cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CardText::percentDecode(c.text), c.decoded) << c.text;
    }
}

TEST(CardText, PercentDecodingUndoesUrlEncoding) {
    // The texts hold slashes, spaces, a bare percent sign and characters of several bytes, which
    // must come back as they were.
    for (const char* text : {"a/b c", "Ultima IV (Dk 1).po", "日本語 & more%", "~._-"}) {
        EXPECT_EQ(CardText::percentDecode(CardText::urlEncode(text)), std::string(text)) << text;
    }
}

TEST(ContentRange, StartAndTotalAsUploadsReadThem) {
    struct Case {
        const char* header;
        std::optional<std::uint64_t> start;
        // None means the header has no slash; an empty text means nothing follows the slash.
        std::optional<std::string_view> total;
    };
    // The start is the number between "bytes " and the first dash, so "bytes -5-9/10" has an empty
    // start and fails. The end is not checked against it, as the row ending in -0/1 shows. The
    // total is handed on as text, so "*" and "-1" pass here and are left for the caller to judge.
    const Case cases[] = {
        {"bytes 0-4/10", 0, "10"},
        {"bytes 5-9/*", 5, "*"},
        {"bytes +3-9/10", 3, "10"},
        {"bytes 0-9/", 0, ""},
        {"bytes 0-9/-1", 0, "-1"},
        {"bytes 7-9", 7, std::nullopt},
        {"bytes 7", 7, std::nullopt},
        {"bytes 18446744073709551615-0/1", 18446744073709551615u, "1"},
        {"bytes ", std::nullopt, std::nullopt},
        {"bytes /10", std::nullopt, std::nullopt},
        {"bytes -5-9/10", std::nullopt, std::nullopt},
        {"bytes x-9/10", std::nullopt, std::nullopt},
        {"bytes 18446744073709551616-0/1", std::nullopt, std::nullopt},
        {"Bytes 0-9/10", std::nullopt, std::nullopt},
        {"bytes=0-9/10", std::nullopt, std::nullopt},
        {"bytes0-9/10", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = ContentRange::read(c.header, ContentRange::Cut::exact);
        // ASSERT leaves the test on a mismatch, so the start below is never taken from an empty
        // optional.
        ASSERT_EQ(read.has_value(), c.start.has_value()) << c.header;
        if (read) {
            EXPECT_EQ(read->start, *c.start) << c.header;
            EXPECT_EQ(read->total, c.total) << c.header;
        }
    }
}

TEST(ContentRange, BlockWritesPassOverEmptyPieces) {
    struct Case {
        const char* header;
        std::optional<std::uint64_t> start;
    };
    const Case cases[] = {
        {"bytes 512-1023/143360", 512},
        {"bytes 512-1000/abc", 512}, // neither the end nor the total is read
        {"bytes -5/100", 5},
        {"bytes /5", 5},
        {"bytes //7-/", 7},
        {"bytes +3", 3},
        {"bytes ", std::nullopt},
        {"bytes /-/", std::nullopt},
        {"bytes //-/5", std::nullopt},
        {"bytes */100", std::nullopt},
        {"bytes x-1/2", std::nullopt},
        {"bytes=0-1/2", std::nullopt},
        {"Bytes 0-1/2", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = ContentRange::read(c.header, ContentRange::Cut::skippingEmpty);
        EXPECT_EQ(read ? std::optional(read->start) : std::nullopt, c.start) << c.header;
    }
}

TEST(FileBytes, WritesEveryByteWhereTheFileStandsOrAtAnOffset) {
    TempFolder folder;
    const auto file = folder.write("f.bin", "0123456789");
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The writes build on each other: "012ab56789" after this one, "XY2ab56789" after the next,
    // then "!" at 12 leaves bytes 10 and 11 as the gap.
    EXPECT_TRUE(writeAll(fd, "ab", 3));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0); // an offset leaves the file's position alone
    EXPECT_TRUE(writeAll(fd, "XY"));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 2);
    EXPECT_TRUE(writeAll(fd, "!", 12)); // past the end: the gap reads as zero bytes
    EXPECT_TRUE(writeAll(fd, ""));
    ::close(fd);
    // The length 13 is given because the text holds zero bytes, at the first of which a plain
    // literal would end.
    EXPECT_EQ(vusk::testing::readFile(file), std::string("XY2ab56789\0\0!", 13));
}

TEST(FileBytes, WritingFailsWhenTheFileTakesNoBytes) {
    TempFolder folder;
    const auto file = folder.write("f.bin", "0123");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor is read-only, so the system refuses both ways of writing, with and without an
    // offset.
    EXPECT_FALSE(writeAll(fd, "x"));
    EXPECT_FALSE(writeAll(fd, "x", 1));
    ::close(fd);
    EXPECT_EQ(vusk::testing::readFile(file), "0123");
}

TEST(FileBytes, ReadsFromWhereTheFileStandsToItsEnd) {
    TempFolder folder;
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The pattern repeats every 251 bytes, which divides no power of two, so a block of such a
        // size that is lost or read twice shows up as a shift.
        bytes[i] = static_cast<char>(i % 251);
    }
    const auto file = folder.write("f.bin", bytes);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readAll(fd), bytes);
    // An empty text is a good read with nothing left; none is kept for a read that failed, as in
    // the two cases below.
    EXPECT_EQ(readAll(fd), ""); // at the end already
    ASSERT_EQ(::lseek(fd, 199990, SEEK_SET), 199990);
    EXPECT_EQ(readAll(fd), bytes.substr(199990));
    ::close(fd);

    const int writeOnly = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    EXPECT_EQ(readAll(writeOnly), std::nullopt);
    ::close(writeOnly);
    // A folder can be opened for reading, but reading bytes from it fails, so the error comes from
    // the read and not from the open.
    const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(readAll(dir), std::nullopt);
    ::close(dir);
}

TEST(Digest, HexDigestsOfBytesAndOfFiles) {
    // Fixed digests come first, since the checks below only compare the digest functions with one
    // another.
    EXPECT_EQ(Digest::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Digest::md5Hex("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(Digest::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    TempFolder folder;
    EXPECT_EQ(Digest::md5HexOfFile(folder.write("empty", "")), Digest::md5Hex(""));
    // Files read in pieces of 1 MiB: one of exactly that size, and one that ends mid-piece.
    for (std::size_t size : {std::size_t{1} << 20, (std::size_t{5} << 19) + 3}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // i * 7 alone would repeat every 256 bytes. Adding i / 4096 shifts each block of 4096
            // by one, so the blocks within a piece differ and their order matters to the digest.
            bytes[i] = static_cast<char>(i * 7 + i / 4096);
        }
        const auto file = folder.write("image-" + std::to_string(size), bytes);
        EXPECT_EQ(Digest::md5HexOfFile(file), Digest::md5Hex(bytes)) << size;
    }
    EXPECT_EQ(Digest::md5HexOfFile(folder / "missing"), std::nullopt);
    EXPECT_EQ(Digest::md5HexOfFile(folder.path()), std::nullopt); // a folder has no bytes

    // A text given in pieces, of any sizes, none among them: the digest of the whole.
    const std::string text = "The quick brown fox jumps over the lazy dog, and again";
    // Cuts at 0 and at the full length make the first or the last piece empty.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{20}, text.size()}) {
        Digest::Sha256 pieces;
        pieces.add(text.substr(0, cut));
        pieces.add("");
        pieces.add(text.substr(cut));
        EXPECT_EQ(pieces.hex(), Digest::sha256Hex(text)) << cut;
    }
    // Asked for its digest with nothing added, it answers as for an empty text.
    EXPECT_EQ(Digest::Sha256().hex(), Digest::sha256Hex(""));
}

TEST(FileStamp, FileTimesOfStatAndStatxAlike) {
    using namespace std::chrono;
    // One day and 250 nanoseconds after the epoch. The cast rounds to the ticks Date counts in, so
    // the expected value holds even if those are coarser than a nanosecond.
    const Date expected(duration_cast<Date::duration>(seconds(86400) + nanoseconds(250)));
    EXPECT_EQ(FileStamp::fileTime(timespec{86400, 250}), expected);
    struct ::statx_timestamp stamp {};
    stamp.tv_sec = 86400;
    stamp.tv_nsec = 250;
    EXPECT_EQ(FileStamp::fileTime(stamp), expected);
    // The largest time_t must give the fixed upper bound, not a time wrapped round by an
    // overflowing conversion.
    EXPECT_EQ(FileStamp::fileTime(timespec{std::numeric_limits<time_t>::max(), 0}),
              FileStamp::latest);
}

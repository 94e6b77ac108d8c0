/*
 * Checks how the text of a range header becomes a span of a file in two steps. Parsing looks at
 * the text alone and gives a kind and a range; resolving sets that against a file size and gives a
 * fit with start, end and length. The table runs both steps together, while the second test looks
 * at the parsed form before a size is known.
 */
#include "server/ByteRange.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vusk;

namespace {

static constexpr std::uint64_t ImageSize = 143360;

// The end is inclusive, so a partial row has length = end - start + 1: 512 to 1023 is 512 bytes. A
// whole empty file has 0 in all three fields.
struct RangeRow {
    std::optional<std::string> header;
    std::uint64_t size;
    ByteRange::Fit fit;
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t length;
};

TEST(ByteRange, ResolvesAgainstTheFileSize) {
    using F = ByteRange::Fit;
    // A suffix counts back from the end: 143360 - 512 = 142848. An end past the file is pulled in
    // to size - 1, so 100-99999999 of 1000 bytes gives 100 to 999.
    const std::vector<RangeRow> rows = {
        {std::nullopt, ImageSize, F::whole, 0, ImageSize - 1, ImageSize},
        {"items=0-5", ImageSize, F::whole, 0, ImageSize - 1, ImageSize},
        {"Bytes=0-5", ImageSize, F::whole, 0, ImageSize - 1, ImageSize},
        {"bytes=", ImageSize, F::whole, 0, ImageSize - 1, ImageSize},
        {"bytes=,,", ImageSize, F::whole, 0, ImageSize - 1, ImageSize},
        {"bytes=512-1023", ImageSize, F::partial, 512, 1023, 512},
        {"bytes=-512", ImageSize, F::partial, 142848, 143359, 512},
        {"bytes=0-0,5-9", ImageSize, F::partial, 0, 0, 1},
        {"bytes=,0-0", ImageSize, F::partial, 0, 0, 1},
        {"bytes=0-", ImageSize, F::partial, 0, ImageSize - 1, ImageSize},
        {"bytes=100", ImageSize, F::partial, 100, ImageSize - 1, ImageSize - 100},
        {"bytes=100-99999999", 1000, F::partial, 100, 999, 900},
        {"bytes=+5-+9", 1000, F::partial, 5, 9, 5},
        {"bytes=x-9", 1000, F::partial, 0, 9, 10},
        {"bytes=5-x", 1000, F::partial, 5, 999, 995},
        {"bytes=-5000", 1000, F::partial, 0, 999, 1000},
        {"bytes=-x", 1000, F::unsatisfiable, 0, 0, 0},
        {"bytes=-0", 1000, F::unsatisfiable, 0, 0, 0},
        {"bytes=500-100", 1000, F::unsatisfiable, 0, 0, 0},
        {"bytes=143360-", ImageSize, F::unsatisfiable, 0, 0, 0},
        {"bytes=18446744073709551615-", ImageSize, F::unsatisfiable, 0, 0, 0},
        {"bytes=0-0", 0, F::unsatisfiable, 0, 0, 0},
        {"bytes=-1", 0, F::unsatisfiable, 0, 0, 0},
        {std::nullopt, 0, F::whole, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header.value_or("(none)") + " of " + std::to_string(row.size));
        const auto resolved = ByteRange::resolve(ByteRange::parse(row.header), row.size);
        EXPECT_EQ(resolved.fit, row.fit);
        // The zeros in an unsatisfiable row are fillers and are not compared.
        if (row.fit == F::unsatisfiable)
            continue;
        EXPECT_EQ(resolved.start, row.start);
        EXPECT_EQ(resolved.end, row.end);
        EXPECT_EQ(resolved.length, row.length);
    }
}

TEST(ByteRange, ParsingSaysWhetherThereIsARange) {
    EXPECT_EQ(ByteRange::parse(std::nullopt).kind, ByteRange::Parse::none);
    EXPECT_EQ(ByteRange::parse("items=1-2").kind, ByteRange::Parse::none);
    // Nothing but commas is invalid rather than none, though the table expects the whole file for
    // such a header too.
    EXPECT_EQ(ByteRange::parse("bytes=,").kind, ByteRange::Parse::invalid);
    const auto parsed = ByteRange::parse("bytes=7-9");
    EXPECT_EQ(parsed.kind, ByteRange::Parse::parsed);
    EXPECT_EQ(parsed.range, (ByteRange{false, 7, 9, 0}));
    EXPECT_EQ(ByteRange::parse("bytes=-12").range, (ByteRange{true, 0, std::nullopt, 12}));
}

} // namespace

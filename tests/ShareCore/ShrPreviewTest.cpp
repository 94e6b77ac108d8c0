#include "ShrPreview.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vusk;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<int, 3>;

constexpr std::size_t PictureBytes = 32712;
constexpr std::size_t DumpBytes = 32768;
constexpr std::size_t ControlOffset = 32000;

// Palettes lie at 32200 in a picture and at 32256 in a 32768-byte screen dump.
void setColour(Bytes& data, std::size_t palettes, int palette, int index, unsigned word) {
    const std::size_t at = palettes + 32 * std::size_t(palette) + 2 * std::size_t(index);
    data[at] = std::uint8_t(word & 0xFF);
    data[at + 1] = std::uint8_t(word >> 8);
}

Rgb pixel(const ShrPreview::Image& image, int x, int y) {
    const std::size_t at = (std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 4;
    EXPECT_EQ(image.rgba[at + 3], 255) << "at " << x << "," << y;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) {
        b = std::uint8_t(random());
    }
    return data;
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("vusk-shr-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

} // namespace

TEST(ShrPreview, SizesDecideWhetherThereIsAPicture) {
    EXPECT_FALSE(ShrPreview::image(Bytes(PictureBytes - 1)).has_value());
    EXPECT_FALSE(ShrPreview::image(Bytes{}).has_value());
    for (const std::size_t size : {PictureBytes, DumpBytes, std::size_t(40000)}) {
        const auto image = ShrPreview::image(Bytes(size));
        ASSERT_TRUE(image.has_value()) << size;
        EXPECT_EQ(image->width, 320);
        EXPECT_EQ(image->height, 200);
        ASSERT_EQ(image->rgba.size(), 256000u);
    }
}

TEST(ShrPreview, AllZeroBytesGiveOpaqueBlack) {
    const auto image = ShrPreview::image(Bytes(PictureBytes));
    ASSERT_TRUE(image.has_value());
    for (std::size_t i = 0; i < image->rgba.size(); ++i) {
        ASSERT_EQ(image->rgba[i], i % 4 == 3 ? 255 : 0) << i;
    }
}

TEST(ShrPreview, ColourWordsExpandFourBitsToEight) {
    struct Case {
        unsigned word;
        Rgb rgb;
    };
    const Case cases[] = {
        {0x0FFF, {255, 255, 255}}, {0x0F00, {255, 0, 0}}, {0x00F0, {0, 255, 0}},
        {0x000F, {0, 0, 255}},     {0xF000, {0, 0, 0}},   {0x0123, {17, 34, 51}},
        {0xFA5C, {170, 85, 204}},  {0x0800, {136, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes data(PictureBytes);
        setColour(data, 32200, 0, 0, c.word);
        const auto image = ShrPreview::image(data);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(pixel(*image, 0, 0), c.rgb) << std::hex << c.word;
        EXPECT_EQ(pixel(*image, 319, 199), c.rgb) << std::hex << c.word;
    }
}

TEST(ShrPreview, ControlBytePicksThePaletteOfItsRowOnly) {
    Bytes data(PictureBytes);
    for (int p = 0; p < 16; ++p) {
        setColour(data, 32200, p, 1, unsigned(p) << 8); // red = palette number
        setColour(data, 32200, p, 14, unsigned(p));     // blue = palette number
    }
    // Row 7: palette 2; row 8: 0x8F (the 640-pixel bit set) still palette 15, 320 pixels.
    data[ControlOffset + 7] = 0x02;
    data[ControlOffset + 8] = 0x8F;
    data[ControlOffset + 9] = 0xF3; // upper bits ignored
    for (const int row : {6, 7, 8, 9}) {
        for (int j = 0; j < 160; ++j) {
            data[std::size_t(160 * row + j)] = 0x1E;
        }
    }
    const auto image = ShrPreview::image(data);
    ASSERT_TRUE(image.has_value());
    struct Case {
        int row;
        int palette;
    };
    for (const auto& c : {Case{6, 0}, Case{7, 2}, Case{8, 15}, Case{9, 3}}) {
        for (const int x : {0, 2, 318}) {
            EXPECT_EQ(pixel(*image, x, c.row), (Rgb{c.palette * 17, 0, 0})) << c.row << "," << x;
            EXPECT_EQ(pixel(*image, x + 1, c.row), (Rgb{0, 0, c.palette * 17}))
                << c.row << "," << x + 1;
        }
    }
    // Rows around them keep palette 0's colour 0.
    EXPECT_EQ(pixel(*image, 5, 5), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(*image, 5, 10), (Rgb{0, 0, 0}));
}

TEST(ShrPreview, EveryPixelComesFromItsByteAndRowPalette) {
    // Random bytes checked against a straightforward reading of the layout.
    const Bytes data = randomBytes(PictureBytes, 7);
    const auto image = ShrPreview::image(data);
    ASSERT_TRUE(image.has_value());
    for (int y = 0; y < 200; ++y) {
        const int palette = data[ControlOffset + std::size_t(y)] & 0xF;
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t b = data[std::size_t(160 * y + x / 2)];
            const int index = x % 2 == 0 ? b >> 4 : b & 0xF;
            const std::size_t at = 32200 + std::size_t(32 * palette + 2 * index);
            const unsigned word = unsigned(data[at]) | unsigned(data[at + 1]) << 8;
            const Rgb want{int((word >> 8) & 0xF) * 17, int((word >> 4) & 0xF) * 17,
                           int(word & 0xF) * 17};
            ASSERT_EQ(pixel(*image, x, y), want) << x << "," << y;
        }
    }
}

TEST(ShrPreview, ScreenDumpsReadTheirPalettesAfterTheReservedBytes) {
    // The same picture in both layouts decodes the same; reading a dump's palettes at 32200
    // would take its control bytes and reserved bytes for colours.
    Bytes picture = randomBytes(PictureBytes, 11);
    Bytes dump(DumpBytes, 0xEE);
    std::copy_n(picture.begin(), 32200, dump.begin());
    std::copy_n(picture.begin() + 32200, 512, dump.begin() + 32256);
    const auto fromPicture = ShrPreview::image(picture);
    const auto fromDump = ShrPreview::image(dump);
    ASSERT_TRUE(fromPicture.has_value());
    ASSERT_TRUE(fromDump.has_value());
    EXPECT_EQ(*fromPicture, *fromDump);

    // A known colour in a dump: palette 3, colour 5 is pure green.
    Bytes known(DumpBytes);
    known[ControlOffset + 42] = 3;
    known[160 * 42 + 10] = 0x50;
    setColour(known, 32256, 3, 5, 0x00F0);
    const auto image = ShrPreview::image(known);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(pixel(*image, 20, 42), (Rgb{0, 255, 0}));
    EXPECT_EQ(pixel(*image, 21, 42), (Rgb{0, 0, 0}));

    // Any other size keeps the palettes at 32200 and ignores what follows them.
    Bytes longer = picture;
    longer.resize(32800, 0x77);
    EXPECT_EQ(ShrPreview::image(longer), fromPicture);
}

TEST(ShrPreview, ReadsFiles) {
    TempDir dir;
    const Bytes data = randomBytes(PictureBytes, 3);
    writeFile(dir.path / "pic.shr", data);
    writeFile(dir.path / "short.shr", Bytes(PictureBytes - 1));
    EXPECT_EQ(ShrPreview::image(dir.path / "pic.shr"), ShrPreview::image(data));
    EXPECT_FALSE(ShrPreview::image(dir.path / "short.shr").has_value());
    EXPECT_FALSE(ShrPreview::image(dir.path / "missing.shr").has_value());
    EXPECT_FALSE(ShrPreview::image(dir.path).has_value());
}

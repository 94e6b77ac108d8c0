/*
 * Tests two sides of one picture format: the decoder that turns its bytes into 320 x 200 RGBA, and
 * the Python script that writes such pictures. The first tests build byte buffers in memory, set
 * chosen control bytes and colour words, and compare single pixels with values worked out by hand
 * or by a second, plain decoder. The later tests start the script as a child process through a
 * fixture. Its source pictures are made once for the suite, each test converts into a folder of
 * its own, and the result goes back through the decoder, so those tests depend on the decoding
 * checked first.
 */
#include "media/ShrPreview.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "TempFolder.h"

extern char** environ;

using namespace vusk;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<int, 3>;

// 200 rows of 160 bytes make 32000, one control byte per row brings that to 32200, and 16 palettes
// of 32 bytes end at 32712.
constexpr std::size_t PictureBytes = 32712;
// A dump has 56 more bytes between the control bytes and the palettes: 32256 + 512 = 32768.
constexpr std::size_t DumpBytes = 32768;
// The control byte of row y is at 32000 + y, and its low four bits choose the palette of that row.
constexpr std::size_t ControlOffset = 32000;

// Palettes lie at 32200 in a picture and at 32256 in a 32768-byte screen dump.
void setColour(Bytes& data, std::size_t palettes, int palette, int index, unsigned word) {
    // A palette is 16 colours of two bytes, low byte first. Palette 3, colour 5 of a dump is at
    // 32256 + 96 + 10 = 32362. Neither index is checked, so callers keep both within 0 to 15.
    const std::size_t at = palettes + 32 * std::size_t(palette) + 2 * std::size_t(index);
    data[at] = std::uint8_t(word & 0xFF);
    data[at + 1] = std::uint8_t(word >> 8);
}

// Also checks that the pixel is opaque, so each colour comparison covers alpha too. Nothing checks
// x, y or an empty image here; callers make sure that there is a decoded image first.
Rgb pixel(const ShrPreview::Image& image, int x, int y) {
    const std::size_t at = (std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 4;
    EXPECT_EQ(image.rgba[at + 3], 255) << "at " << x << "," << y;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) {
        b = std::uint8_t(random());
    }
    return data;
}

// Owns its folder from construction to destruction. It must not be copied, since each copy would
// remove the same folder when it goes.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("vusk-shr-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // The overload with an error code does not throw; an exception leaving a destructor would
        // end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void writeFile(const std::filesystem::path& path, const Bytes& data) {
    // Binary mode keeps the bytes as they are, and the stream closes on return, so the file is
    // complete when a test reads it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

} // namespace

TEST(ShrPreview, SizesDecideWhetherThereIsAPicture) {
    // One byte short cuts off the last colour of palette 15, and that is enough to refuse the
    // data.
    EXPECT_FALSE(ShrPreview::image(Bytes(PictureBytes - 1)).has_value());
    EXPECT_FALSE(ShrPreview::image(Bytes{}).has_value());
    // The exact picture size, the dump size, and a size that is neither but long enough.
    for (const std::size_t size : {PictureBytes, DumpBytes, std::size_t(40000)}) {
        const auto image = ShrPreview::image(Bytes(size));
        ASSERT_TRUE(image.has_value()) << size;
        EXPECT_EQ(image->width, 320);
        EXPECT_EQ(image->height, 200);
        // 320 * 200 pixels of four bytes. A wrong size stops the test here.
        ASSERT_EQ(image->rgba.size(), 256000u);
    }
}

TEST(ShrPreview, AllZeroBytesGiveOpaqueBlack) {
    const auto image = ShrPreview::image(Bytes(PictureBytes));
    ASSERT_TRUE(image.has_value());
    for (std::size_t i = 0; i < image->rgba.size(); ++i) {
        // Every fourth byte is alpha, which must be 255 although no input byte is set.
        ASSERT_EQ(image->rgba[i], i % 4 == 3 ? 255 : 0) << i;
    }
}

TEST(ShrPreview, ColourWordsExpandFourBitsToEight) {
    struct Case {
        unsigned word;
        Rgb rgb;
    };
    // Each four-bit part is multiplied by 17, so 0 stays 0 and 15 becomes 255. 0x0123 gives 1, 2,
    // 3 and so 17, 34, 51. The top four bits do not count: 0xFA5C gives 10, 5, 12 and so 170, 85,
    // 204.
    const Case cases[] = {
        {0x0FFF, {255, 255, 255}}, {0x0F00, {255, 0, 0}}, {0x00F0, {0, 255, 0}},
        {0x000F, {0, 0, 255}},     {0xF000, {0, 0, 0}},   {0x0123, {17, 34, 51}},
        {0xFA5C, {170, 85, 204}},  {0x0800, {136, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes data(PictureBytes);
        // All other bytes are zero, so every row uses palette 0 and every pixel colour 0. This one
        // word therefore fills the picture, and two opposite corners are enough to see it.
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
    // Row 6 is filled like the others but its control byte stays 0, so it shows that row 7's
    // palette does not reach upwards.
    for (const int row : {6, 7, 8, 9}) {
        for (int j = 0; j < 160; ++j) {
            // The high half of a byte is the left pixel: 0x1E puts colour 1 on even columns and
            // colour 14 on odd ones.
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
            // Palette p holds red p in colour 1 and blue p in colour 14, so the brightness names
            // the palette used: 3 gives 51, 15 gives 255.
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
            // Two pixels share a byte. For x = 5, y = 1 it is byte 160 + 2 = 162, and the odd
            // column takes its low half.
            const std::uint8_t b = data[std::size_t(160 * y + x / 2)];
            const int index = x % 2 == 0 ? b >> 4 : b & 0xF;
            const std::size_t at = 32200 + std::size_t(32 * palette + 2 * index);
            const unsigned word = unsigned(data[at]) | unsigned(data[at + 1]) << 8;
            const Rgb want{int((word >> 8) & 0xF) * 17, int((word >> 4) & 0xF) * 17,
                           int(word & 0xF) * 17};
            // Stops at the first wrong pixel; one mistake in the layout could otherwise report up
            // to 64000 failures.
            ASSERT_EQ(pixel(*image, x, y), want) << x << "," << y;
        }
    }
}

TEST(ShrPreview, ScreenDumpsReadTheirPalettesAfterTheReservedBytes) {
    // The same picture in both layouts decodes the same; reading a dump's palettes at 32200
    // would take its control bytes and reserved bytes for colours.
    Bytes picture = randomBytes(PictureBytes, 11);
    // The filler stays only in the 56 bytes from 32200 to 32255; the two copies below replace
    // everything else.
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
    // Byte 10 of row 42 covers columns 20 and 21. 0x50 gives colour 5 on the left and colour 0,
    // left black, on the right.
    known[160 * 42 + 10] = 0x50;
    setColour(known, 32256, 3, 5, 0x00F0);
    const auto image = ShrPreview::image(known);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(pixel(*image, 20, 42), (Rgb{0, 255, 0}));
    EXPECT_EQ(pixel(*image, 21, 42), (Rgb{0, 0, 0}));

    // Any other size keeps the palettes at 32200 and ignores what follows them.
    Bytes longer = picture;
    // 32800 is larger than a dump, so this also shows that the dump layout depends on the exact
    // size and not on a minimum.
    longer.resize(32800, 0x77);
    EXPECT_EQ(ShrPreview::image(longer), fromPicture);
}

TEST(ShrPreview, ReadsFiles) {
    TempDir dir;
    const Bytes data = randomBytes(PictureBytes, 3);
    writeFile(dir.path / "pic.shr", data);
    writeFile(dir.path / "short.shr", Bytes(PictureBytes - 1));
    // Reading from a path must give the same result as decoding the bytes already in memory.
    EXPECT_EQ(ShrPreview::image(dir.path / "pic.shr"), ShrPreview::image(data));
    EXPECT_FALSE(ShrPreview::image(dir.path / "short.shr").has_value());
    EXPECT_FALSE(ShrPreview::image(dir.path / "missing.shr").has_value());
    // A path that is a folder gives no picture, just as a missing file does.
    EXPECT_FALSE(ShrPreview::image(dir.path).has_value());
}

// The picture converter, run as the conversion queue runs it: /usr/bin/python3 with the script
// from the source tree, on real pictures made or shipped by Debian packages.
namespace {

// A full path, because posix_spawn does not search PATH.
const std::filesystem::path Python = "/usr/bin/python3";
const std::filesystem::path Script = std::filesystem::path(VUSK_TEST_TOOLS_DIR) / "img2shr.py";
const std::filesystem::path SamplePhoto =
    "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

// Exit status of the program (-1 when it did not exit normally); its standard error goes to
// errFile.
int run(const std::vector<std::string>& args, const std::filesystem::path& errFile) {
    posix_spawn_file_actions_t actions;
    // The child gets an empty standard input and its output is dropped, so it cannot wait for a
    // terminal or mix text into the test log. O_TRUNC makes the error file hold the messages of
    // the latest run alone.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    for (const auto& a : args) {
        // These pointers lead into the strings of args, which outlive the call. The cast is needed
        // because the argument list is declared with non-const characters.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    // The list has no count; the null pointer marks its end.
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait, so it is tried again; without a collected status the result
    // below would mean nothing.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes readBytes(const std::filesystem::path& path) {
    // Each char is converted modulo 256, so a byte such as 0x89 keeps its value even where char is
    // signed.
    const std::string text = vusk::testing::readFile(path);
    return {text.begin(), text.end()};
}

std::set<std::string> names(const std::filesystem::path& folder) {
    // A set makes the comparison independent of the order in which the folder lists its entries.
    // Subfolders count as names but are not entered.
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

std::array<double, 3> meanColour(const ShrPreview::Image& image) {
    std::array<double, 3> sum{};
    // Steps over whole pixels and adds three of their four bytes, leaving alpha out of the mean.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            sum[c] += image.rgba[i + c];
        }
    }
    const double n = double(image.width) * image.height;
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// Makes the test pictures with Pillow; prints the photo's mean colour.
constexpr const char* MakePictures = R"(
import sys
from PIL import Image
folder, photo = sys.argv[1], sys.argv[2]
im = Image.open(photo).convert("RGB")
w, h = im.size
crop = im.crop((0, (h - w * 3 // 4) // 2, w, (h - w * 3 // 4) // 2 + w * 3 // 4))
crop.save(folder + "/photo.jpg", quality=95)
back = Image.open(folder + "/photo.jpg").convert("RGB")
n = back.width * back.height
print(*[sum(c * k for c, k in enumerate(back.getchannel(b).histogram())) / n for b in "RGB"],
      file=open(folder + "/photo.mean", "w"))
# Left half opaque red, right half fully transparent white.
alpha = Image.new("RGBA", (400, 300), (255, 255, 255, 0))
alpha.paste((200, 30, 30, 255), (0, 0, 200, 300))
alpha.save(folder + "/alpha.png")
# Stored landscape, top half white; shown turned a quarter clockwise, portrait.
turned = Image.new("RGB", (400, 300), (0, 0, 0))
turned.paste((255, 255, 255), (0, 0, 400, 150))
exif = Image.Exif()
exif[0x0112] = 6
turned.save(folder + "/turned.jpg", quality=95, exif=exif.tobytes())
open(folder + "/not-a-picture.jpg", "w").write("plain text, no picture\n")
)";

// The source pictures belong to the suite and are only read by the tests; the output folder and
// the error file belong to a single test.
class ImageConverter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pictures = new TempDir;
        // The program text goes to Python with -c, so the folder and the photo arrive as argv[1]
        // and argv[2].
        const int status = run(
            {Python.string(), "-c", MakePictures, pictures->path.string(), SamplePhoto.string()},
            pictures->path / "make.err");
        ASSERT_EQ(status, 0) << vusk::testing::readFile(pictures->path / "make.err");
        std::istringstream mean(vusk::testing::readFile(pictures->path / "photo.mean"));
        // The three numbers were printed in the order red, green, blue, matching the channel order
        // of meanColour().
        mean >> photoMean[0] >> photoMean[1] >> photoMean[2];
    }
    static void TearDownTestSuite() {
        // Deleting the object also removes the folder with the source pictures.
        delete pictures;
        pictures = nullptr;
    }

    // Runs the script on a picture of the suite; target in this test's own folder.
    int convert(const std::string& picture, const std::string& target,
                std::vector<std::string> options = {"--sat", "1.0", "--con", "1.0"}) {
        std::vector<std::string> args{Python.string(), Script.string(),
                                      (pictures->path / picture).string(),
                                      (out.path / target).string()};
        // Options given by a test replace the default ones, so a test that adds a flag repeats
        // --sat and --con.
        args.insert(args.end(), options.begin(), options.end());
        return run(args, err());
    }
    std::filesystem::path err() const {
        // The error file lies beside the output folder, not in it, so that names(out.path) lists
        // just what the script left there.
        return out.path.parent_path() / (out.path.filename().string() + ".err");
    }
    ShrPreview::Image decoded(const std::string& target) {
        auto image = ShrPreview::image(out.path / target);
        EXPECT_TRUE(image.has_value()) << target;
        // On a failed decode the test is already marked as failed, and an empty image is returned
        // so that the types still fit.
        return image.value_or(ShrPreview::Image{});
    }
    void TearDown() override {
        // Removing the output folder does not cover the error file beside it. TearDown runs before
        // the members are destroyed, so err() can still use out.path.
        std::error_code ignored;
        std::filesystem::remove(err(), ignored);
    }

    static inline TempDir* pictures = nullptr;
    static inline std::array<double, 3> photoMean{};
    // A new fixture object is built for each test, so each one starts with an empty folder.
    TempDir out;
};

} // namespace

TEST_F(ImageConverter, PhotoBecomesAScreenWithItsPreview) {
    ASSERT_EQ(convert("photo.jpg", "photo.shr.part"), 0) << vusk::testing::readFile(err());
    // Exactly the screen and its preview, nothing left over from writing them.
    EXPECT_EQ(names(out.path),
              (std::set<std::string>{"photo.shr.part", "photo.shr.part_preview.png"}));
    EXPECT_EQ(std::filesystem::file_size(out.path / "photo.shr.part"), PictureBytes);

    const Bytes png = readBytes(out.path / "photo.shr.part_preview.png");
    // The eight signature bytes, then the length and type of the first chunk, then width at 16 and
    // height at 20, end at byte 24.
    ASSERT_GE(png.size(), 24u);
    EXPECT_TRUE(std::equal(png.begin(), png.begin() + 8,
                           Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}.begin()));
    const auto be32 = [&](std::size_t at) {
        return unsigned(png[at]) << 24 | unsigned(png[at + 1]) << 16 | unsigned(png[at + 2]) << 8 |
               unsigned(png[at + 3]);
    };
    // Cross-multiplying avoids a rounded quotient: 640 x 480 gives 1920 on both sides.
    EXPECT_EQ(be32(16) * 3, be32(20) * 4) << "the preview shows the screen at 4:3";

    const auto image = decoded("photo.shr.part");
    const auto mean = meanColour(image);
    for (std::size_t c = 0; c < 3; ++c) {
        // Channels can only be multiples of 17, so single pixels cannot match the photo; the mean
        // over the screen has to come close.
        EXPECT_NEAR(mean[c], photoMean[c], 6.0) << "channel " << c;
    }
}

TEST_F(ImageConverter, DitheringChangesThePixelsButNotTheColours) {
    ASSERT_EQ(convert("photo.jpg", "plain.shr"), 0) << vusk::testing::readFile(err());
    ASSERT_EQ(convert("photo.jpg", "dithered.shr", {"--sat", "1.0", "--con", "1.0", "--dither"}), 0)
        << vusk::testing::readFile(err());
    const Bytes plain = readBytes(out.path / "plain.shr");
    const Bytes dithered = readBytes(out.path / "dithered.shr");
    ASSERT_EQ(dithered.size(), PictureBytes);
    std::size_t differing = 0;
    // Compares pixel bytes alone, without control bytes and palettes. A byte counts once even when
    // both of its pixels differ.
    for (std::size_t i = 0; i < 32000; ++i) {
        differing += plain[i] != dithered[i];
    }
    EXPECT_GT(differing, 3000u);
    const auto mean = meanColour(decoded("dithered.shr"));
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(mean[c], photoMean[c], 6.0) << "channel " << c;
    }
}

TEST_F(ImageConverter, TransparentPixelsBecomeBlack) {
    ASSERT_EQ(convert("alpha.png", "alpha.shr"), 0) << vusk::testing::readFile(err());
    const auto image = decoded("alpha.shr");
    // 4:3 fills the screen: columns 0-159 are the red half, 160-319 the transparent one.
    for (const int y : {0, 100, 199}) {
        for (const int x : {0, 80, 150}) {
            const Rgb red = pixel(image, x, y);
            // 17 is one step of a four-bit channel: 200 lies between 187 and 204, and 30 between
            // 17 and 34.
            EXPECT_NEAR(red[0], 200, 17) << x << "," << y;
            EXPECT_NEAR(red[1], 30, 17) << x << "," << y;
            EXPECT_NEAR(red[2], 30, 17) << x << "," << y;
        }
        for (const int x : {170, 240, 319}) {
            // The transparent half is stored as white, so black here shows that alpha was used and
            // not the stored colour.
            EXPECT_EQ(pixel(image, x, y), (Rgb{0, 0, 0})) << x << "," << y;
        }
    }
}

TEST_F(ImageConverter, TurnsPhotosUprightAndKeepsTheirShapeOnTallPixels) {
    ASSERT_EQ(convert("turned.jpg", "turned.shr"), 0) << vusk::testing::readFile(err());
    const auto image = decoded("turned.shr");
    // Shown 300 x 400: on the 4:3 screen it is 200 rows by 200 * 0.75 * 6/5 = 180 columns,
    // columns 70-249, black on the left half and white on the right.
    const auto grey = [&](int x, int y) {
        const Rgb c = pixel(image, x, y);
        return (c[0] + c[1] + c[2]) / 3;
    };
    // The picture's halves meet at column 160. Columns 100 and 220 lie well inside them, and the
    // limits of 40 and 215 leave room for JPEG losses.
    for (const int y : {10, 50, 150, 190}) {
        EXPECT_LT(grey(100, y), 40) << y;
        EXPECT_GT(grey(220, y), 215) << y;
        for (const int x : {0, 60, 260, 319}) {
            EXPECT_EQ(pixel(image, x, y), (Rgb{0, 0, 0})) << "letterbox at " << x << "," << y;
        }
    }
}

TEST_F(ImageConverter, SaturationZeroGivesGreys) {
    ASSERT_EQ(convert("photo.jpg", "grey.shr", {"--sat", "0", "--con", "1.0"}), 0)
        << vusk::testing::readFile(err());
    ASSERT_EQ(convert("photo.jpg", "colour.shr"), 0) << vusk::testing::readFile(err());
    const auto spread = [](const Rgb& c) {
        return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
    };
    const auto grey = decoded("grey.shr");
    const auto colour = decoded("colour.shr");
    int colourful = 0;
    for (int y = 0; y < 200; y += 3) {
        for (int x = 0; x < 320; x += 3) {
            // A spread of 17 lets one channel round to the neighbouring four-bit step; a larger
            // one would be visible colour.
            ASSERT_LE(spread(pixel(grey, x, y)), 17) << x << "," << y;
            colourful += spread(pixel(colour, x, y)) > 60;
        }
    }
    // Without this a photo that is grey to begin with would pass the check above.
    EXPECT_GT(colourful, 100) << "the photo itself has colour";
}

TEST_F(ImageConverter, BadInputFailsWithAMessageAndLeavesNothing) {
    struct Case {
        std::string what;
        std::string source;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"not a picture", "not-a-picture.jpg", {"--sat", "1.0", "--con", "1.0"}},
        {"missing source", "missing.png", {"--sat", "1.0", "--con", "1.0"}},
        {"unreadable saturation", "photo.jpg", {"--sat", "much", "--con", "1.0"}},
        {"negative contrast", "photo.jpg", {"--sat", "1.0", "--con", "-1"}},
    };
    // The cases share one target name and one folder, so anything left behind by a case is seen
    // right after it.
    for (const auto& c : cases) {
        EXPECT_NE(convert(c.source, "out.shr", c.options), 0) << c.what;
        EXPECT_FALSE(vusk::testing::readFile(err()).empty()) << c.what;
        EXPECT_TRUE(names(out.path).empty()) << c.what;
    }
    // A target in a folder that does not exist.
    EXPECT_NE(convert("photo.jpg", "no-such-folder/out.shr"), 0);
    EXPECT_FALSE(vusk::testing::readFile(err()).empty());
    // The missing folder must not have been created either, since it would appear among the names.
    EXPECT_TRUE(names(out.path).empty());
}

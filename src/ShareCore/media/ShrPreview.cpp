#include "media/ShrPreview.h"

#include <cstdio>
#include <memory>

namespace vusk::ShrPreview {

namespace {

constexpr std::size_t rowBytes = 160;
constexpr std::size_t controlOffset = 32000;

// A 32768-byte screen dump keeps 56 reserved bytes after the control bytes, so its palettes
// start later: read at 32200, the reserved bytes would pass for the first 28 colours.
std::size_t paletteOffset(std::size_t size) {
    return size == dumpBytes ? 32256 : 32200;
}

} // namespace

std::optional<Image> image(std::span<const std::uint8_t> from) {
    if (from.size() < bytes) {
        return std::nullopt;
    }
    const std::size_t palettes = paletteOffset(from.size());
    Image out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)};

    // The 256 colours expanded once, so that the pixel pass is only look-ups.
    std::uint8_t colours[16][16][3];
    for (int p = 0; p < 16; ++p) {
        for (int i = 0; i < 16; ++i) {
            const std::size_t at = palettes + 32 * std::size_t(p) + 2 * std::size_t(i);
            const unsigned word = unsigned(from[at]) | unsigned(from[at + 1]) << 8;
            colours[p][i][0] = std::uint8_t(((word >> 8) & 0xF) * 17);
            colours[p][i][1] = std::uint8_t(((word >> 4) & 0xF) * 17);
            colours[p][i][2] = std::uint8_t((word & 0xF) * 17);
        }
    }

    std::uint8_t* dst = out.rgba.data();
    for (std::size_t r = 0; r < std::size_t(height); ++r) {
        // Only the palette number counts: every row is 320 pixels, two a byte.
        const auto& palette = colours[from[controlOffset + r] & 0xF];
        for (std::size_t j = 0; j < rowBytes; ++j) {
            const std::uint8_t b = from[rowBytes * r + j];
            for (const unsigned index : {unsigned(b >> 4), unsigned(b & 0xF)}) {
                *dst++ = palette[index][0];
                *dst++ = palette[index][1];
                *dst++ = palette[index][2];
                *dst++ = 255;
            }
        }
    }
    return out;
}

std::optional<Image> image(const std::filesystem::path& contentsOf) {
    // A folder opens for reading too; only the read tells, so every read is checked.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(contentsOf.c_str(), "rbe"),
                                                         &std::fclose);
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        data.insert(data.end(), chunk, chunk + got);
    }
    if (std::ferror(file.get())) {
        return std::nullopt;
    }
    return image(std::span<const std::uint8_t>(data));
}

} // namespace vusk::ShrPreview

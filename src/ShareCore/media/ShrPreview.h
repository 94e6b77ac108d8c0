#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vusk::ShrPreview {

// A Super Hi-Res screen as the card paints it, for the picture preview.
inline constexpr int width = 320;
inline constexpr int height = 200;
// The least number of bytes that a picture must have.
inline constexpr std::size_t bytes = 32712;
// The usual screen dump: 56 reserved bytes sit between the control bytes and the palettes.
inline constexpr std::size_t dumpBytes = 32768;

// A decoded picture: red, green, blue, alpha (always 255), rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    bool operator==(const Image&) const = default;
};

// The picture in these bytes, or none when they are too few.
std::optional<Image> image(std::span<const std::uint8_t> from);

// The picture in the file, or none when it can't be read or is too short.
std::optional<Image> image(const std::filesystem::path& contentsOf);

} // namespace vusk::ShrPreview

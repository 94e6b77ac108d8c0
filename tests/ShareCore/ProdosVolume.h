#pragma once

#include <cstddef>
#include <string>

namespace vusk::testing {

// A ProDOS volume of the given blocks whose boot block and volume directory make it bootable.
inline std::string bootableVolume(std::size_t blocks, const std::string& volume) {
    std::string b(blocks * 512, '\0');
    b[0] = 0x01;
    std::size_t dir = 2 * 512;
    b[dir + 4] = static_cast<char>(0xF0 | volume.size());
    b.replace(dir + 5, volume.size(), volume);
    std::size_t entry = dir + 4 + 39;
    b[entry] = static_cast<char>(0x10 | 6);
    b.replace(entry + 1, 6, "PRODOS");
    b[entry + 16] = static_cast<char>(0xFF);
    return b;
}

} // namespace vusk::testing

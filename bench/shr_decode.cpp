// shr_decode SHR PPM: writes the picture that the preview would show as a binary PPM (P6).
#include "media/ShrPreview.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: shr_decode SHR PPM\n");
        return 2;
    }
    const auto image = vusk::ShrPreview::image(std::filesystem::path(argv[1]));
    if (!image) {
        std::fprintf(stderr, "shr_decode: cannot decode %s\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << "P6\n" << image->width << ' ' << image->height << "\n255\n";
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
        out.write(reinterpret_cast<const char*>(&image->rgba[i]), 3);
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "shr_decode: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

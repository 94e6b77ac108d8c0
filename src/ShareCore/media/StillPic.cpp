/*
 * Finds the ordinary image that belongs to a picture, first by the library file's own extension,
 * then among files beside it.
 */
#include "media/StillPic.h"

#include "media/MediaCatalog.h"

namespace vusk {

const std::set<std::string>& StillPic::transcodeExtensions() {
    static const std::set<std::string> extensions{"jpg",  "jpeg", "png", "gif",
                                                  "webp", "bmp",  "tif", "tiff"};
    return extensions;
}

std::optional<std::filesystem::path> StillPic::originalURL() const {
    if (transcodeExtensions().contains(MediaCatalog::extension(sourceURL)))
        return sourceURL;
    // "tif" and "tiff" are not looked for beside a library picture.
    for (const char* ext : {"jpg", "jpeg", "png", "gif", "webp", "bmp"}) {
        // The list's order decides between several: with a.jpg and a.png beside a.shr, a.jpg is
        // returned.
        auto beside = sourceURL;
        beside.replace_extension(ext);
        std::error_code error;
        if (std::filesystem::exists(beside, error))
            return beside;
    }
    return std::nullopt;
}

} // namespace vusk

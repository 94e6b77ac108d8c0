/*
 * Holds one fixed set of image extensions, lower case and without dots, shared by reference.
 */
#include "StillPic.h"

namespace vusk {

const std::set<std::string>& StillPic::transcodeExtensions() {
    static const std::set<std::string> extensions{"jpg",  "jpeg", "png", "gif",
                                                  "webp", "bmp",  "tif", "tiff"};
    return extensions;
}

} // namespace vusk

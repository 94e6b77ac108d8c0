#pragma once

// The library file that a connection read last, kept open for the connection's next request:
// the card reads a disk image block by block, and each block would otherwise cost the path's
// resolution, an open and a close. The path is looked up anew beneath the library for every
// request, and the file kept open is used only while the path names that very file, unchanged,
// without leading out of the library; otherwise the request is answered as the first one was,
// and what it opens is kept in its place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "library/LibraryRoot.h"
#include "server/ShareReply.h"

namespace vusk {

class HeldImage {
public:
    struct Image {
        std::string requestPath; // as routed, decoded
        std::filesystem::path file;
        std::optional<std::string> key; // the activity key
        OpenFile open;
        struct stat seen {}; // of the open file, as it was kept
    };

    // The image kept for the request path, when the path, followed in the library, still names
    // the file held, with its size and times as they were kept (a file written or cut
    // meanwhile, replaced by a rename, removed and made again, or reached now through a link
    // that leads out is looked up anew); now is the path's stat as it is now. Else none, and
    // what was held is let go.
    const Image* find(std::string_view requestPath, const LibraryRoot& library, struct stat& now);
    // Holds the file open for the request path in place of what was held; seen is the open
    // file's stat, taken when it was opened. Nothing is kept for a request path longer than
    // the file's.
    void keep(std::string requestPath, std::filesystem::path file, std::optional<std::string> key,
              OpenFile open, const struct stat& seen);
    void clear() { image_.reset(); }
    bool holding() const { return image_.has_value(); }

private:
    std::optional<Image> image_;
};

} // namespace vusk

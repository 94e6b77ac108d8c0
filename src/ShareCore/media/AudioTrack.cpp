/*
 * Builds the set of convertible audio extensions at the first call and keeps it.
 */
#include "media/AudioTrack.h"

namespace vusk {

const std::set<std::string>& AudioTrack::transcodeExtensions() {
    static const std::set<std::string> extensions{"mp3",  "m4a",  "wav", "aif",
                                                  "aiff", "flac", "ogg"};
    return extensions;
}

} // namespace vusk

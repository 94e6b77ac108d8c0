#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "common/Time.h"

namespace vusk {

// One track the card can play: raw PCM, unsigned 8-bit mono at 21973 Hz, either a ".pcm" file of
// the library or an audio file converted into the audio converter's cache.
struct AudioTrack {
    std::string fileName; // the key and URL path below "audio/", ending in ".pcm"
    std::string folder;   // relative to the library, "" at the top level
    std::string displayName;
    std::string sourceName;
    std::filesystem::path sourceURL; // the library file
    std::uint64_t bytes = 0;
    std::filesystem::path pcmURL; // where the PCM bytes are read
    Date created = distantPast;
    Date modified = distantPast;

    const std::string& id() const { return fileName; }
    // The duration to the nearest whole second.
    std::uint64_t secs() const { return (bytes + rate / 2) / rate; }

    bool operator==(const AudioTrack&) const = default;

    static constexpr std::uint64_t rate = 21973;
    // "mp3", "m4a", "wav", "aif", "aiff", "flac", "ogg"
    static const std::set<std::string>& transcodeExtensions();
};

} // namespace vusk

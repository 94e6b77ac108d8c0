#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "media/ConversionQueue.h"

namespace vusk {

// Turns library audio into the card's raw PCM (unsigned 8-bit, mono, 21973 Hz, no byte 0) with
// ffmpeg, one file at a time on a serial queue of its own, and keeps each result in a cache
// named after the source's real path and modification time, so every version of a source is
// converted once.
class AudioTranscoder {
public:
    // Searches for ffmpeg and creates the cache folder.
    AudioTranscoder();
    // Uses the given ffmpeg (none: converts nothing) until the next refresh().
    explicit AudioTranscoder(std::optional<std::string> ffmpegPath);
    AudioTranscoder(const AudioTranscoder&) = delete;
    AudioTranscoder& operator=(const AudioTranscoder&) = delete;

    // The one process-wide converter, made on first use and never released.
    static AudioTranscoder& shared();

    // Searches for ffmpeg again.
    void refresh();
    std::optional<std::string> ffmpegPath() const;

    // The cache file of the source's present version (it may not exist).
    static std::filesystem::path cachedPCM(const std::filesystem::path& source);
    static const std::filesystem::path& cacheDir();

    // Queues one conversion with the ffmpeg found now; does nothing without one. onReady runs on
    // the converter's queue after a conversion that made the cache file, and only then.
    void transcode(const std::filesystem::path& source, std::function<void()> onReady);

private:
    static void convert(const std::filesystem::path& source, const std::string& ffmpeg,
                        const std::function<void()>& onReady);

    mutable std::mutex mutex_;
    std::optional<std::string> ffmpegPath_;
    // Destroying a converter waits for the conversions already queued.
    ConversionQueue queue_{"vusk-transcode", cacheDir()};
};

} // namespace vusk

#include "media/AudioTranscoder.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "common/ChildProcess.h"
#include "media/ConversionCache.h"
#include "media/ConversionTools.h"

namespace vusk {

namespace {

// Exactly size bytes of the file, no fewer.
bool readWhole(const std::filesystem::path& file, std::uint64_t size, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    out.resize(size);
    in.read(out.data(), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size);
}

bool writeWhole(const std::filesystem::path& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return !out.fail();
}

} // namespace

AudioTranscoder::AudioTranscoder() : AudioTranscoder(ConversionTools::findFFmpeg()) {}

AudioTranscoder::AudioTranscoder(std::optional<std::string> ffmpegPath)
    : ffmpegPath_(std::move(ffmpegPath)) {}

AudioTranscoder& AudioTranscoder::shared() {
    static auto* instance = new AudioTranscoder();
    return *instance;
}

void AudioTranscoder::refresh() {
    auto found = ConversionTools::findFFmpeg();
    std::lock_guard lock(mutex_);
    ffmpegPath_ = std::move(found);
}

std::optional<std::string> AudioTranscoder::ffmpegPath() const {
    std::lock_guard lock(mutex_);
    return ffmpegPath_;
}

const std::filesystem::path& AudioTranscoder::cacheDir() {
    // Kept to the process's end, as the shared converter is: its queue may still name a
    // cache file while the process exits.
    static const auto* dir = new std::filesystem::path(ConversionCache::folder("pcm"));
    return *dir;
}

std::filesystem::path AudioTranscoder::cachedPCM(const std::filesystem::path& source) {
    return ConversionCache::fileFor(cacheDir(), ConversionCache::sourceKey(source), ".pcm");
}

void AudioTranscoder::transcode(const std::filesystem::path& source,
                                std::function<void()> onReady) {
    auto ffmpeg = ffmpegPath();
    if (!ffmpeg)
        return;
    queue_.post([source, ffmpeg = *ffmpeg, onReady = std::move(onReady)] {
        convert(source, ffmpeg, onReady);
    });
}

void AudioTranscoder::convert(const std::filesystem::path& source, const std::string& ffmpeg,
                              const std::function<void()>& onReady) {
    // Named when the job runs, so a source changed after it was queued is converted as it is now.
    const auto cache = cachedPCM(source);
    // The view model and the share server may both queue the same source.
    if (ConversionCache::exists(cache))
        return;
    auto made = ConversionCache::produce(
        cache,
        [&](const std::filesystem::path& part) {
            return ChildProcess::run(ffmpeg,
                                     {"-nostdin", "-v", "error", "-y", "-i", source.string(), "-ac",
                                      "1", "-ar", "21973", "-f", "u8", part.string()});
        },
        // The card stops at a byte 0, so every 0 is raised to 1 before the cache file appears;
        // output that cannot be read back or written fixed is a failure like any other.
        [](const std::filesystem::path& part) {
            std::string pcm;
            const auto size = ConversionCache::fileSize(part).value_or(0);
            if (size == 0 || !readWhole(part, size, pcm))
                return false;
            std::replace(pcm.begin(), pcm.end(), '\0', '\x01');
            return writeWhole(part, pcm);
        });
    if (made && onReady)
        onReady();
}

} // namespace vusk

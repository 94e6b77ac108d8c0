/*
 * Builds the audio list from the walked files and answers the card's page and search requests from
 * it. A scan makes tracks from PCM files of the library and from conversions already in the cache;
 * it starts no conversion itself. kickTranscodes queues the sources left over, and their tracks
 * appear only in a later scan, as the catalog is never updated in place. Paging, filtering and
 * sorting are left to MediaCatalog, which calls back into body for the audio fields.
 */
#include "media/AudioCatalog.h"

#include "common/FileStamp.h"
#include "library/Catalog.h"
#include "library/FolderWalk.h"
#include "media/AudioTranscoder.h"
#include "media/ConversionCache.h"
#include "media/MediaCatalog.h"

namespace vusk {

namespace {

AudioTrack track(const WalkedFile& file, const std::string& key, std::uint64_t bytes,
                 const std::filesystem::path& pcm) {
    auto dates = FileStamp::of(file.url.string());
    return AudioTrack{key,
                      file.folder,
                      MediaCatalog::cleanName(file),
                      file.fileName(),
                      file.url,
                      bytes,
                      pcm,
                      dates.created,
                      dates.modified};
}

} // namespace

std::int64_t AudioCatalog::pages() const {
    return MediaCatalog::pageCount(tracks.size());
}

AudioCatalog AudioCatalog::scan(const std::vector<WalkedFile>& files) {
    return scan(files, AudioTranscoder::shared());
}

AudioCatalog AudioCatalog::scan(const std::vector<WalkedFile>& files,
                                const AudioTranscoder& converter) {
    // Asked once, because refresh can change the converter's path while the scan runs and one scan
    // should hold to one answer.
    const bool ready = converter.ffmpegPath().has_value();
    auto found = MediaCatalog::scan<AudioTrack>(
        files, "pcm", AudioTrack::transcodeExtensions(), ready, fileSize,
        [](const WalkedFile& file, const std::string& key, std::uint64_t size) {
            // A PCM file of the library is its own playable data, so the source and the PCM path
            // are the same.
            return track(file, key, size, file.url);
        },
        [](const WalkedFile& file, const std::string& key) -> std::optional<AudioTrack> {
            auto cache = AudioTranscoder::cachedPCM(file.url);
            auto size = fileSize(cache);
            // A missing or empty cache file gives no track. Otherwise the size passed on is that
            // of the converted PCM, not of the source, because secs is worked out from it.
            if (!size || *size == 0)
                return std::nullopt;
            return track(file, key, *size, cache);
        });
    return AudioCatalog{std::move(found.entries), std::move(found.pending), found.awaiting,
                        std::move(found.pendingSources)};
}

AudioCatalog AudioCatalog::scan(const std::filesystem::path& folder) {
    return scan(FolderWalk::files(folder));
}

void AudioCatalog::kickTranscodes(const std::function<void()>& onReady) const {
    kickTranscodes(onReady, AudioTranscoder::shared());
}

void AudioCatalog::kickTranscodes(const std::function<void()>& onReady,
                                  AudioTranscoder& converter) const {
    // Without ffmpeg, transcode returns at once and onReady is never called. A source queued twice
    // is harmless: the later job finds the cache file and ends, also without calling onReady.
    for (const auto& source : pendingSources)
        converter.transcode(source, onReady);
}

std::string AudioCatalog::pageJSON(std::int64_t page, std::string_view baseURL) const {
    return MediaCatalog::pageJSON(tracks, page, "vusk-audio-", body, baseURL);
}

std::vector<AudioTrack> AudioCatalog::inCategory(std::string_view cat, bool prefixSub) const {
    return MediaCatalog::inCategory(tracks, cat, prefixSub);
}

std::string AudioCatalog::searchJSON(std::string_view query, std::int64_t page,
                                     std::string_view baseURL,
                                     const std::optional<std::string>& cat, bool prefixSub) const {
    return MediaCatalog::searchJSON(tracks, query, page, cat, prefixSub, body, baseURL);
}

std::string AudioCatalog::emptyStationsJSON() {
    return "{ \"pages\": 1, \"total\": 0, \"catalog\": \"stations\", \"tracks\": [] }\n";
}

std::string AudioCatalog::body(const std::vector<AudioTrack>& slice, std::int64_t pages,
                               std::int64_t total, const std::optional<std::string>& next,
                               std::string_view baseURL) {
    std::vector<std::string> entries;
    for (const auto& t : slice) {
        entries.push_back(MediaCatalog::entryMembers(
            t.displayName, t.bytes,
            "\"secs\": " + std::to_string(t.secs()) +
                ", \"rate\": " + std::to_string(AudioTrack::rate) + ", \"ch\": 1",
            std::string(baseURL) + "audio/" + FolderWalk::encodePath(t.fileName)));
    }
    return MediaCatalog::body(pages, total, next, "audio", entries);
}

std::optional<std::uint64_t> AudioCatalog::fileSize(const std::filesystem::path& file) {
    return ConversionCache::fileSize(file);
}

} // namespace vusk

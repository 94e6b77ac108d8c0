#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/WalkedFile.h"
#include "media/AudioTrack.h"
#include "media/MediaCatalog.h"

namespace vusk {

class AudioTranscoder;

// The library's audio as the card sees it, from one scan: the tracks, and the convertible files
// still waiting for their conversion (or, without ffmpeg, only their number). A plain value: a
// rescan makes a new one.
struct AudioCatalog {
    std::vector<AudioTrack> tracks;   // by display name (stable, localized, ignoring case)
    std::vector<std::string> pending; // display names, in plain character order
    int awaitingFFmpeg = 0;
    std::vector<std::filesystem::path> pendingSources; // in walk order

    static constexpr std::int64_t entriesPerPage = MediaCatalog::entriesPerPage;

    // At least 1.
    std::int64_t pages() const;

    // Reads once whether the converter has an ffmpeg and asks it only for cache names.
    static AudioCatalog scan(const std::vector<WalkedFile>& files);
    static AudioCatalog scan(const std::vector<WalkedFile>& files,
                             const AudioTranscoder& converter);
    static AudioCatalog scan(const std::filesystem::path& folder);

    // Queues the conversion of every pending source; onReady runs on the converter's queue after
    // each conversion that succeeds.
    void kickTranscodes(const std::function<void()>& onReady) const;
    void kickTranscodes(const std::function<void()>& onReady, AudioTranscoder& converter) const;

    // Page numbers are 1-based; below 1 reads as 1, past the last gives an empty list.
    std::string pageJSON(std::int64_t page, std::string_view baseURL) const;

    // The tracks in the category's folder or below it; with prefixSub, those of a subfolder
    // named after it and sorted again.
    std::vector<AudioTrack> inCategory(std::string_view cat, bool prefixSub) const;

    // Tracks whose display name holds the query, ignoring case; the page is clamped to the
    // pages of the results, and a search has no next page.
    std::string searchJSON(std::string_view query, std::int64_t page, std::string_view baseURL,
                           const std::optional<std::string>& cat, bool prefixSub) const;

    // The answer to the card's stations search: a share on the LAN has no stations.
    static std::string emptyStationsJSON();

    static std::string body(const std::vector<AudioTrack>& slice, std::int64_t pages,
                            std::int64_t total, const std::optional<std::string>& next,
                            std::string_view baseURL);

    // The size in the file's attributes, or none.
    static std::optional<std::uint64_t> fileSize(const std::filesystem::path& file);
};

} // namespace vusk

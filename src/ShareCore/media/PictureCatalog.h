#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/WalkedFile.h"
#include "media/MediaCatalog.h"
#include "media/StillPic.h"

namespace vusk {

class PictureTranscoder;

// The library's pictures as the card sees them, from one scan: Super Hi-Res files of the
// library and images converted with their own settings, and the images still waiting for their
// conversion (or, while the converter is not ready, only their number). Built and written like
// the audio catalog.
struct PictureCatalog {
    std::vector<StillPic> pictures;   // by display name (stable, localized, ignoring case)
    std::vector<std::string> pending; // display names, in plain character order
    int awaitingConverter = 0;
    std::vector<std::filesystem::path> pendingSources; // in walk order

    static constexpr std::int64_t entriesPerPage = MediaCatalog::entriesPerPage;

    // At least 1.
    std::int64_t pages() const;

    // Reads once whether the converter is ready; each image's settings come from the user
    // defaults.
    static PictureCatalog scan(const std::vector<WalkedFile>& files);
    static PictureCatalog scan(const std::vector<WalkedFile>& files,
                               const PictureTranscoder& converter);
    static PictureCatalog scan(const std::filesystem::path& folder);

    // Queues the conversion of every pending source with its stored settings, without force;
    // onReady runs on the converter's queue after each conversion that succeeds.
    void kickConverts(const std::function<void()>& onReady) const;
    void kickConverts(const std::function<void()>& onReady, PictureTranscoder& converter) const;

    // Page numbers are 1-based; below 1 reads as 1, past the last gives an empty list.
    std::string pageJSON(std::int64_t page, std::string_view baseURL) const;

    std::vector<StillPic> inCategory(std::string_view cat, bool prefixSub) const;

    std::string searchJSON(std::string_view query, std::int64_t page, std::string_view baseURL,
                           const std::optional<std::string>& cat, bool prefixSub) const;

    static std::string body(const std::vector<StillPic>& slice, std::int64_t pages,
                            std::int64_t total, const std::optional<std::string>& next,
                            std::string_view baseURL);

    // The URL of the first picture whose display name has the disk name's cover key; none for
    // an empty key or no match.
    std::optional<std::string> coverURL(std::string_view diskName, std::string_view baseURL) const;

    static std::optional<std::uint64_t> fileSize(const std::filesystem::path& file);
};

} // namespace vusk

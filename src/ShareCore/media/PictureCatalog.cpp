/*
 * Builds the picture catalog from walked files and writes it as JSON. scan() gives the shared
 * two-pass scan two makers, one for library files and one for converted copies, and stores its
 * result. kickConverts() then queues the sources that the scan left pending; a new scan is needed
 * to list their results. Paging, categories and search are delegated to the shared templates,
 * which call body() back to write the entries.
 */
#include "media/PictureCatalog.h"

#include "common/FileStamp.h"
#include "library/Catalog.h"
#include "library/FolderWalk.h"
#include "media/ConversionCache.h"
#include "media/MediaCatalog.h"
#include "media/PictureTranscoder.h"

namespace vusk {

namespace {

StillPic picture(const WalkedFile& file, const std::string& key, std::uint64_t bytes,
                 const std::filesystem::path& shr) {
    auto dates = FileStamp::of(file.url.string());
    // The members are set by position, so this order must follow StillPic's declaration; swapping
    // two paths would still compile.
    return StillPic{key,
                    file.folder,
                    MediaCatalog::cleanName(file),
                    file.fileName(),
                    bytes,
                    shr,
                    ConversionCache::withSuffix(shr, "_preview.png"),
                    file.url,
                    dates.created,
                    dates.modified};
}

std::string pictureURL(std::string_view baseURL, const StillPic& p) {
    // Nothing is put between the two parts, so baseURL must end with a slash.
    return std::string(baseURL) + "pictures/" + FolderWalk::encodePath(p.fileName);
}

} // namespace

std::int64_t PictureCatalog::pages() const {
    return MediaCatalog::pageCount(pictures.size());
}

PictureCatalog PictureCatalog::scan(const std::vector<WalkedFile>& files) {
    return scan(files, PictureTranscoder::shared());
}

PictureCatalog PictureCatalog::scan(const std::vector<WalkedFile>& files,
                                    const PictureTranscoder& converter) {
    // One reading serves the whole scan, so unconverted images are either all pending or all
    // merely counted.
    const bool ready = converter.converterReady();
    auto found = MediaCatalog::scan<StillPic>(
        files, "shr", StillPic::transcodeExtensions(), ready, fileSize,
        [](const WalkedFile& file, const std::string& key, std::uint64_t size) {
            // A library file is its own picture file, so its preview path lies beside it in the
            // library.
            return picture(file, key, size, file.url);
        },
        [](const WalkedFile& file, const std::string& key) -> std::optional<StillPic> {
            // The cache path depends on the image's present settings, so after a change of
            // settings a copy made with the old ones is not taken for the new one.
            auto cache = PictureTranscoder::cachedSHR(file.url, PictureTranscoder::knobs(file.url));
            // Anything but a whole picture is a conversion cut off or failed.
            if (fileSize(cache) != StillPic::shrBytes)
                return std::nullopt;
            return picture(file, key, StillPic::shrBytes, cache);
        });
    return PictureCatalog{std::move(found.entries), std::move(found.pending), found.awaiting,
                          std::move(found.pendingSources)};
}

PictureCatalog PictureCatalog::scan(const std::filesystem::path& folder) {
    return scan(FolderWalk::files(folder));
}

void PictureCatalog::kickConverts(const std::function<void()>& onReady) const {
    kickConverts(onReady, PictureTranscoder::shared());
}

// Sources are pending only if the converter was ready during the scan; otherwise the list is empty
// and nothing is queued here.
void PictureCatalog::kickConverts(const std::function<void()>& onReady,
                                  PictureTranscoder& converter) const {
    // Settings are read again: the user may have changed them since the scan.
    for (const auto& source : pendingSources)
        converter.convert(source, PictureTranscoder::knobs(source), false, onReady);
}

std::string PictureCatalog::pageJSON(std::int64_t page, std::string_view baseURL) const {
    // With 40 pictures, page 2 holds the 18th to the 34th, names 3 pages and gives
    // "vusk-pictures-3.json" as the next.
    return MediaCatalog::pageJSON(pictures, page, "vusk-pictures-", body, baseURL);
}

std::vector<StillPic> PictureCatalog::inCategory(std::string_view cat, bool prefixSub) const {
    return MediaCatalog::inCategory(pictures, cat, prefixSub);
}

std::string PictureCatalog::searchJSON(std::string_view query, std::int64_t page,
                                       std::string_view baseURL,
                                       const std::optional<std::string>& cat,
                                       bool prefixSub) const {
    return MediaCatalog::searchJSON(pictures, query, page, cat, prefixSub, body, baseURL);
}

std::string PictureCatalog::body(const std::vector<StillPic>& slice, std::int64_t pages,
                                 std::int64_t total, const std::optional<std::string>& next,
                                 std::string_view baseURL) {
    std::vector<std::string> entries;
    for (const auto& p : slice)
        entries.push_back(
            MediaCatalog::entryMembers(p.displayName, p.bytes, "", pictureURL(baseURL, p)));
    // The entries are one page's slice, while pages and total describe the whole list or search
    // result.
    return MediaCatalog::body(pages, total, next, "pictures", entries);
}

std::optional<std::string> PictureCatalog::coverURL(std::string_view diskName,
                                                    std::string_view baseURL) const {
    auto key = Catalog::coverKey(diskName);
    // An empty key would otherwise match any picture whose own name also gives an empty key.
    if (key.empty())
        return std::nullopt;
    // Pictures are sorted by display name, so when several share the key, the first in that order
    // is the cover.
    for (const auto& p : pictures) {
        if (Catalog::coverKey(p.displayName) == key)
            return pictureURL(baseURL, p);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> PictureCatalog::fileSize(const std::filesystem::path& file) {
    return ConversionCache::fileSize(file);
}

} // namespace vusk

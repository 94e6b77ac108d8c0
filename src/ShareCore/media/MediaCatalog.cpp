/*
 * Holds the parts of the catalogs that don't depend on the entry type: page arithmetic, file keys
 * and JSON text. The templates in the header call these functions to slice pages and to claim keys
 * during a scan. A document is built from the inside out, with entryMembers() giving the text of
 * each entry and body() wrapping those texts.
 */
#include "media/MediaCatalog.h"

#include "library/Catalog.h"
#include "library/DiskImage.h"

namespace vusk::MediaCatalog {

std::int64_t pageCount(std::size_t entries) {
    auto count = static_cast<std::int64_t>(entries);
    // Rounds up: 17 entries give 33 / 17 = 1 page and 18 give 34 / 17 = 2. For 0 entries 16 / 17
    // is 0, which is raised to 1.
    return std::max<std::int64_t>(1, (count + entriesPerPage - 1) / entriesPerPage);
}

std::string extension(const std::filesystem::path& file) {
    // Read off the path's text as path::extension() finds it (no extension for a name that
    // begins with its only dot, nor for "." and ".."), without the paths it would make.
    std::string_view name = file.native();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name stays.
    name.remove_prefix(name.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (name == "." || name == ".." || dot == std::string_view::npos || dot == 0)
        return {};
    return Text::lower(name.substr(dot + 1));
}

std::string key(const WalkedFile& file, std::string_view newExtension) {
    // stem() drops only the last extension: "a.b.wav" in folder "Games" becomes "Games/a.b.pcm"
    // for ".pcm".
    auto name = file.url.stem().string() + std::string(newExtension);
    return file.folder.empty() ? name : file.folder + "/" + name;
}

std::string cleanName(const WalkedFile& file) {
    return DiskImage::cleanName(file.fileName());
}

std::int64_t clampedPage(std::int64_t page, std::size_t entries) {
    return std::clamp<std::int64_t>(page, 1, pageCount(entries));
}

std::string body(std::int64_t pages, std::int64_t total, const std::optional<std::string>& next,
                 std::string_view catalog, const std::vector<std::string>& entryMembers) {
    std::string out =
        "{ \"pages\": " + std::to_string(pages) + ", \"total\": " + std::to_string(total);
    if (next)
        out += ", \"next\": " + Catalog::jsonString(*next);
    out += ", \"catalog\": " + Catalog::jsonString(catalog) + ", \"tracks\": [\n";
    for (std::size_t i = 0; i < entryMembers.size(); ++i) {
        out += "  { " + entryMembers[i];
        // JSON allows no comma after the last entry.
        out += i + 1 < entryMembers.size() ? " },\n" : " }\n";
    }
    out += "] }\n";
    return out;
}

std::string entryMembers(std::string_view displayName, std::uint64_t bytes,
                         std::string_view ownMembers, std::string_view url) {
    std::string out =
        "\"name\": " + Catalog::jsonString(displayName) + ", \"bytes\": " + std::to_string(bytes);
    if (!ownMembers.empty())
        out += ", " + std::string(ownMembers);
    return out + ", \"source\": \"lan\", \"url\": " + Catalog::jsonString(url);
}

std::optional<std::string> nextPage(std::string_view prefix, std::int64_t page,
                                    std::int64_t pages) {
    // Page 0 of 3 reads as page 1, so its next page is 2; page 3 of 3 has none.
    page = std::max<std::int64_t>(page, 1);
    if (page >= pages)
        return std::nullopt;
    return std::string(prefix) + std::to_string(page + 1) + ".json";
}

} // namespace vusk::MediaCatalog

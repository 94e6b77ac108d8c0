/*
 * Gives disk images that share a name distinct labels and keeps the list sorted by display name,
 * so later reads can rely on that order. Category lookups filter that list into copies and leave
 * the stored images untouched. The static writers at the end hold no state and turn text into
 * cover lookup keys, JSON literals and URL parts.
 */
#include "Catalog.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "HubConfig.h"
#include "Text.h"

namespace vusk {
namespace {

void sortByName(std::vector<DiskImage>& images) {
    Text::sortLocalized(images,
                        [](const DiskImage& d) -> const std::string& { return d.displayName; });
}

std::string_view lastComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

// Names are settled before the sort, because a folder suffix can change where an image belongs.
// The parameter hides the member and has been moved from, hence this->images.
Catalog::Catalog(std::vector<DiskImage> images, bool writable)
    : images(disambiguate(std::move(images))), writable(writable) {
    sortByName(this->images);
}

std::vector<DiskImage> Catalog::disambiguate(std::vector<DiskImage> images) {
    std::vector<std::string> keys;
    keys.reserve(images.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    for (const auto& image : images) {
        keys.push_back(Text::lower(image.displayName));
    }
    // The map's views point into the strings of keys, so counting starts after keys is filled, and
    // keys must stay unchanged while seen is in use.
    for (const auto& key : keys) {
        ++seen[key];
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Two images named "Demo" and "DEMO" count as the same; one in "Games/Utils" becomes "Demo
        // (Utils)", while one with no folder keeps its bare name.
        if (seen[keys[i]] > 1 && !images[i].folder.empty()) {
            auto& name = images[i].displayName;
            name += " (";
            name += lastComponent(images[i].folder);
            name += ")";
        }
    }
    return images;
}

std::vector<DiskImage> Catalog::inCategory(std::string_view cat, bool prefixSub) const {
    std::vector<DiskImage> kept;
    for (const auto& image : images) {
        if (HubConfig::under(image.folder, cat)) {
            kept.push_back(image);
        }
    }
    // Filtering keeps the catalog's order, but prefixing alters the names, so only then is a new
    // sort needed.
    if (prefixSub) {
        for (auto& image : kept) {
            image.displayName = HubConfig::prefixed(image.displayName, image.folder, cat);
        }
        sortByName(kept);
    }
    return kept;
}

// Cuts the lower-cased name at the first " dk", then at the first " (": "Chess Dk 2 (Games)" gives
// "chess".
std::string Catalog::coverKey(std::string_view displayName) {
    std::string key = Text::lower(displayName);
    if (auto at = key.find(" dk"); at != std::string::npos) {
        key.resize(at);
    }
    if (auto at = key.find(" ("); at != std::string::npos) {
        key.resize(at);
    }
    return Text::trimWhitespace(key);
}

std::string Catalog::jsonString(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Bytes of valid UTF-8 that are not ASCII copy through unchanged, so once any invalid
    // sequence is replaced the text is escaped byte by byte.
    std::string valid;
    // text may end up viewing valid, so valid is declared outside this block to outlive the loop.
    if (!Text::isValidUtf8(text)) {
        valid = Text::fromUtf8Lossy(text);
        text = valid;
    }
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '"') {
            out += "\\\"";
        } else if (b < 0x20) {
            out += "\\u00";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string Catalog::urlEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes %C3%A9, and a slash
    // becomes %2F.
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                    b == '.' || b == '-' || b == '_' || b == '~';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        }
    }
    return out;
}

} // namespace vusk

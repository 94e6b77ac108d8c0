#include <charconv>
#include <cstdio>
#include <sys/stat.h>

#include "library/Catalog.h"
#include "mirror/LocalCatalog.h"

namespace vusk {

std::pair<std::int64_t, std::vector<LocalTitle>>
LocalCatalog::paged(const std::vector<LocalTitle>& titles, std::int64_t page) {
    auto n = static_cast<std::int64_t>(titles.size());
    std::int64_t pages = std::max<std::int64_t>(1, (n + perPage - 1) / perPage);
    if (page < 1) {
        page = 1;
    }
    std::vector<LocalTitle> slice;
    // Compared as a page count first, so that a huge page number cannot overflow.
    if (page <= pages) {
        std::int64_t from = (page - 1) * perPage;
        std::int64_t to = std::min(n, from + perPage);
        for (std::int64_t i = from; i < to; ++i) {
            slice.push_back(titles[static_cast<std::size_t>(i)]);
        }
    }
    return {pages, std::move(slice)};
}

std::string LocalCatalog::pct(std::string_view file) {
    return Catalog::urlEncode(file);
}

std::string LocalCatalog::fmtMB(std::uint64_t b) {
    if (b < 1048576) {
        return std::to_string(b / 1024) + " KB";
    }
    if (b < 10485760) {
        // Always a ".": the application may run under a locale whose decimal mark is a comma.
        char buf[32];
        auto end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(b) / 1048576.0,
                                 std::chars_format::fixed, 1)
                       .ptr;
        return std::string(buf, end) + " MB";
    }
    return std::to_string(b / 1048576) + " MB";
}

std::string LocalCatalog::hubJSON() const {
    auto titles = listedShared();
    std::int64_t total8 = 0;
    std::int64_t totalgs = 0;
    for (const auto& t : *titles) {
        total8 += t.gsOnly() ? 0 : 1;
        totalgs += (t.gsOnly() || t.gsalso) ? 1 : 0;
    }
    std::string lines;
    for (const auto& c : cats()) {
        std::int64_t n = 0;
        std::int64_t n8 = 0;
        for (const auto& t : *titles) {
            bool in = c.k == "F" ? t.featured.has_value() : t.cat() == c.k;
            if (in) {
                n += 1;
                n8 += t.gsOnly() ? 0 : 1;
            }
        }
        if (n == 0) {
            continue;
        }
        if (!lines.empty()) {
            lines += ",\n";
        }
        lines += "    { \"k\": \"" + c.k + "\", \"name\": " + Catalog::jsonString(c.name) +
                 ", \"n\": " + std::to_string(n) + ", \"n8\": " + std::to_string(n8) + " }";
    }
    std::string out = "{\n  \"hub\": \"Vusk Catalog Local R/W\",\n  \"total\": ";
    out += std::to_string(titles->size());
    out += ",\n  \"total8\": " + std::to_string(total8);
    out += ",\n  \"totalgs\": " + std::to_string(totalgs);
    out += ",\n  \"cats\": [\n" + lines + "\n  ]\n}\n";
    return out;
}

std::string LocalCatalog::rowJSON(const LocalTitle& t, const std::string& base, bool writable,
                                  bool withBytes, const FileSet& have) {
    std::string o = "  { \"name\": " + Catalog::jsonString(t.name()) + ",";
    if (withBytes) {
        o += " \"bytes\": " + std::to_string(t.bytes) + ",";
    }
    o += " \"blocks\": " + std::to_string(t.blocks) + ",";
    o += writable ? " \"readonly\": false," : " \"readonly\": true,";
    o += t.boot ? " \"boot\": true," : " \"boot\": false,";
    o += " \"source\": \"local\",";
    if (!t.cat().empty()) {
        o += " \"cat\": " + Catalog::jsonString(t.cat()) + ",";
    }
    if (!t.host().empty()) {
        o += " \"host\": " + Catalog::jsonString(t.host()) + ",";
    }
    if (!t.parent().empty()) {
        o += " \"in\": " + Catalog::jsonString(t.parent()) + ",";
    }
    if (!t.cover().empty()) {
        o += " \"cover\": " + Catalog::jsonString(t.cover()) + ",";
    }
    const std::string disks = base + std::string(disksPath);
    o += " \"url\": " + Catalog::jsonString(disks + pct(t.file()));
    std::string parts;
    for (const auto& p : t.parts()) {
        if (!have.count(p.file)) {
            continue;
        }
        if (!parts.empty()) {
            parts += ", ";
        }
        parts += Catalog::jsonString(disks + pct(p.file));
    }
    if (!parts.empty()) {
        o += ", \"parts\": [" + parts + "]";
    }
    o += " }";
    return o;
}

namespace {

std::string rows(const std::vector<LocalTitle>& slice, const std::string& base, bool writable,
                 bool withBytes, const LocalCatalog::FileSet& have) {
    std::string out;
    for (const auto& t : slice) {
        if (!out.empty()) {
            out += ",\n";
        }
        out += LocalCatalog::rowJSON(t, base, writable, withBytes, have);
    }
    return out;
}

} // namespace

std::string LocalCatalog::pageJSON(std::int64_t page, const std::string& base,
                                   bool writable) const {
    if (page < 1) {
        page = 1;
    }
    auto titles = listedShared();
    auto [pages, slice] = paged(*titles, page);
    std::string head =
        "\"pages\": " + std::to_string(pages) + ", \"total\": " + std::to_string(titles->size());
    if (page < pages) {
        head += ", \"next\": \"vusk-volumes-" + std::to_string(page + 1) + ".json\"";
    }
    auto present = have();
    return "{ " + head + ", \"volumes\": [\n" + rows(slice, base, writable, true, present) +
           "\n] }\n";
}

std::string LocalCatalog::searchJSON(const std::string& q, std::int64_t page,
                                     const std::string& base, bool writable, const std::string& cat,
                                     const std::string& host) const {
    auto titles = filter(q, cat, host);
    auto n = static_cast<std::int64_t>(titles.size());
    std::int64_t pages = std::max<std::int64_t>(1, (n + perPage - 1) / perPage);
    page = std::clamp<std::int64_t>(page, 1, pages);
    auto slice = paged(titles, page).second;
    auto present = have();
    return "{ \"pages\": " + std::to_string(pages) + ", \"count\": " + std::to_string(n) +
           ", \"volumes\": [\n" + rows(slice, base, writable, false, present) + "\n] }\n";
}

std::optional<std::filesystem::path> LocalCatalog::findFile(const std::string& file) const {
    // A NUL would end the path early, at the name of another file.
    if (file.empty() || file.find('/') != std::string::npos ||
        file.find('\\') != std::string::npos || file.find('\0') != std::string::npos ||
        file[0] == '.') {
        return std::nullopt;
    }
    {
        std::lock_guard g(lock_);
        if (!have_.count(file) && !addedTitles_.count(file)) {
            return std::nullopt;
        }
    }
    auto path = imagePath(file);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return path;
}

} // namespace vusk

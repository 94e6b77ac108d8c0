/*
 * Writes the listed titles as JSON for the hub, the catalog pages and a search, and finds the path
 * of a disk file by its name. Each of the three JSON texts works from one listedTitles() snapshot,
 * so its totals and rows agree even if the mirror changes meanwhile. pageRange() and pagesOf() cut
 * a list into pages, and rowJSON() writes a title for both pages and searches. lock_ is held just
 * while the record is asked which files are present, not while the text is put together.
 */
#include <charconv>
#include <cstdio>
#include <sys/stat.h>

#include "library/Catalog.h"
#include "mirror/LocalCatalog.h"

namespace vusk {

// Returns the page count and copies of one page's titles. A page below 1 is taken as the first,
// one past the end gives an empty slice, and an empty list still has one page.
std::pair<std::int64_t, std::vector<LocalTitle>>
LocalCatalog::paged(const std::vector<LocalTitle>& titles, std::int64_t page) {
    auto n = static_cast<std::int64_t>(titles.size());
    // Rounds up: 2 * perPage + 1 titles make 3 pages, and the third holds a single title.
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

// Whole units are cut, not rounded: 1048575 bytes give "1023 KB" and 10485760 give "10 MB".
// Between 1 and 10 MB one decimal is kept, so 1572864 bytes give "1.5 MB".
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
    const auto titles = listedTitles();
    const auto& hub = titles->hub();
    std::string lines;
    const auto& categories = cats();
    for (std::size_t i = 0; i < categories.size(); ++i) {
        // hub.cats runs parallel to cats(), so the same index serves both. n counts the category's
        // titles, n8 those of them that are not gsOnly().
        const auto [n, n8] = hub.cats[i];
        if (n == 0) {
            continue;
        }
        // The comma goes before a line rather than after it, because skipped categories leave the
        // last line unknown in advance.
        if (!lines.empty()) {
            lines += ",\n";
        }
        lines += "    { \"k\": \"" + categories[i].k +
                 "\", \"name\": " + Catalog::jsonString(categories[i].name) +
                 ", \"n\": " + std::to_string(n) + ", \"n8\": " + std::to_string(n8) + " }";
    }
    std::string out = "{\n  \"hub\": \"Vusk Catalog Local R/W\",\n  \"total\": ";
    out += std::to_string(titles->size());
    out += ",\n  \"total8\": " + std::to_string(hub.total8);
    out += ",\n  \"totalgs\": " + std::to_string(hub.totalgs);
    out += ",\n  \"cats\": [\n" + lines + "\n  ]\n}\n";
    return out;
}

// have must hold the present part files of this title, as a part missing from it is left out of
// "parts". The title's own file is not tested here: the callers pass listed titles, which are
// either added or present in the record. Empty texts leave their field out instead of writing "".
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

// The page's titles of a list of n: from and to, an empty range past the last page.
std::pair<std::size_t, std::size_t> pageRange(std::size_t n, std::int64_t page) {
    const auto pages = std::max<std::int64_t>(
        1, (static_cast<std::int64_t>(n) + LocalCatalog::perPage - 1) / LocalCatalog::perPage);
    page = std::max<std::int64_t>(page, 1);
    // Compared as a page count first, so that a huge page number cannot overflow.
    if (page > pages) {
        // An empty range keeps the callers' loops from running, so a page past the end is written
        // with no rows.
        return {n, n};
    }
    const auto from = static_cast<std::size_t>((page - 1) * LocalCatalog::perPage);
    return {from, std::min(n, from + static_cast<std::size_t>(LocalCatalog::perPage))};
}

// Must round as pageRange() does; otherwise "next" could name a page whose range is empty, or the
// last titles could go unlinked.
std::int64_t pagesOf(std::size_t n) {
    return std::max<std::int64_t>(1, (static_cast<std::int64_t>(n) + LocalCatalog::perPage - 1) /
                                         LocalCatalog::perPage);
}

} // namespace

std::string LocalCatalog::pageJSON(std::int64_t page, const std::string& base,
                                   bool writable) const {
    if (page < 1) {
        page = 1;
    }
    const auto titles = listedTitles();
    const auto pages = pagesOf(titles->size());
    const auto [from, to] = pageRange(titles->size(), page);
    std::string head =
        "\"pages\": " + std::to_string(pages) + ", \"total\": " + std::to_string(titles->size());
    // Page 1 of 3 names "vusk-volumes-2.json"; the last page and those past it carry no "next".
    if (page < pages) {
        head += ", \"next\": \"vusk-volumes-" + std::to_string(page + 1) + ".json\"";
    }
    FileSet present;
    {
        // presentParts() reads the record and expects lock_ to be held. The rows are written after
        // it is released, from the snapshot and this set.
        std::lock_guard g(lock_);
        present = presentParts(*titles, from, to);
    }
    std::string out = "{ " + head + ", \"volumes\": [\n";
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) {
            out += ",\n";
        }
        out += rowJSON((*titles)[i], base, writable, true, present);
    }
    return out + "\n] }\n";
}

// Search rows leave out "bytes", unlike those of pageJSON().
std::string LocalCatalog::searchJSON(const std::string& q, std::int64_t page,
                                     const std::string& base, bool writable, const std::string& cat,
                                     const std::string& host) const {
    const auto titles = listedTitles();
    const auto found = titles->filtered(q, cat, host);
    const auto n = found.size();
    const auto pages = pagesOf(n);
    // Clamped at both ends: page 9 of 3 shows the third page, where pageJSON() would give an empty
    // one.
    page = std::clamp<std::int64_t>(page, 1, pages);
    const auto [from, to] = pageRange(n, page);
    FileSet present;
    {
        std::lock_guard g(lock_);
        // The hits need not be neighbours in the list, so presentParts(), which takes one run of
        // positions, does not fit; found[i] leads from the hit to the title.
        for (std::size_t i = from; i < to; ++i) {
            for (const auto p : (*titles)[found[i]].parts()) {
                if (record_.present(p.file)) {
                    present.emplace(p.file);
                }
            }
        }
    }
    std::string out = "{ \"pages\": " + std::to_string(pages) +
                      ", \"count\": " + std::to_string(n) + ", \"volumes\": [\n";
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) {
            out += ",\n";
        }
        out += rowJSON((*titles)[found[i]], base, writable, false, present);
    }
    return out + "\n] }\n";
}

// Turns a requested name into a path. The name must be a plain one without separators or a leading
// dot, which also rules out ".." and ".working", and it must be known as a present or an added
// file. A file that merely lies in the folder is not found.
std::optional<std::filesystem::path> LocalCatalog::findFile(const std::string& file) const {
    // A NUL would end the path early, at the name of another file.
    if (file.empty() || file.find('/') != std::string::npos ||
        file.find('\\') != std::string::npos || file.find('\0') != std::string::npos ||
        file[0] == '.') {
        return std::nullopt;
    }
    {
        std::lock_guard g(lock_);
        if (!record_.present(file) && !addedTitles_.count(file)) {
            return std::nullopt;
        }
    }
    auto path = imagePath(file);
    struct stat st {};
    // The record may be behind the disk, so the file is looked up once more, after lock_ is
    // released so that a slow disk does not hold up other threads. A directory is refused.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return path;
}

} // namespace vusk

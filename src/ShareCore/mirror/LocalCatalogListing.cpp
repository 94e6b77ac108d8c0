/*
 * Builds the list the mirror shows: catalog titles whose file is present, with the added titles
 * merged in by lname. listedTitles() works it out once as positions and keeps it in listedCache_;
 * listing() derives plain rows with their statuses from it, and searches run over either form
 * through matching(). A change of titles, presence or added titles shows once that cache is
 * dropped. lock_ guards the state and the caches and must allow the same thread to take it twice,
 * as listing() calls listedTitles() while holding it. listedLock_ guards listedNow_ alone.
 */
#include <algorithm>

#include "common/Text.h"
#include "mirror/LocalCatalog.h"
#include "mirror/LocalCatalogInternal.h"

namespace vusk {

using namespace localcatalog;

namespace {

// The file name settles equal lnames, so the order is the same on each run.
bool addedBefore(const LocalTitle& a, const LocalTitle& b) {
    if (a.lname() != b.lname()) {
        return a.lname() < b.lname();
    }
    return a.file() < b.file();
}

std::vector<LocalTitle> sortedAdded(const std::map<std::string, LocalTitle>& added) {
    std::vector<LocalTitle> list;
    list.reserve(added.size());
    for (const auto& [file, t] : added) {
        list.push_back(t);
    }
    std::stable_sort(list.begin(), list.end(), addedBefore);
    return list;
}

// Trims white space and line ends at both ends.
std::string trimmed(std::string_view s) {
    std::string t = Text::trimWhitespace(s);
    auto isEnd = [](char c) {
        return c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    // Trimmed again after each line end, since removing one can uncover spaces before it: "a \n"
    // becomes "a " and then "a".
    while (!t.empty() && isEnd(t.back())) {
        t.pop_back();
        t = Text::trimWhitespace(t);
    }
    while (!t.empty() && isEnd(t.front())) {
        t.erase(t.begin());
        t = Text::trimWhitespace(t);
    }
    return t;
}

// These overloads let matching() read a LocalTitle and a plain Listing::Title in the same way.
std::string_view lnameOf(const LocalTitle& t) {
    return t.lname();
}
std::string_view lnameOf(const LocalCatalog::Listing::Title& t) {
    return t.lname;
}
std::string_view catOf(const LocalTitle& t) {
    return t.cat();
}
std::string_view catOf(const LocalCatalog::Listing::Title& t) {
    return t.cat;
}

// The positions of the titles that pass filter()'s conditions, in filter()'s order, of any
// list of titles that has size() and [].
template <typename Position = std::size_t, typename Titles>
std::vector<Position> matching(const Titles& titles, const std::string& q, const std::string& cat,
                               const std::string& host) {
    // The query is lowered because it is sought in lname, where it may stand at any place; an
    // empty one lets every title through.
    auto query = Text::lower(trimmed(q));
    auto key = Text::upper(trimmed(cat));
    if (!key.empty()) {
        // One character of the key: the first scalar, whatever its length in bytes.
        auto sc = Text::scalars(key);
        // The scalars are taken before key is cleared. "games" becomes "G", and "fx" becomes "F",
        // which selects the featured titles.
        key.clear();
        if (!sc.empty()) {
            Text::appendUtf8(key, sc[0]);
        }
    }
    std::vector<Position> out;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const auto& t = titles[i];
        if (!query.empty() && lnameOf(t).find(query) == std::string::npos) {
            continue;
        }
        if (!key.empty()) {
            // "F" is no cat() value to compare with: it stands for having a featured rank,
            // whatever the title's own category.
            bool pass = key == "F" ? t.featured.has_value() : catOf(t) == key;
            if (!pass) {
                continue;
            }
        }
        // "8" leaves out the gsOnly() titles, "gs" keeps those and the gsalso ones, and another
        // value, the empty one included, filters nothing by host.
        if (host == "8" && t.gsOnly()) {
            continue;
        }
        if (host == "gs" && !(t.gsOnly() || t.gsalso)) {
            continue;
        }
        out.push_back(static_cast<Position>(i));
    }
    // Featured titles come by rank instead of list order; equal ranks keep their list order.
    // Reading the optional is sound here because key "F" let through just the titles that have a
    // value.
    if (key == "F") {
        std::stable_sort(out.begin(), out.end(), [&titles](Position a, Position b) {
            return *titles[a].featured < *titles[b].featured;
        });
    }
    return out;
}

// A static string, so that status() can return a reference that outlives the call.
const std::string& noStatus() {
    static const std::string none;
    return none;
}

} // namespace

// The binary search needs marked sorted by file, which listing() sees to. A reference to a found
// status points into this listing and lives as long as it does.
const std::string& LocalCatalog::Listing::status(const std::string& file) const {
    auto it =
        std::lower_bound(marked.begin(), marked.end(), file,
                         [](const auto& entry, const std::string& f) { return entry.first < f; });
    return it != marked.end() && it->first == file ? it->second : noStatus();
}

// The positions returned index titles and statuses alike.
std::vector<std::size_t> LocalCatalog::Listing::filtered(const std::string& q,
                                                         const std::string& cat,
                                                         const std::string& host) const {
    return matching(*titles, q, cat, host);
}

std::shared_ptr<const LocalCatalog::Listing> LocalCatalog::listing() const {
    std::lock_guard g(lock_);
    // Made with the cache, so that both are of one revision.
    const auto titles = listedTitles();
    auto& shown = listedCache_->shown;
    // The plain rows are made once for each listedCache_, so calls between two changes of the list
    // share them.
    if (!shown) {
        std::vector<Listing::Title> made;
        made.reserve(titles->size());
        for (std::size_t i = 0; i < titles->size(); ++i) {
            const LocalTitle& t = (*titles)[i];
            made.push_back({std::string(t.name()), std::string(t.lname()), std::string(t.file()),
                            std::string(t.cat()), std::string(t.host()), t.bytes, t.blocks, t.boot,
                            t.gsalso, t.featured});
        }
        shown = std::make_shared<const std::vector<Listing::Title>>(std::move(made));
    }
    // The files with a status are few next to the titles: gathering them on every call costs
    // one walk over the record, and only a change among them or of the titles makes a new
    // listing.
    std::vector<std::pair<std::string, std::string>> marked;
    // Added files come first and the record's walk skips them, so a file that is both gets one
    // entry. Of the other two, "newer" wins over "yours", as in status().
    for (const auto& [file, t] : addedTitles_) {
        marked.emplace_back(file, "added");
    }
    record_.forEach([&](const ImageRecord::View& e) {
        if ((e.newer || e.yours) && e.present && !addedTitles_.count(std::string(e.file))) {
            marked.emplace_back(e.file, e.newer ? "newer" : "yours");
        }
    });
    // The order serves twice: for the comparison with the last listing and for the binary search
    // in Listing::status().
    std::sort(marked.begin(), marked.end());
    // The rows are compared by pointer, as a new list makes new rows, and the marks by value.
    // Returning the same object lets a caller see by its pointer that nothing changed.
    if (listingCache_ && listingCache_->titles == shown && listingCache_->marked == marked) {
        return listingCache_;
    }
    // A new object is made rather than the old one changed, because earlier callers may still be
    // reading that one.
    auto made = std::make_shared<Listing>();
    made->titles = shown;
    made->marked = std::move(marked);
    made->statuses.reserve(shown->size());
    for (const auto& t : *shown) {
        // One status goes in for each row, in the same order; without marks the search is skipped.
        made->statuses.push_back(made->marked.empty() ? noStatus() : made->status(t.file));
    }
    listingCache_ = std::move(made);
    return listingCache_;
}

LocalCatalog::Listed::Listed(std::shared_ptr<const std::vector<LocalTitle>> catalog,
                             std::vector<LocalTitle> added, std::vector<std::uint32_t> order)
    : catalog_(std::move(catalog)), added_(std::move(added)), order_(std::move(order)) {}

const LocalCatalog::Listed::Hub& LocalCatalog::Listed::hub() const {
    // Counted on first use and once for this list, even if several threads ask together; the list
    // itself does not change after it is built.
    std::call_once(hubOnce_, [this] {
        const auto& categories = cats();
        hub_.cats.assign(categories.size(), {0, 0});
        for (std::size_t i = 0; i < size(); ++i) {
            const LocalTitle& t = (*this)[i];
            const bool gsOnly = t.gsOnly();
            // A gsOnly() title adds to totalgs alone, a gsalso one to both totals, and the rest to
            // total8 alone. The two totals can therefore add up to more than the number of titles.
            hub_.total8 += gsOnly ? 0 : 1;
            hub_.totalgs += (gsOnly || t.gsalso) ? 1 : 0;
            const auto cat = t.cat();
            for (std::size_t c = 0; c < categories.size(); ++c) {
                // A featured title counts under "F" and under its own category too, by the same
                // test as in matching(), so the hub's numbers agree with what a category search
                // finds.
                const bool in =
                    categories[c].k == "F" ? t.featured.has_value() : cat == categories[c].k;
                if (in) {
                    hub_.cats[c].first += 1;
                    hub_.cats[c].second += gsOnly ? 0 : 1;
                }
            }
        }
    });
    return hub_;
}

std::vector<std::uint32_t> LocalCatalog::Listed::filtered(const std::string& q,
                                                          const std::string& cat,
                                                          const std::string& host) const {
    return matching<std::uint32_t>(*this, q, cat, host);
}

// The caller holds lock_. The title's own file decides; a missing part does not hide the title.
bool LocalCatalog::isListed(const LocalTitle& title) const {
    return record_.present(title.file());
}

// The caller holds lock_, which guards listedCache_. Lists already handed out stay valid for their
// holders. listedNow_ goes too, or count() would keep answering with the old size.
void LocalCatalog::dropListed() {
    listedCache_.reset();
    std::lock_guard l(listedLock_);
    listedNow_.reset();
}

std::shared_ptr<const LocalCatalog::Listed> LocalCatalog::listedTitles() const {
    std::lock_guard g(lock_);
    if (!listedCache_) {
        listedCache_.emplace();
    }
    auto& listed = listedCache_->listed;
    if (listed) {
        return listed;
    }
    const auto& catalog = *titles_;
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        if (isListed(catalog[i])) {
            // Positions are stored instead of titles, so the list costs four bytes for a catalog
            // title and shares the catalog's vector.
            order.push_back(static_cast<std::uint32_t>(i));
        }
    }
    if (!addedTitles_.empty()) {
        auto added = sortedAdded(addedTitles_);
        // Each added title goes before the first title whose lname is greater; the added
        // titles are in order, so one forward walk places them all.
        const auto first = static_cast<std::uint32_t>(catalog.size());
        std::vector<std::uint32_t> merged;
        merged.reserve(order.size() + added.size());
        std::size_t i = 0;
        for (std::uint32_t a = 0; a < added.size(); ++a) {
            // Catalog titles with an equal lname go first: "d" added to b, d, f gives b, d, the
            // added d, f.
            while (i < order.size() && !(added[a].lname() < catalog[order[i]].lname())) {
                merged.push_back(order[i++]);
            }
            merged.push_back(first + a);
        }
        // What the walk did not reach sorts after the last added title and follows unchanged.
        merged.insert(merged.end(), order.begin() + static_cast<std::ptrdiff_t>(i), order.end());
        listed = std::make_shared<const Listed>(titles_, std::move(added), std::move(merged));
    } else {
        order.shrink_to_fit();
        listed =
            std::make_shared<const Listed>(titles_, std::vector<LocalTitle>(), std::move(order));
    }
    std::lock_guard l(listedLock_);
    // Published under its own lock, so that count() can read it without lock_.
    listedNow_ = listed;
    return listed;
}

std::vector<LocalTitle> LocalCatalog::listed() const {
    const auto titles = listedTitles();
    std::vector<LocalTitle> list;
    list.reserve(titles->size());
    for (std::size_t i = 0; i < titles->size(); ++i) {
        list.push_back((*titles)[i]);
    }
    return list;
}

// While a list is held, this does not wait for lock_, which other work may be holding. listedLock_
// is released before listedTitles() is called, since that one takes lock_ first and listedLock_
// second; holding it here could deadlock.
std::int64_t LocalCatalog::count() const {
    {
        std::lock_guard l(listedLock_);
        if (listedNow_) {
            return static_cast<std::int64_t>(listedNow_->size());
        }
    }
    return static_cast<std::int64_t>(listedTitles()->size());
}

bool LocalCatalog::enabled() const {
    std::lock_guard g(lock_);
    return hasCatalog_;
}

std::int64_t LocalCatalog::synced() const {
    std::lock_guard g(lock_);
    return syncedAt_;
}

LocalCatalog::FileSet LocalCatalog::have() const {
    std::lock_guard g(lock_);
    FileSet present;
    record_.forEach([&present](const ImageRecord::View& e) {
        if (e.present) {
            present.emplace(e.file);
        }
    });
    return present;
}

// The caller holds lock_, and to must not exceed the size of titles.
LocalCatalog::FileSet LocalCatalog::presentParts(const Listed& titles, std::size_t from,
                                                 std::size_t to) const {
    FileSet present;
    for (std::size_t i = from; i < to; ++i) {
        for (const auto p : titles[i].parts()) {
            if (record_.present(p.file)) {
                present.emplace(p.file);
            }
        }
    }
    return present;
}

LocalCatalog::Counts LocalCatalog::counts() const {
    Counts c;
    c.titles = count();
    std::lock_guard g(lock_);
    c.added = static_cast<std::int64_t>(addedTitles_.size());
    // Counts present files, not titles, so images can exceed titles where titles have parts. An
    // entry that is both yours and newer counts in both.
    record_.forEach([&c](const ImageRecord::View& e) {
        if (!e.present) {
            return;
        }
        c.images += 1;
        c.bytes += e.bytes;
        c.yours += e.yours ? 1 : 0;
        c.newer += e.newer ? 1 : 0;
    });
    return c;
}

std::vector<LocalImage> LocalCatalog::imageRows(const std::string& which) const {
    // The entries are sorted in place under the lock, by a key each, and copied once.
    std::lock_guard g(lock_);
    std::vector<std::pair<std::string, LocalImage>> picked;
    picked.reserve(record_.presentCount());
    record_.forEach([&](const ImageRecord::View& e) {
        // A value of which other than "yours" or "newer" selects the present files without a
        // further test. An entry with both marks appears in either selection, though status()
        // reports it as "newer".
        if (!e.present || (which == "yours" && !e.yours) || (which == "newer" && !e.newer)) {
            return;
        }
        // The lowered name is made once here instead of in each comparison of the sort.
        picked.emplace_back(Text::lower(e.file), e.image());
    });
    // Names that differ just in case, such as "A.po" and "a.po", have equal keys and are ordered
    // by their exact spelling.
    std::sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) {
        if (const int c = a.first.compare(b.first); c != 0) {
            return c < 0;
        }
        return a.second.file < b.second.file;
    });
    std::vector<LocalImage> out;
    out.reserve(picked.size());
    for (auto& [key, e] : picked) {
        out.push_back(std::move(e));
    }
    return out;
}

// Applies the same precedence as listing(): added, newer, yours. A file that is unknown or not
// present gives an empty text, as does an unmarked one.
std::string LocalCatalog::status(const std::string& file) const {
    std::lock_guard g(lock_);
    if (addedTitles_.count(file)) {
        return "added";
    }
    if (const auto e = record_.view(file); e && e->present) {
        if (e->newer) {
            return "newer";
        }
        return e->yours ? "yours" : "";
    }
    return "";
}

std::vector<LocalTitle> LocalCatalog::filter(const std::string& q, const std::string& cat,
                                             const std::string& host) const {
    // The snapshot is held until the copies are made, as the positions found are valid for this
    // list alone.
    const auto all = listedTitles();
    std::vector<LocalTitle> out;
    for (auto i : all->filtered(q, cat, host)) {
        out.push_back((*all)[i]);
    }
    return out;
}

std::vector<LocalTitle> LocalCatalog::addedList() const {
    std::lock_guard g(lock_);
    // Sorted as for the merge in listedTitles(), so the added titles appear here in the same
    // relative order as in the full list.
    return sortedAdded(addedTitles_);
}

} // namespace vusk

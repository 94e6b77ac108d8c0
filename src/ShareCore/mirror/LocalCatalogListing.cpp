#include <algorithm>

#include "common/Text.h"
#include "mirror/LocalCatalog.h"
#include "mirror/LocalCatalogInternal.h"

namespace vusk {

using namespace localcatalog;

namespace {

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

// The positions of the titles that pass filter()'s conditions, in filter()'s order.
template <typename TitleT>
std::vector<std::size_t> matching(const std::vector<TitleT>& titles, const std::string& q,
                                  const std::string& cat, const std::string& host) {
    auto query = Text::lower(trimmed(q));
    auto key = Text::upper(trimmed(cat));
    if (!key.empty()) {
        // One character of the key: the first scalar, whatever its length in bytes.
        auto sc = Text::scalars(key);
        key.clear();
        if (!sc.empty()) {
            Text::appendUtf8(key, sc[0]);
        }
    }
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const auto& t = titles[i];
        if (!query.empty() && lnameOf(t).find(query) == std::string::npos) {
            continue;
        }
        if (!key.empty()) {
            bool pass = key == "F" ? t.featured.has_value() : catOf(t) == key;
            if (!pass) {
                continue;
            }
        }
        if (host == "8" && t.gsOnly()) {
            continue;
        }
        if (host == "gs" && !(t.gsOnly() || t.gsalso)) {
            continue;
        }
        out.push_back(i);
    }
    if (key == "F") {
        std::stable_sort(out.begin(), out.end(), [&titles](std::size_t a, std::size_t b) {
            return *titles[a].featured < *titles[b].featured;
        });
    }
    return out;
}

const std::string& noStatus() {
    static const std::string none;
    return none;
}

} // namespace

const std::string& LocalCatalog::Listing::status(const std::string& file) const {
    auto it =
        std::lower_bound(marked.begin(), marked.end(), file,
                         [](const auto& entry, const std::string& f) { return entry.first < f; });
    return it != marked.end() && it->first == file ? it->second : noStatus();
}

std::vector<std::size_t> LocalCatalog::Listing::filtered(const std::string& q,
                                                         const std::string& cat,
                                                         const std::string& host) const {
    return matching(*titles, q, cat, host);
}

std::shared_ptr<const LocalCatalog::Listing> LocalCatalog::listing() const {
    std::lock_guard g(lock_);
    if (!listedCache_) {
        listedCache_.emplace();
    }
    auto& shown = listedCache_->shown;
    if (!shown) {
        const auto order = listedOrder();
        std::vector<Listing::Title> made;
        made.reserve(order.size());
        for (const LocalTitle* t : order) {
            made.push_back({std::string(t->name()), std::string(t->lname()), std::string(t->file()),
                            std::string(t->cat()), std::string(t->host()), t->bytes, t->blocks,
                            t->boot, t->gsalso, t->featured});
        }
        shown = std::make_shared<const std::vector<Listing::Title>>(std::move(made));
    }
    // The files with a status are few next to the titles: gathering them on every call costs
    // one walk over the record, and only a change among them or of the titles makes a new
    // listing.
    std::vector<std::pair<std::string, std::string>> marked;
    for (const auto& [file, t] : addedTitles_) {
        marked.emplace_back(file, "added");
    }
    for (const auto& [file, e] : images_) {
        if ((e.newer || e.yours) && !addedTitles_.count(file) && have_.count(file)) {
            marked.emplace_back(file, e.newer ? "newer" : "yours");
        }
    }
    std::sort(marked.begin(), marked.end());
    if (listingCache_ && listingCache_->titles == shown && listingCache_->marked == marked) {
        return listingCache_;
    }
    auto made = std::make_shared<Listing>();
    made->titles = shown;
    made->marked = std::move(marked);
    made->statuses.reserve(shown->size());
    for (const auto& t : *shown) {
        made->statuses.push_back(made->marked.empty() ? noStatus() : made->status(t.file));
    }
    listingCache_ = std::move(made);
    return listingCache_;
}

std::vector<const LocalTitle*> LocalCatalog::listedOrder() const {
    std::vector<const LocalTitle*> list;
    list.reserve(titles_->size() + addedTitles_.size());
    for (const auto& t : *titles_) {
        if (have_.count(t.file())) {
            list.push_back(&t);
        }
    }
    if (addedTitles_.empty()) {
        return list;
    }
    std::vector<const LocalTitle*> added;
    added.reserve(addedTitles_.size());
    for (const auto& [file, t] : addedTitles_) {
        added.push_back(&t);
    }
    std::stable_sort(added.begin(), added.end(),
                     [](const LocalTitle* a, const LocalTitle* b) { return addedBefore(*a, *b); });
    // Each added title goes before the first title whose lname is greater; the added titles
    // are in order, so one forward walk places them all.
    std::vector<const LocalTitle*> merged;
    merged.reserve(list.size() + added.size());
    std::size_t i = 0;
    for (const LocalTitle* a : added) {
        while (i < list.size() && !(a->lname() < list[i]->lname())) {
            merged.push_back(list[i++]);
        }
        merged.push_back(a);
    }
    while (i < list.size()) {
        merged.push_back(list[i++]);
    }
    return merged;
}

std::shared_ptr<const std::vector<LocalTitle>> LocalCatalog::listedShared() const {
    std::lock_guard g(lock_);
    if (!listedCache_) {
        listedCache_.emplace();
    }
    auto& whole = listedCache_->whole;
    if (!whole) {
        const auto order = listedOrder();
        std::vector<LocalTitle> list;
        list.reserve(order.size());
        for (const LocalTitle* t : order) {
            list.push_back(*t);
        }
        whole = std::make_shared<const std::vector<LocalTitle>>(std::move(list));
    }
    return whole;
}

std::vector<LocalTitle> LocalCatalog::listed() const {
    return *listedShared();
}

std::int64_t LocalCatalog::count() const {
    std::lock_guard g(lock_);
    if (listedCache_ && listedCache_->shown) {
        return static_cast<std::int64_t>(listedCache_->shown->size());
    }
    return static_cast<std::int64_t>(listing()->titles->size());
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
    return have_;
}

LocalCatalog::Counts LocalCatalog::counts() const {
    std::lock_guard g(lock_);
    Counts c;
    c.titles = static_cast<std::int64_t>(listing()->titles->size());
    c.added = static_cast<std::int64_t>(addedTitles_.size());
    for (const auto& file : have_) {
        auto it = images_.find(file);
        if (it == images_.end()) {
            continue;
        }
        c.images += 1;
        c.bytes += it->second.bytes;
        c.yours += it->second.yours ? 1 : 0;
        c.newer += it->second.newer ? 1 : 0;
    }
    return c;
}

std::vector<LocalImage> LocalCatalog::imageRows(const std::string& which) const {
    // The entries are sorted in place under the lock, by a key each, and copied once.
    std::lock_guard g(lock_);
    std::vector<std::pair<std::string, const LocalImage*>> picked;
    picked.reserve(have_.size());
    for (const auto& file : have_) {
        auto it = images_.find(file);
        if (it == images_.end()) {
            continue;
        }
        const auto& e = it->second;
        if ((which == "yours" && !e.yours) || (which == "newer" && !e.newer)) {
            continue;
        }
        picked.emplace_back(Text::lower(e.file), &e);
    }
    std::sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) {
        if (const int c = a.first.compare(b.first); c != 0) {
            return c < 0;
        }
        return a.second->file < b.second->file;
    });
    std::vector<LocalImage> out;
    out.reserve(picked.size());
    for (const auto& [key, e] : picked) {
        out.push_back(*e);
    }
    return out;
}

std::string LocalCatalog::status(const std::string& file) const {
    std::lock_guard g(lock_);
    if (addedTitles_.count(file)) {
        return "added";
    }
    auto it = images_.find(file);
    if (it != images_.end() && have_.count(file)) {
        if (it->second.newer) {
            return "newer";
        }
        return it->second.yours ? "yours" : "";
    }
    return "";
}

std::vector<LocalTitle> LocalCatalog::filter(const std::string& q, const std::string& cat,
                                             const std::string& host) const {
    auto all = listedShared();
    std::vector<LocalTitle> out;
    for (auto i : matching(*all, q, cat, host)) {
        out.push_back((*all)[i]);
    }
    return out;
}

std::vector<LocalTitle> LocalCatalog::addedList() const {
    std::lock_guard g(lock_);
    return sortedAdded(addedTitles_);
}

} // namespace vusk

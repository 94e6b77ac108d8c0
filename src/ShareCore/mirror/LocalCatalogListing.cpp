#include <algorithm>

#include "common/Text.h"
#include "mirror/LocalCatalog.h"
#include "mirror/LocalCatalogInternal.h"

namespace vusk {

using namespace localcatalog;

namespace {

bool addedBefore(const LocalTitle& a, const LocalTitle& b) {
    if (a.lname != b.lname) {
        return a.lname < b.lname;
    }
    return a.file < b.file;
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

} // namespace

std::shared_ptr<const std::vector<LocalTitle>> LocalCatalog::listedShared() const {
    std::lock_guard g(lock_);
    if (listedCache_) {
        return listedCache_;
    }
    std::vector<LocalTitle> list;
    list.reserve(titles_.size() + addedTitles_.size());
    for (const auto& t : titles_) {
        if (have_.count(t.file)) {
            list.push_back(t);
        }
    }
    // Each added title goes before the first title whose lname is greater; the added titles
    // are in order, so one forward walk places them all.
    auto added = sortedAdded(addedTitles_);
    if (!added.empty()) {
        std::vector<LocalTitle> merged;
        merged.reserve(list.size() + added.size());
        std::size_t i = 0;
        for (auto& a : added) {
            while (i < list.size() && !(a.lname < list[i].lname)) {
                merged.push_back(std::move(list[i++]));
            }
            merged.push_back(std::move(a));
        }
        while (i < list.size()) {
            merged.push_back(std::move(list[i++]));
        }
        list = std::move(merged);
    }
    listedCache_ = std::make_shared<const std::vector<LocalTitle>>(std::move(list));
    return listedCache_;
}

std::vector<LocalTitle> LocalCatalog::listed() const {
    return *listedShared();
}

std::int64_t LocalCatalog::count() const {
    return static_cast<std::int64_t>(listedShared()->size());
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
    c.titles = static_cast<std::int64_t>(listedShared()->size());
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
    std::vector<std::pair<std::string, LocalImage>> rows;
    {
        std::lock_guard g(lock_);
        for (const auto& file : have_) {
            auto it = images_.find(file);
            if (it == images_.end()) {
                continue;
            }
            const auto& e = it->second;
            if ((which == "yours" && !e.yours) || (which == "newer" && !e.newer)) {
                continue;
            }
            rows.emplace_back(Text::lower(e.file), e);
        }
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return a.second.file < b.second.file;
    });
    std::vector<LocalImage> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        out.push_back(std::move(r.second));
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
    auto all = listedShared();
    std::vector<LocalTitle> out;
    for (const auto& t : *all) {
        if (!query.empty() && t.lname.find(query) == std::string::npos) {
            continue;
        }
        if (!key.empty()) {
            bool pass = key == "F" ? t.featured.has_value() : t.cat == key;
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
        out.push_back(t);
    }
    if (key == "F") {
        std::stable_sort(out.begin(), out.end(), [](const LocalTitle& a, const LocalTitle& b) {
            return *a.featured < *b.featured;
        });
    }
    return out;
}

std::vector<LocalTitle> LocalCatalog::addedList() const {
    std::lock_guard g(lock_);
    return sortedAdded(addedTitles_);
}

} // namespace vusk

#include "mirror/SyncPlan.h"

#include <algorithm>
#include <sys/stat.h>

#include "common/Text.h"
#include "mirror/LocalCatalogInternal.h"

namespace vusk {

using namespace localcatalog;

namespace {

// Where a catalog file's address stands: a title's position, and 0 for its own address or
// the number of its part.
struct Where {
    std::uint32_t title = 0;
    std::uint32_t part = 0;
};

std::string_view urlAt(const std::vector<LocalTitle>& titles, Where w) {
    const auto& t = titles[w.title];
    return w.part == 0 ? t.url() : t.part(w.part - 1).url;
}

std::string_view fileAt(const std::vector<LocalTitle>& titles, Where w) {
    const auto& t = titles[w.title];
    return w.part == 0 ? t.file() : t.part(w.part - 1).file;
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The record's order of names: lower-cased names, then the names themselves. An ASCII name is
// lowered as it is compared; any other is compared by the lower-cased copy given.
int compareLowered(std::string_view a, const std::string* lowA, std::string_view b,
                   const std::string* lowB) {
    if (!lowA && !lowB) {
        auto low = [](char c) {
            return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        };
        auto n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            auto x = low(a[i]);
            auto y = low(b[i]);
            if (x != y) {
                return x < y ? -1 : 1;
            }
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    std::string ka = lowA ? *lowA : Text::lower(a);
    std::string kb = lowB ? *lowB : Text::lower(b);
    auto c = ka.compare(kb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The host part of an address as it is written, not lower-cased (LocalCatalog::host lowers it).
std::string_view hostPart(std::string_view url) {
    auto scheme = url.rfind("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    return rest.substr(0, rest.find('/'));
}

// Two hosts as written, compared as LocalCatalog::host gives them: lower-cased.
int compareHosts(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) {
        return compareLowered(a, nullptr, b, nullptr);
    }
    auto c = Text::lower(a).compare(Text::lower(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool beforeInRecord(std::string_view a, const std::string* lowA, std::string_view b,
                    const std::string* lowB) {
    int c = compareLowered(a, lowA, b, lowB);
    return c != 0 ? c < 0 : a < b;
}

// Names in the record's order.
void sortInRecordOrder(std::vector<std::string_view>& names) {
    std::vector<std::string> lowered(names.size());
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        order[i] = i;
        if (!isAscii(names[i])) {
            lowered[i] = Text::lower(names[i]);
        }
    }
    auto low = [&](std::size_t i) {
        return isAscii(names[i]) ? nullptr : &lowered[i];
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return beforeInRecord(names[a], low(a), names[b], low(b));
    });
    std::vector<std::string_view> sorted;
    sorted.reserve(names.size());
    for (auto i : order) {
        sorted.push_back(names[i]);
    }
    names = std::move(sorted);
}

// Every file of the catalog once, in the record's order: where the last address that names it
// stands, and the bytes of the last title whose own file it is (none when only parts name it).
// A name is read from its title where it stands, never copied: a catalog may name millions.
class CatalogFiles {
public:
    static constexpr std::uint32_t noTitle = UINT32_MAX;
    // 16 bytes: a catalog may name millions of files.
    struct Entry {
        Where at;
        // The last title whose own file it is (its bytes are the file's), or noTitle.
        std::uint32_t owner = noTitle;
        // The order in which the catalog names it; whether as a title's own file; whether the
        // name is not ASCII, so that lowered_ holds its lower-cased copy.
        std::uint32_t seq : 30 = 0;
        std::uint32_t own : 1 = 0;
        std::uint32_t lowered : 1 = 0;
    };

    explicit CatalogFiles(const std::vector<LocalTitle>& catalog) : titles_(&catalog) {
        std::size_t n = 0;
        for (const auto& t : catalog) {
            n += 1 + t.partCount();
        }
        entries_.reserve(n);
        auto add = [&](std::string_view file, Where at, bool own) {
            Entry e;
            e.at = at;
            e.owner = own ? at.title : noTitle;
            e.seq = static_cast<std::uint32_t>(entries_.size()) & 0x3fffffffu;
            e.own = own ? 1u : 0u;
            if (!isAscii(file)) {
                lowered_.emplace_back(std::uint32_t{e.seq}, Text::lower(file));
                e.lowered = 1u;
            }
            entries_.push_back(e);
        };
        for (std::size_t i = 0; i < catalog.size(); ++i) {
            const auto& t = catalog[i];
            auto index = static_cast<std::uint32_t>(i);
            add(t.file(), {index, 0}, true);
            for (std::size_t k = 0; k < t.partCount(); ++k) {
                add(t.part(k).file, {index, static_cast<std::uint32_t>(k + 1)}, false);
            }
        }
        std::sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
            if (file(a) != file(b)) {
                return before(a, b);
            }
            return a.seq < b.seq;
        });
        // Each run of one file becomes its last naming, with the last title whose own file it
        // is.
        std::size_t out = 0;
        for (std::size_t i = 0; i < entries_.size();) {
            std::size_t j = i;
            std::uint32_t owner = noTitle;
            while (j < entries_.size() && file(entries_[j]) == file(entries_[i])) {
                if (entries_[j].own) {
                    owner = entries_[j].owner;
                }
                ++j;
            }
            Entry last = entries_[j - 1];
            last.owner = owner;
            entries_[out++] = last;
            i = j;
        }
        entries_.resize(out);
        entries_.shrink_to_fit();
    }

    std::string_view file(const Entry& e) const { return fileAt(*titles_, e.at); }
    // The titles now stand in another list, each catalog title at its place in landed (none:
    // at the same place).
    void moved(const std::vector<LocalTitle>& to, const std::vector<std::uint32_t>* landed) {
        if (landed) {
            for (auto& e : entries_) {
                e.at.title = (*landed)[e.at.title];
                if (e.owner != noTitle) {
                    e.owner = (*landed)[e.owner];
                }
            }
        }
        titles_ = &to;
    }
    // The bytes of the file by its catalog: those of the last title whose own file it is.
    std::uint64_t bytes(const Entry& e) const {
        return e.owner == noTitle ? 0 : (*titles_)[e.owner].bytes;
    }

    const Entry* find(std::string_view file) const {
        std::string low;
        const std::string* key = nullptr;
        if (!isAscii(file)) {
            low = Text::lower(file);
            key = &low;
        }
        auto it = std::lower_bound(entries_.begin(), entries_.end(), file,
                                   [&](const Entry& e, std::string_view f) {
                                       return beforeInRecord(this->file(e), lowered(e), f, key);
                                   });
        return it != entries_.end() && this->file(*it) == file ? &*it : nullptr;
    }
    bool count(std::string_view file) const { return find(file) != nullptr; }

    std::vector<Entry>& entries() { return entries_; }
    void clear() {
        entries_ = {};
        lowered_ = {};
    }

private:
    const std::string* lowered(const Entry& e) const {
        if (!e.lowered) {
            return nullptr;
        }
        auto it = std::lower_bound(lowered_.begin(), lowered_.end(), e.seq,
                                   [](const std::pair<std::uint32_t, std::string>& l,
                                      std::uint32_t s) { return l.first < s; });
        return &it->second;
    }
    bool before(const Entry& a, const Entry& b) const {
        return beforeInRecord(file(a), lowered(a), file(b), lowered(b));
    }

    const std::vector<LocalTitle>* titles_;
    std::vector<std::pair<std::uint32_t, std::string>> lowered_; // by seq, the names not ASCII
    std::vector<Entry> entries_;
};

} // namespace

std::string_view SyncPlan::adoptedFile(std::size_t i) const {
    return fileAt(*titles, {adopted[i].title, adopted[i].part});
}

LocalImage SyncPlan::adoptedImage(std::size_t i) const {
    const auto& a = adopted[i];
    LocalImage e;
    e.file = adoptedFile(i);
    e.url = urlAt(*titles, {a.title, a.part});
    e.bytes = a.bytes;
    e.mtime = a.mtime;
    e.yours = true;
    return e;
}

LocalCatalog::WorkItem SyncPlan::item(std::size_t i) const {
    const auto& w = work[i];
    Where at{w.title, w.part};
    std::string url(urlAt(*titles, at));
    auto m = mirror->find(url);
    std::string src = m ? std::string(*m) : url;
    return {std::string(fileAt(*titles, at)), std::move(url), std::move(src), w.fetch, false};
}

SyncPlan SyncPlan::make(Input in) {
    SyncPlan plan;
    if (!in.mirror) {
        in.mirror = std::make_shared<const CopyMap>();
    }
    static const std::vector<LocalTitle> none;
    const auto& catalog = in.catalog ? *in.catalog : none;
    CatalogFiles catalogMap(catalog);
    static const ImageRecord emptyRecord;
    const ImageRecord& record = in.record ? *in.record : emptyRecord;
    auto& resetFiles = plan.resetFiles;
    if (in.reset.kind == LocalCatalog::Reset::Kind::files) {
        resetFiles.insert(in.reset.fileNames.begin(), in.reset.fileNames.end());
    } else if (in.reset.kind == LocalCatalog::Reset::Kind::yours) {
        record.forEach([&resetFiles](const ImageRecord::View& e) {
            if (e.yours) {
                resetFiles.emplace(e.file);
            }
        });
    }
    for (const auto& n : resetFiles) {
        if (!catalogMap.count(n) && record.contains(n)) {
            plan.notYours.push_back(n);
        }
    }
    std::sort(plan.notYours.begin(), plan.notYours.end());
    // The user's images as the plan leaves them: the reset ones no longer in the catalog are
    // no more.
    const auto isYours = [&plan](const ImageRecord::View& e) {
        return e.yours && !std::binary_search(plan.notYours.begin(), plan.notYours.end(), e.file);
    };

    // Titles gone from the catalog stay, retired, while the folder holds an image of theirs
    // that is the user's.
    std::unordered_set<std::string> keepSet;
    const auto& before = in.titles ? *in.titles : none;
    for (const auto& t : before) {
        if (catalogMap.count(t.file())) {
            continue;
        }
        std::vector<std::string_view> files{t.file()};
        for (auto p : t.parts()) {
            files.push_back(p.file);
        }
        bool owned = std::any_of(files.begin(), files.end(), [&](std::string_view f) {
            if (catalogMap.count(f)) {
                return false;
            }
            const auto e = record.view(f);
            return e && e->present && isYours(*e);
        });
        if (!owned) {
            continue;
        }
        if (!t.retired) {
            plan.newlyRetired.emplace_back(t.name());
        }
        LocalTitle copy = t;
        copy.retired = true;
        plan.kept.push_back(std::move(copy));
        for (auto f : files) {
            keepSet.emplace(f);
        }
    }

    std::vector<std::string> gone;
    record.forEach([&](const ImageRecord::View& e) {
        if (catalogMap.count(e.file) || keepSet.count(std::string(e.file)) ||
            (isYours(e) && e.present)) {
            return;
        }
        gone.emplace_back(e.file);
    });
    std::vector<std::string_view> goneViews(gone.begin(), gone.end());
    sortInRecordOrder(goneViews);
    plan.gone.reserve(goneViews.size());
    for (auto g : goneViews) {
        plan.gone.emplace_back(g);
    }
    for (const auto& f : plan.gone) {
        if (record.present(f)) {
            plan.presentGone.push_back(f);
        }
    }
    // A catalog that lost much of this copy at once is more likely broken than right.
    auto n = static_cast<std::int64_t>(record.size());
    auto p = static_cast<std::int64_t>(plan.presentGone.size());
    plan.tooMany = n <= 31 ? p >= 9 : p > n / 4;

    // The kept titles merged in as LocalCatalog::merge places them: each before the first
    // title whose lname is greater; where each catalog title lands is noted. Without any, the
    // titles are the catalog's own list.
    std::shared_ptr<const std::vector<LocalTitle>> titles;
    std::vector<std::uint32_t> landed;
    if (plan.kept.empty()) {
        titles =
            in.catalog ? std::move(in.catalog) : std::make_shared<const std::vector<LocalTitle>>();
    } else {
        std::vector<LocalTitle> merged;
        std::vector<std::uint32_t> order(catalog.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = static_cast<std::uint32_t>(i);
        }
        const auto catalogSize = static_cast<std::uint32_t>(catalog.size());
        auto lnameOf = [&](std::uint32_t i) {
            return i < catalogSize ? catalog[i].lname() : plan.kept[i - catalogSize].lname();
        };
        for (std::size_t k = 0; k < plan.kept.size(); ++k) {
            auto lname = plan.kept[k].lname();
            auto at = std::find_if(order.begin(), order.end(),
                                   [&](std::uint32_t i) { return lname < lnameOf(i); });
            order.insert(at, catalogSize + static_cast<std::uint32_t>(k));
        }
        landed.resize(catalog.size());
        merged.reserve(order.size());
        for (std::size_t j = 0; j < order.size(); ++j) {
            if (order[j] < catalogSize) {
                landed[order[j]] = static_cast<std::uint32_t>(j);
                merged.push_back(catalog[order[j]]);
            } else {
                merged.push_back(plan.kept[order[j] - catalogSize]);
            }
        }
        titles = std::make_shared<const std::vector<LocalTitle>>(std::move(merged));
    }
    plan.titles = titles;
    const auto& all = *titles;
    catalogMap.moved(all, landed.empty() ? nullptr : &landed);

    // A catalog file as found in the folder: the same for every address that names it.
    const auto onDisk = [&in](const CatalogFiles::Entry& entry) {
        return in.disk.at(entry.seq);
    };
    const auto isReset = [&resetFiles](std::string_view file) {
        return !resetFiles.empty() && resetFiles.count(std::string(file)) != 0;
    };
    // Catalog files already in the folder that the record does not know are the user's.
    const auto& entries = catalogMap.entries();
    std::vector<bool> adopted(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const auto d = onDisk(entry);
        if (!d || !d->regular) {
            continue;
        }
        auto file = catalogMap.file(entry);
        if (record.contains(file) || isReset(file)) {
            continue;
        }
        adopted[i] = true;
        plan.adopted.push_back({entry.at.title, entry.at.part, d->bytes, d->mtime});
    }
    // Found in the record's order, which is the names' own nearly always.
    const auto byName = [&plan](const Adopted& a, const Adopted& b) {
        return fileAt(*plan.titles, {a.title, a.part}) < fileAt(*plan.titles, {b.title, b.part});
    };
    if (!std::is_sorted(plan.adopted.begin(), plan.adopted.end(), byName)) {
        std::sort(plan.adopted.begin(), plan.adopted.end(), byName);
    }
    // The images of the catalog's own hosts first, then those of each other host together, in
    // the order of the hosts' names. A catalog may name as many hosts as images, so a host is
    // never copied: it is read from the address where it stands (the title's, or its copy's in
    // the copy map) whenever two are compared.
    const auto& copies = *in.mirror;
    constexpr std::uint32_t noCopy = UINT32_MAX;
    std::vector<Work> work;
    work.reserve(entries.size());
    std::vector<std::uint32_t> copyOf; // by position in work: the copy's place in copies
    copyOf.reserve(entries.size());
    std::vector<bool> own; // by position in work: served by the catalog's own hosts
    own.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const auto file = catalogMap.file(entry);
        const auto d = onDisk(entry);
        const bool exists = d && d->exists;
        Work w{entry.at.title, entry.at.part, false};
        const bool recorded = adopted[i] || record.contains(file);
        if (!(recorded && exists && !isReset(file))) {
            w.fetch = true;
            // An image past the download's bound is refused when it comes, whatever the
            // catalog claims, so its claim takes no room; one claim of an absurd size must not
            // stop every other download. Saturates instead of wrapping: a sum past 64 bits
            // surely does not fit.
            const auto bytes = catalogMap.bytes(entry);
            if (bytes <= static_cast<std::uint64_t>(ImageDownloader::maxImageBytes) &&
                __builtin_add_overflow(plan.need, bytes, &plan.need)) {
                plan.need = UINT64_MAX;
            }
        }
        auto url = urlAt(all, entry.at);
        auto copy = copies.position(url);
        auto h = LocalCatalog::host(copy ? copies.at(*copy).second : url);
        own.push_back(h == in.catalogHost || LocalCatalog::headHosts().count(h) != 0);
        copyOf.push_back(copy ? static_cast<std::uint32_t>(*copy) : noCopy);
        plan.fetches += w.fetch ? 1 : 0;
        work.push_back(w);
    }
    // The catalog's files are all planned: their table goes before the order is made.
    catalogMap.clear();

    auto hostOf = [&](std::uint32_t i) -> std::string_view {
        if (own[i]) {
            return {};
        }
        return hostPart(copyOf[i] == noCopy ? urlAt(all, {work[i].title, work[i].part})
                                            : copies.at(copyOf[i]).second);
    };
    bool oneHost = true;
    for (std::uint32_t i = 1; i < work.size() && oneHost; ++i) {
        oneHost = compareHosts(hostOf(0), hostOf(i)) == 0;
    }
    if (oneHost) {
        plan.work = std::move(work);
    } else {
        std::vector<std::uint32_t> order(work.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            int c = compareHosts(hostOf(a), hostOf(b));
            return c != 0 ? c < 0 : a < b;
        });
        plan.work.reserve(work.size());
        for (auto i : order) {
            plan.work.push_back(work[i]);
        }
    }
    plan.mirror = std::move(in.mirror);
    return plan;
}

void SyncPlan::Disk::add(std::uint32_t place, const OnDisk& found) {
    if (!found.exists && !found.regular) {
        return;
    }
    found_.push_back({found.bytes, found.mtime, place, found.exists, found.regular});
}

std::optional<SyncPlan::OnDisk> SyncPlan::Disk::at(std::uint32_t place) const {
    auto it = std::lower_bound(found_.begin(), found_.end(), place,
                               [](const Found& f, std::uint32_t p) { return f.place < p; });
    if (it == found_.end() || it->place != place) {
        return std::nullopt;
    }
    return OnDisk{it->exists, it->regular, it->bytes, it->mtime};
}

SyncPlan::Disk SyncPlan::look(const std::filesystem::path& disks,
                              const std::vector<LocalTitle>& catalog) {
    Disk disk;
    std::size_t places = 0;
    for (const auto& t : catalog) {
        places += 1 + t.partCount();
    }
    disk.reserve(places);
    std::uint32_t place = 0;
    std::string path = disks.string() + "/";
    const auto base = path.size();
    auto lookUp = [&](std::string_view file) {
        path.resize(base);
        path += file;
        OnDisk d;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            d.regular = S_ISREG(st.st_mode);
            d.exists = !S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) == 0;
            d.bytes = static_cast<std::uint64_t>(st.st_size);
            d.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        }
        disk.add(place++, d);
    };
    for (const auto& t : catalog) {
        lookUp(t.file());
        for (auto p : t.parts()) {
            lookUp(p.file);
        }
    }
    return disk;
}

} // namespace vusk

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

// Names in the record's order: lower-cased names, then the names themselves. Only the names
// that are not plain ASCII keep a lower-cased copy while they are sorted.
void sortInRecordOrder(std::vector<std::string_view>& names) {
    struct Keyed {
        std::string_view name;
        std::uint32_t lowered; // position in lowered, or none for an ASCII name
    };
    constexpr std::uint32_t ascii = UINT32_MAX;
    std::vector<std::string> lowered;
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (auto n : names) {
        bool plain = std::all_of(n.begin(), n.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (plain) {
            keyed.push_back({n, ascii});
        } else {
            lowered.push_back(Text::lower(n));
            keyed.push_back({n, static_cast<std::uint32_t>(lowered.size() - 1)});
        }
    }
    auto low = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    auto compare = [&](const Keyed& a, const Keyed& b) {
        if (a.lowered == ascii && b.lowered == ascii) {
            auto n = std::min(a.name.size(), b.name.size());
            for (std::size_t i = 0; i < n; ++i) {
                auto x = static_cast<unsigned char>(low(a.name[i]));
                auto y = static_cast<unsigned char>(low(b.name[i]));
                if (x != y) {
                    return x < y ? -1 : 1;
                }
            }
            return a.name.size() == b.name.size() ? 0 : (a.name.size() < b.name.size() ? -1 : 1);
        }
        auto key = [&](const Keyed& k) {
            return k.lowered == ascii ? Text::lower(k.name) : lowered[k.lowered];
        };
        auto c = key(a).compare(key(b));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    };
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        int c = compare(a, b);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        names[i] = keyed[i].name;
    }
}

} // namespace

LocalCatalog::WorkItem SyncPlan::item(std::size_t i) const {
    const auto& w = work[i];
    Where at{w.title, w.part};
    std::string url(urlAt(*titles, at));
    auto m = mirror.find(url);
    std::string src = m == mirror.end() ? url : m->second;
    return {std::string(fileAt(*titles, at)), std::move(url), std::move(src), w.fetch, false};
}

SyncPlan SyncPlan::make(Input in) {
    SyncPlan plan;
    // Every file of the catalog, by the views into its titles: where its address stands, and
    // the catalog's bytes of a title's own file. A title's texts stay where they are while the
    // titles move.
    struct Entry {
        Where at;
        std::uint64_t bytes = 0;
    };
    std::unordered_map<std::string_view, Entry> catalogMap;
    catalogMap.reserve(in.catalog.size());
    for (std::size_t i = 0; i < in.catalog.size(); ++i) {
        const auto& t = in.catalog[i];
        auto index = static_cast<std::uint32_t>(i);
        auto& e = catalogMap[t.file()];
        e.at = {index, 0};
        e.bytes = t.bytes;
        for (std::size_t k = 0; k < t.partCount(); ++k) {
            catalogMap[t.part(k).file].at = {index, static_cast<std::uint32_t>(k + 1)};
        }
    }
    auto& images = in.images;
    auto& resetFiles = plan.resetFiles;
    if (in.reset.kind == LocalCatalog::Reset::Kind::files) {
        resetFiles.insert(in.reset.fileNames.begin(), in.reset.fileNames.end());
    } else if (in.reset.kind == LocalCatalog::Reset::Kind::yours) {
        for (const auto& [file, e] : images) {
            if (e.yours) {
                resetFiles.insert(file);
            }
        }
    }
    for (const auto& n : resetFiles) {
        if (!catalogMap.count(n)) {
            if (auto it = images.find(n); it != images.end()) {
                it->second.yours = false;
                plan.notYours.push_back(n);
            }
        }
    }
    std::sort(plan.notYours.begin(), plan.notYours.end());

    // Titles gone from the catalog stay, retired, while the folder holds an image of theirs
    // that is the user's.
    std::unordered_set<std::string> keepSet;
    static const std::vector<LocalTitle> none;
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
            if (catalogMap.count(f) || !in.have.count(f)) {
                return false;
            }
            auto it = images.find(std::string(f));
            return it != images.end() && it->second.yours;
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
    for (const auto& [file, e] : images) {
        if (catalogMap.count(file) || keepSet.count(file) || (e.yours && in.have.count(file))) {
            continue;
        }
        gone.push_back(file);
    }
    std::vector<std::string_view> goneViews(gone.begin(), gone.end());
    sortInRecordOrder(goneViews);
    plan.gone.reserve(goneViews.size());
    for (auto g : goneViews) {
        plan.gone.emplace_back(g);
    }
    for (const auto& f : plan.gone) {
        if (in.have.count(f)) {
            plan.presentGone.push_back(f);
        }
    }
    // A catalog that lost much of this copy at once is more likely broken than right.
    auto n = static_cast<std::int64_t>(images.size());
    auto p = static_cast<std::int64_t>(plan.presentGone.size());
    plan.tooMany = n <= 31 ? p >= 9 : p > n / 4;

    // The kept titles merged in as LocalCatalog::merge places them: each before the first
    // title whose lname is greater. The catalog's titles move; where each one lands is noted.
    std::vector<std::uint32_t> order(in.catalog.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<std::uint32_t>(i);
    }
    const auto catalogSize = static_cast<std::uint32_t>(in.catalog.size());
    auto lnameOf = [&](std::uint32_t i) {
        return i < catalogSize ? in.catalog[i].lname() : plan.kept[i - catalogSize].lname();
    };
    for (std::size_t k = 0; k < plan.kept.size(); ++k) {
        auto lname = plan.kept[k].lname();
        auto at = std::find_if(order.begin(), order.end(),
                               [&](std::uint32_t i) { return lname < lnameOf(i); });
        order.insert(at, catalogSize + static_cast<std::uint32_t>(k));
    }
    std::vector<std::uint32_t> landed(in.catalog.size());
    std::vector<LocalTitle> merged;
    merged.reserve(order.size());
    for (std::size_t j = 0; j < order.size(); ++j) {
        if (order[j] < catalogSize) {
            landed[order[j]] = static_cast<std::uint32_t>(j);
            merged.push_back(std::move(in.catalog[order[j]]));
        } else {
            merged.push_back(plan.kept[order[j] - catalogSize]);
        }
    }
    order = {};
    in.catalog = {};
    for (auto& [file, e] : catalogMap) {
        e.at.title = landed[e.at.title];
    }
    landed = {};
    auto titles = std::make_shared<const std::vector<LocalTitle>>(std::move(merged));
    plan.titles = titles;
    const auto& all = *titles;

    // Catalog files already in the folder that the record does not know are the user's.
    for (const auto& [file, entry] : catalogMap) {
        auto d = in.disk.find(std::string(file));
        if (d == in.disk.end() || !d->second.regular) {
            continue;
        }
        std::string name(file);
        if (images.count(name) || resetFiles.count(name)) {
            continue;
        }
        LocalImage e;
        e.file = std::move(name);
        e.url = urlAt(all, entry.at);
        e.bytes = d->second.bytes;
        e.mtime = d->second.mtime;
        e.yours = true;
        plan.adopted.push_back(std::move(e));
    }
    std::sort(plan.adopted.begin(), plan.adopted.end(),
              [](const LocalImage& a, const LocalImage& b) { return a.file < b.file; });

    std::vector<std::string_view> names;
    names.reserve(catalogMap.size());
    for (const auto& [file, entry] : catalogMap) {
        names.push_back(file);
    }
    sortInRecordOrder(names);
    std::unordered_set<std::string> adopted;
    for (const auto& e : plan.adopted) {
        adopted.insert(e.file);
    }
    // The images of the catalog's own hosts first, then those of each other host together:
    // each host is named by its position among the hosts, in the order of their names.
    std::vector<std::string> hosts{std::string()};
    std::unordered_map<std::string, std::uint32_t> hostIds{{std::string(), 0}};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys; // host, position in names
    keys.reserve(names.size());
    std::vector<Work> work;
    work.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto file = names[i];
        const auto& entry = catalogMap.find(file)->second;
        std::string key(file);
        auto d = in.disk.find(key);
        bool exists = d != in.disk.end() && d->second.exists;
        Work w{entry.at.title, entry.at.part, false};
        bool recorded = images.count(key) || adopted.count(key);
        if (!(recorded && exists && !resetFiles.count(key))) {
            w.fetch = true;
            // Saturates instead of wrapping: a sum past 64 bits surely does not fit.
            plan.need =
                __builtin_add_overflow(plan.need, entry.bytes, &plan.need) ? UINT64_MAX : plan.need;
        }
        std::string url(urlAt(all, entry.at));
        auto m = in.mirror.find(url);
        auto h = LocalCatalog::host(m == in.mirror.end() ? url : m->second);
        if (h == in.catalogHost || LocalCatalog::headHosts().count(h)) {
            h.clear();
        }
        auto [it, added] = hostIds.try_emplace(h, static_cast<std::uint32_t>(hosts.size()));
        if (added) {
            hosts.push_back(h);
        }
        keys.emplace_back(it->second, static_cast<std::uint32_t>(i));
        work.push_back(w);
    }
    names = {};
    std::vector<std::uint32_t> rank(hosts.size());
    {
        std::vector<std::uint32_t> byName(hosts.size());
        for (std::size_t i = 0; i < byName.size(); ++i) {
            byName[i] = static_cast<std::uint32_t>(i);
        }
        std::sort(byName.begin(), byName.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return hosts[a] < hosts[b]; });
        for (std::size_t r = 0; r < byName.size(); ++r) {
            rank[byName[r]] = static_cast<std::uint32_t>(r);
        }
    }
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        return rank[a.first] != rank[b.first] ? rank[a.first] < rank[b.first] : a.second < b.second;
    });
    plan.work.reserve(work.size());
    for (const auto& [host, i] : keys) {
        plan.fetches += work[i].fetch ? 1 : 0;
        plan.work.push_back(work[i]);
    }
    plan.mirror = std::move(in.mirror);
    return plan;
}

SyncPlan::Disk SyncPlan::look(const std::filesystem::path& disks,
                              const std::vector<LocalTitle>& catalog) {
    Disk disk;
    auto lookUp = [&](const std::string& file) {
        if (disk.count(file)) {
            return;
        }
        auto path = disks / file;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            return;
        }
        OnDisk d;
        d.regular = S_ISREG(st.st_mode);
        d.exists = !S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) == 0;
        d.bytes = static_cast<std::uint64_t>(st.st_size);
        d.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        disk[file] = d;
    };
    for (const auto& t : catalog) {
        lookUp(std::string(t.file()));
        for (auto p : t.parts()) {
            lookUp(std::string(p.file));
        }
    }
    return disk;
}

} // namespace vusk

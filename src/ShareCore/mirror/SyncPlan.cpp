#include "mirror/SyncPlan.h"

#include <algorithm>
#include <sys/stat.h>

#include "common/Text.h"
#include "mirror/LocalCatalogInternal.h"

namespace vusk {

using namespace localcatalog;

namespace {

// The record's order: lower-cased names, then the names themselves.
std::vector<std::string> inRecordOrder(std::vector<std::string> names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (auto& n : names) {
        keyed.emplace_back(Text::lower(n), std::move(n));
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) {
        out.push_back(std::move(k.second));
    }
    return out;
}

} // namespace

SyncPlan SyncPlan::make(Input in) {
    SyncPlan plan;
    std::unordered_map<std::string, std::string> catalogMap;
    std::unordered_map<std::string, std::uint64_t> sizeMap;
    for (const auto& t : in.catalog) {
        catalogMap[t.file] = t.url;
        sizeMap[t.file] = t.bytes;
        for (const auto& p : t.parts) {
            catalogMap[p.file] = p.url;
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
    for (const auto& t : in.titles) {
        if (catalogMap.count(t.file)) {
            continue;
        }
        std::vector<std::string> files{t.file};
        for (const auto& p : t.parts) {
            files.push_back(p.file);
        }
        bool owned = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
            auto it = images.find(f);
            return !catalogMap.count(f) && in.have.count(f) && it != images.end() &&
                   it->second.yours;
        });
        if (!owned) {
            continue;
        }
        if (!t.retired) {
            plan.newlyRetired.push_back(t.name);
        }
        LocalTitle copy = t;
        copy.retired = true;
        plan.kept.push_back(std::move(copy));
        keepSet.insert(files.begin(), files.end());
    }

    std::vector<std::string> gone;
    for (const auto& [file, e] : images) {
        if (catalogMap.count(file) || keepSet.count(file) || (e.yours && in.have.count(file))) {
            continue;
        }
        gone.push_back(file);
    }
    plan.gone = inRecordOrder(std::move(gone));
    for (const auto& f : plan.gone) {
        if (in.have.count(f)) {
            plan.presentGone.push_back(f);
        }
    }
    // A catalog that lost much of this copy at once is more likely broken than right.
    auto n = static_cast<std::int64_t>(images.size());
    auto p = static_cast<std::int64_t>(plan.presentGone.size());
    plan.tooMany = n <= 31 ? p >= 9 : p > n / 4;
    plan.titles = LocalCatalog::merge(std::move(in.catalog), plan.kept);

    // Catalog files already in the folder that the record does not know are the user's.
    for (const auto& [file, url] : catalogMap) {
        if (images.count(file) || resetFiles.count(file)) {
            continue;
        }
        auto d = in.disk.find(file);
        if (d == in.disk.end() || !d->second.regular) {
            continue;
        }
        LocalImage e;
        e.file = file;
        e.url = url;
        e.bytes = d->second.bytes;
        e.mtime = d->second.mtime;
        e.yours = true;
        plan.adopted.push_back(std::move(e));
    }
    std::sort(plan.adopted.begin(), plan.adopted.end(),
              [](const LocalImage& a, const LocalImage& b) { return a.file < b.file; });

    std::vector<std::string> names;
    names.reserve(catalogMap.size());
    for (const auto& [file, url] : catalogMap) {
        names.push_back(file);
    }
    names = inRecordOrder(std::move(names));
    std::unordered_set<std::string> adopted;
    for (const auto& e : plan.adopted) {
        adopted.insert(e.file);
    }
    std::vector<LocalCatalog::WorkItem> work;
    work.reserve(names.size());
    for (const auto& file : names) {
        auto d = in.disk.find(file);
        bool exists = d != in.disk.end() && d->second.exists;
        const auto& url = catalogMap[file];
        auto m = in.mirror.find(url);
        LocalCatalog::WorkItem item{file, url, m == in.mirror.end() ? url : m->second, false,
                                    false};
        bool recorded = images.count(file) || adopted.count(file);
        if (!(recorded && exists && !resetFiles.count(file))) {
            item.fetch = true;
            auto s = sizeMap.find(file);
            std::uint64_t size = s == sizeMap.end() ? 0 : s->second;
            // Saturates instead of wrapping: a sum past 64 bits surely does not fit.
            plan.need =
                __builtin_add_overflow(plan.need, size, &plan.need) ? UINT64_MAX : plan.need;
        }
        work.push_back(std::move(item));
    }
    // The images of the catalog's own hosts first, then those of each other host together.
    auto keyOf = [&](const LocalCatalog::WorkItem& item) {
        auto h = LocalCatalog::host(item.src);
        return (h == in.catalogHost || LocalCatalog::headHosts().count(h)) ? std::string() : h;
    };
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(work.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
        keys.emplace_back(keyOf(work[i]), i);
    }
    std::sort(keys.begin(), keys.end());
    plan.work.reserve(work.size());
    for (const auto& [key, i] : keys) {
        plan.fetches += work[i].fetch ? 1 : 0;
        plan.work.push_back(std::move(work[i]));
    }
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
        lookUp(t.file);
        for (const auto& p : t.parts) {
            lookUp(p.file);
        }
    }
    return disk;
}

} // namespace vusk

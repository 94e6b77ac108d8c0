#include <sys/stat.h>
#include <unistd.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "common/Text.h"
#include "library/DiskImage.h"
#include "mirror/LocalCatalog.h"
#include "mirror/LocalCatalogInternal.h"

namespace vusk {

using namespace localcatalog;

namespace {

std::string composed(const std::string& s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return s;
    }
    auto u = icu::UnicodeString::fromUTF8(s);
    if (nfc->isNormalized(u, status) && U_SUCCESS(status)) {
        return s;
    }
    status = U_ZERO_ERROR;
    auto n = nfc->normalize(u, status);
    if (U_FAILURE(status)) {
        return s;
    }
    std::string out;
    n.toUTF8String(out);
    return out;
}

std::string signature(const std::map<std::string, LocalTitle>& added) {
    std::string sig;
    for (const auto& [file, t] : added) {
        if (!sig.empty()) {
            sig += "\n";
        }
        sig += file + "|" + std::to_string(t.bytes) + "|" + (t.boot ? "true" : "false");
    }
    return sig;
}

void removeFile(const std::filesystem::path& p) {
    ::unlink(p.c_str());
}

// Deletes a folder whose only entry is ".DS_Store" or that is empty; one that holds anything
// else stays.
void removeFolderIfEmpty(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (names.size() == 1 && names[0] == ".DS_Store") {
        removeFile(folder / ".DS_Store");
    }
    ::rmdir(folder.c_str());
}

} // namespace

void LocalCatalog::markYours(LocalImage& entry) {
    entry.yours = true;
    yoursSince_[entry.file] = ++yoursEpoch_;
}

void LocalCatalog::markWritten(bool quiet) {
    if (quiet && reloadIfChanged()) {
        return;
    }
    struct Seen {
        std::string file;
        bool yours;
        std::int64_t mtime;
    };
    std::vector<Seen> recorded;
    {
        std::lock_guard g(lock_);
        recorded.reserve(images_.size());
        for (const auto& [file, e] : images_) {
            recorded.push_back({file, e.yours, e.mtime});
        }
    }
    FileSet present;
    std::vector<Seen> changedFiles;
    for (const auto& r : recorded) {
        auto t = mtime(imagePath(r.file));
        if (!t) {
            continue;
        }
        present.insert(r.file);
        if (r.yours || r.mtime == 0) {
            continue;
        }
        if (*t != r.mtime) {
            changedFiles.push_back(r);
        }
    }
    auto added = scanAdded();
    auto sig = signature(added);
    {
        std::lock_guard g(lock_);
        if (quiet && changedFiles.empty() && present == have_ && sig == addedSig_) {
            return;
        }
        for (const auto& c : changedFiles) {
            auto it = images_.find(c.file);
            // A download that replaced the entry meanwhile recorded its own time.
            if (it != images_.end() && it->second.mtime == c.mtime) {
                markYours(it->second);
            }
        }
        have_ = std::move(present);
        addedTitles_ = std::move(added);
        addedSig_ = std::move(sig);
        listedCache_.reset();
    }
    if (!changedFiles.empty()) {
        saveRecord();
    }
    changed();
}

std::map<std::string, LocalTitle> LocalCatalog::scanAdded() {
    std::unordered_set<std::string> known;
    std::map<std::string, std::pair<std::string, LocalTitle>> seen;
    {
        std::lock_guard g(lock_);
        if (!hasCatalog_) {
            return {};
        }
        for (const auto& [file, e] : images_) {
            known.insert(composed(file));
        }
        for (const auto& t : *titles_) {
            known.insert(composed(std::string(t.file())));
            for (auto p : t.parts()) {
                known.insert(composed(std::string(p.file)));
            }
        }
        seen = addedSeen_;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(disksDir(), ec);
    if (ec) {
        return {};
    }
    const auto& extensions = DiskImage::extensions();
    std::map<std::string, std::pair<std::string, LocalTitle>> cache;
    std::map<std::string, LocalTitle> answer;
    for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || known.count(composed(name))) {
            continue;
        }
        auto ext = it->path().extension().string();
        if (ext.size() < 2 || !extensions.count(Text::lower(ext.substr(1)))) {
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        auto key = std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec)) + "|" +
                   std::to_string(static_cast<std::uint64_t>(st.st_size));
        LocalTitle title;
        if (auto s = seen.find(name); s != seen.end() && s->second.first == key) {
            title = s->second.second;
        } else {
            auto image = DiskImage::probe(it->path(), "");
            if (!image) {
                continue;
            }
            LocalTitle::Texts texts;
            texts.name = image->displayName;
            texts.lname = Text::lower(texts.name);
            texts.host = "any";
            texts.url = "added";
            texts.file = name;
            title.setTexts(texts);
            title.bytes = image->bytes;
            title.blocks = image->blocks;
            title.boot = image->bootable;
            title.gsalso = true;
            title.added = true;
        }
        cache[name] = {key, title};
        answer[name] = std::move(title);
    }
    std::lock_guard g(lock_);
    addedSeen_ = std::move(cache);
    return answer;
}

bool LocalCatalog::noteWrite(const std::string& file) {
    return writeImage(file, [] { return true; }).value_or(false);
}

std::optional<bool> LocalCatalog::writeImage(const std::string& file,
                                             const std::function<bool()>& write) {
    {
        // The placement of a finished download takes this lock too: it either lands before
        // the write, which then goes into the new file, or sees the image as the user's.
        std::lock_guard g(lock_);
        if (!write()) {
            return std::nullopt;
        }
        auto it = images_.find(file);
        if (it == images_.end() || it->second.yours) {
            return false;
        }
        markYours(it->second);
    }
    saveRecord();
    log(file + " is yours now (written to); sync will leave it alone");
    changed();
    return true;
}

std::optional<std::int64_t> LocalCatalog::remove() {
    std::vector<std::string> names;
    std::size_t addedCount = 0;
    {
        std::lock_guard g(lock_);
        if (job_) {
            return std::nullopt;
        }
        if (!folder_.take()) {
            log(std::string(name) + ": another Image Manager is working in this folder");
            return std::nullopt;
        }
        job_ = Job{};
        job_->what = "remove";
        for (const auto& [file, e] : images_) {
            names.push_back(file);
        }
        for (const auto& t : *titles_) {
            names.emplace_back(t.file());
            for (auto p : t.parts()) {
                names.emplace_back(p.file);
            }
        }
        addedCount = addedTitles_.size();
        titles_ = std::make_shared<const std::vector<LocalTitle>>();
        images_.clear();
        have_.clear();
        addedTitles_.clear();
        addedSig_.clear();
        yoursSince_.clear();
        syncedAt_ = 0;
        hasCatalog_ = false;
        listedCache_.reset();
    }
    const auto disks = disksDir();
    std::int64_t count = 0;
    for (const auto& n : names) {
        if (!safeName(n)) {
            continue;
        }
        if (::unlink((disks / n).c_str()) == 0) {
            count += 1;
        }
        removeFile(disks / (n + ".part"));
    }
    std::error_code ec;
    std::vector<std::filesystem::path> leftovers;
    for (std::filesystem::directory_iterator it(disks, ec), end; !ec && it != end;
         it.increment(ec)) {
        auto n = it->path().filename().string();
        if (Text::endsWith(n, ".part") || n == ".DS_Store") {
            leftovers.push_back(it->path());
        }
    }
    for (const auto& p : leftovers) {
        removeFile(p);
    }
    for (const char* f : {"images.tsv", "images.tsv.tmp", journalName, "catalog.json",
                          "catalog.json.tmp", "kept.json"}) {
        removeFile(dir_ / f);
    }
    // Temporary files of record writes cut off by the end of a process.
    std::vector<std::filesystem::path> temps;
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end;
         it.increment(ec)) {
        auto n = it->path().filename().string();
        if (n.starts_with("images.tsv.tmp-") || n.starts_with("catalog.json.tmp-") ||
            n.starts_with("kept.json.tmp-")) {
            temps.push_back(it->path());
        }
    }
    for (const auto& p : temps) {
        removeFile(p);
    }
    folder_.release();
    removeFolderIfEmpty(disks);
    removeFolderIfEmpty(dir_);
    {
        auto stampNow = diskStamp();
        std::lock_guard g(lock_);
        stamp_ = stampNow;
        job_.reset();
    }
    auto dirText = dir_.string();
    log(std::string(name) + " removed: " + std::to_string(count) + " image file(s) deleted from " +
        dirText);
    if (addedCount > 0) {
        log(std::to_string(addedCount) + (addedCount == 1 ? " image" : " images") + " you added " +
            (addedCount == 1 ? "is" : "are") + " still in " + disks.string());
    }
    changed();
    return count;
}

std::string LocalCatalog::addedNote() const {
    std::size_t n = 0;
    {
        std::lock_guard g(lock_);
        n = addedTitles_.size();
    }
    if (n == 0) {
        return "";
    }
    return " The " + std::to_string(n) + " image" + (n > 1 ? "s" : "") +
           " you added to the folder stay" + (n == 1 ? "s" : "") + " where " +
           (n == 1 ? "it is" : "they are") + ".";
}

std::string LocalCatalog::removeWarning(const std::string& here) const {
    auto c = counts();
    std::string yoursPhrase = c.yours == 0
                                  ? std::string("any Yours (Local) copies")
                                  : "your " + std::to_string(c.yours) + " Yours (Local) cop" +
                                        (c.yours == 1 ? "y" : "ies");
    return "This deletes the entire local catalog from " + here + ", all " +
           std::to_string(c.images) + " image files (" + std::to_string(c.titles - c.added) +
           " titles, " + fmtMB(c.bytes) + "). That includes " + yoursPhrase +
           ", and changes made to them are lost. To get the catalog back you have to download "
           "all of it again." +
           addedNote();
}

} // namespace vusk

/*
 * Reads and writes the files that hold the copy's state: the images.tsv record, kept.json, and the
 * stamp that shows whether images.tsv or catalog.json has changed on disk. The record's text is
 * made under lock_ and written later under saveLock_, so that slow disk work does not block the
 * workers. saveRecordSoon only sets a flag, and flushRecordIfDue turns it into a save, at most
 * about once a second unless forced.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "LocalCatalog.h"
#include "LocalCatalogInternal.h"
#include "Text.h"

namespace vusk {

namespace localcatalog {

// No value means that the file could not be opened or read. An empty file gives an empty text,
// because copying no characters marks only the string stream as failed, and that is not tested.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(s).str();
}

// Writes a temporary file in the target's own folder, since rename does not work across file
// systems, and then swaps it in. Readers see the old bytes or the new ones, never half of them,
// and after a failure the old target still stands.
bool writeAtomically(const std::filesystem::path& target, std::string_view bytes) {
    static std::atomic<std::uint64_t> counter{0};
    auto temp = target;
    // The process id and the counter keep two writers of one target apart, and O_EXCL refuses a
    // name that exists already.
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        // One write may take only a part: of 10000 bytes with 4096 taken, 5904 remain for the next
        // round. An interrupted call is repeated.
        auto n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so this must be tested before the
    // rename.
    if (::close(fd) != 0) {
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) {
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

std::string lowerName(std::string_view s) {
    bool ascii = std::all_of(s.begin(), s.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        return Text::lower(s);
    }
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace localcatalog

using namespace localcatalog;

namespace {

// The record's line format cannot hold a tab or a line end inside a field.
void appendField(std::string& out, std::string_view field) {
    for (char c : field) {
        out.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
    }
}

std::string stampPart(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return "-";
    }
    auto ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
              static_cast<std::int64_t>(st.st_mtim.tv_nsec / 1000000);
    return std::to_string(ms) + ":" + std::to_string(static_cast<std::uint64_t>(st.st_size));
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::string LocalCatalog::recordText(std::int64_t syncedAt,
                                     const std::unordered_map<std::string, LocalImage>& images) {
    std::vector<std::pair<std::string, const LocalImage*>> order;
    order.reserve(images.size());
    std::size_t size = 64;
    for (const auto& [file, image] : images) {
        order.emplace_back(lowerName(file), &image);
        size += file.size() + image.url.size() + image.tag.size() + 48;
    }
    // Hash map order may differ from run to run, so the lines are sorted to give the same text for
    // the same images. Names that differ only in case tie on the first key and are settled by the
    // second.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return a.second->file < b.second->file;
    });
    std::string out;
    out.reserve(size);
    out += "#vusk-local-images 1\n#synced ";
    out += std::to_string(syncedAt);
    out += "\n#file\turl\tbytes\ttag\tstate\tmtime\tnewer\n";
    for (const auto& [lower, e] : order) {
        appendField(out, e->file);
        out.push_back('\t');
        appendField(out, e->url);
        out.push_back('\t');
        out += std::to_string(e->bytes);
        out.push_back('\t');
        appendField(out, e->tag);
        out += e->yours ? "\tyours\t" : "\tok\t";
        out += std::to_string(e->mtime);
        out += e->newer ? "\t1\n" : "\t0\n";
    }
    return out;
}

// The caller must not hold lock_ or saveLock_. The dirty flag is cleared in the same locked step
// that takes the text, so a change made during the write sets it again and gets its own save.
void LocalCatalog::saveRecord() {
    auto began = std::chrono::steady_clock::now();
    std::string text;
    std::uint64_t seq = 0;
    {
        std::lock_guard g(lock_);
        text = recordText(syncedAt_, images_);
        seq = ++saveSeq_;
        recordDirty_ = false;
        lastSave_ = steadySeconds();
    }
    writeRecordText(seq, text);
    std::lock_guard s(saveLock_);
    recordSeconds_ +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void LocalCatalog::writeRecordText(std::uint64_t seq, const std::string& text) {
    // Texts are numbered as they are made; one that was overtaken by a newer text is dropped,
    // so an older record never lands after a newer one.
    std::lock_guard s(saveLock_);
    if (seq > savedSeq_) {
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
        writeAtomically(dir_ / "images.tsv", text);
        savedSeq_ = seq;
    }
    auto stampNow = diskStamp();
    // lock_ is taken here while saveLock_ is held, so code that holds lock_ must not wait for
    // saveLock_. Remembering the new stamp keeps sync from loading again what this process wrote
    // itself.
    std::lock_guard g(lock_);
    stamp_ = stampNow;
}

void LocalCatalog::saveRecordSoon() {
    // The pool's waiting thread writes it within a second; the workers keep downloading.
    std::lock_guard g(lock_);
    recordDirty_ = true;
}

void LocalCatalog::flushRecordIfDue(bool force) {
    bool due = false;
    {
        std::lock_guard g(lock_);
        due = recordDirty_ && (force || steadySeconds() - lastSave_ >= 1.0);
    }
    // Called outside the block above because saveRecord takes lock_ itself.
    if (due) {
        saveRecord();
    }
}

// Stores each title's raw JSON. With nothing kept the file is removed, so that titles of an
// earlier run do not come back.
void LocalCatalog::saveKept(const std::vector<LocalTitle>& kept) {
    auto path = dir_ / "kept.json";
    if (kept.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return;
    }
    auto volumes = nlohmann::json::array();
    for (const auto& t : kept) {
        volumes.push_back(t.raw);
    }
    nlohmann::json doc = nlohmann::json::object();
    doc["volumes"] = std::move(volumes);
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them.
    writeAtomically(path, doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string LocalCatalog::diskStamp() const {
    return stampPart(dir_ / "images.tsv") + "|" + stampPart(dir_ / "catalog.json");
}

} // namespace vusk

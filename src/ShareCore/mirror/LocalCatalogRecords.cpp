#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/FileBytes.h"
#include "common/Text.h"
#include "mirror/LocalCatalog.h"
#include "mirror/LocalCatalogInternal.h"

namespace vusk {

namespace localcatalog {

std::optional<std::string> readFile(const std::filesystem::path& path, struct stat* status) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<std::string> bytes = readAll(fd);
    ::close(fd);
    if (bytes && status) {
        *status = st;
    }
    return bytes;
}

bool writeAtomically(const std::filesystem::path& target, std::string_view bytes,
                     struct stat* written) {
    static std::atomic<std::uint64_t> counter{0};
    auto temp = target;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, bytes);
    if (ok && written && ::fstat(fd, written) != 0) {
        ok = false;
    }
    if (::close(fd) != 0) {
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) {
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

} // namespace localcatalog

using namespace localcatalog;

namespace {

// The record's line format cannot hold a tab or a line end inside a field.
void appendField(std::string& out, std::string_view field) {
    auto from = out.size();
    out += field;
    for (auto at = out.find_first_of("\t\r\n", from); at != std::string::npos;
         at = out.find_first_of("\t\r\n", at + 1)) {
        out[at] = ' ';
    }
}

// One record line without its line end.
void appendEntry(std::string& out, const LocalImage& e) {
    appendField(out, e.file);
    out.push_back('\t');
    appendField(out, e.url);
    out.push_back('\t');
    out += std::to_string(e.bytes);
    out.push_back('\t');
    appendField(out, e.tag);
    out += e.yours ? "\tyours\t" : "\tok\t";
    out += std::to_string(e.mtime);
    out += e.newer ? "\t1" : "\t0";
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

double secondsSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

} // namespace

std::string LocalCatalog::recordText(std::int64_t syncedAt,
                                     const std::unordered_map<std::string, LocalImage>& images) {
    std::vector<std::pair<std::string, const LocalImage*>> order;
    order.reserve(images.size());
    std::size_t size = 64;
    for (const auto& [file, image] : images) {
        order.emplace_back(Text::lower(file), &image);
        size += file.size() + image.url.size() + image.tag.size() + 48;
    }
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
        appendEntry(out, *e);
        out.push_back('\n');
    }
    return out;
}

LocalCatalog::Placed LocalCatalog::placedOf(const struct ::stat& st) {
    return {static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::optional<LocalCatalog::Placed> LocalCatalog::placedFile(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return placedOf(st);
}

void LocalCatalog::saveRecord() {
    std::lock_guard r(recordLock_);
    compactLocked();
}

void LocalCatalog::compactLocked() {
    auto began = std::chrono::steady_clock::now();
    std::string text;
    {
        std::lock_guard g(lock_);
        text = recordText(syncedAt_, images_);
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    struct stat st {};
    if (writeAtomically(dir_ / "images.tsv", text, &st)) {
        base_ = {Digest::sha256Hex(text), placedOf(st)};
        recordBytes_ = text.size();
        // Every entry of the journal is in the text now.
        ::unlink((dir_ / journalName).c_str());
        closeJournal();
        journal_ = Journal::start;
        journalBytes_ = 0;
    } else {
        base_ = {};
        journal_ = Journal::rewrite;
    }
    auto stampNow = diskStamp();
    {
        std::lock_guard g(lock_);
        stamp_ = stampNow;
    }
    recordSeconds_ += secondsSince(began);
}

bool LocalCatalog::journalEntry(const LocalImage& entry, const Placed& placed) {
    auto began = std::chrono::steady_clock::now();
    const auto path = dir_ / journalName;
    // The journal only extends the record and the journal this object wrote or read last.
    // When either changed on disk (another instance saved the record, a line was cut off) or
    // there is no record yet, the whole record is written first, so that no entry is lost
    // with the old journal.
    if (journal_ != Journal::rewrite && placedFile(dir_ / "images.tsv") != base_.file) {
        journal_ = Journal::rewrite;
    }
    if (journal_ == Journal::append && journalFd_ < 0) {
        journalFd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        struct stat st {};
        if (journalFd_ < 0 || ::fstat(journalFd_, &st) != 0 ||
            static_cast<std::uint64_t>(st.st_size) != journalBytes_) {
            journal_ = Journal::rewrite;
        }
    }
    if (journal_ == Journal::rewrite) {
        compactLocked(); // counts its own time
        if (journal_ != Journal::start) {
            return false;
        }
        began = std::chrono::steady_clock::now();
    }
    std::string text;
    if (journal_ == Journal::start) {
        closeJournal();
        journalFd_ =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        if (journalFd_ < 0) {
            return false;
        }
        journalBytes_ = 0;
        text = std::string(journalHead) + base_.digest + "\n";
    }
    appendEntry(text, entry);
    text += "\t" + std::to_string(placed.ino) + ":" + std::to_string(placed.mtimeNs) + "\n";
    // One write: a process cut off leaves the line whole or missing, and a line without its
    // line end is never read.
    auto n = ::write(journalFd_, text.data(), text.size());
    if (n != static_cast<ssize_t>(text.size())) {
        journal_ = Journal::rewrite;
        closeJournal();
        return false;
    }
    journal_ = Journal::append;
    journalBytes_ += text.size();
    recordSeconds_ += secondsSince(began);
    return true;
}

void LocalCatalog::closeJournal() {
    if (journalFd_ >= 0) {
        ::close(journalFd_);
        journalFd_ = -1;
    }
}

void LocalCatalog::compactIfDue() {
    std::lock_guard r(recordLock_);
    // Rewritten once the journal is twice as long as the record: the writing stays in
    // proportion to the entries, and loading never replays more than two records' worth of
    // lines.
    if (journal_ == Journal::append &&
        journalBytes_ > std::max<std::uint64_t>(2 * recordBytes_, 65536)) {
        compactLocked();
    }
}

void LocalCatalog::saveKept(const std::vector<LocalTitle>& kept) {
    auto path = dir_ / "kept.json";
    if (kept.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return;
    }
    auto volumes = nlohmann::json::array();
    for (const auto& t : kept) {
        // Written back as parsed: keys sorted, and of a key given twice the last value.
        auto object = nlohmann::json::parse(t.raw(), nullptr, false);
        volumes.push_back(object.is_object() ? std::move(object) : nlohmann::json::object());
    }
    nlohmann::json doc = nlohmann::json::object();
    doc["volumes"] = std::move(volumes);
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    writeAtomically(path, doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string LocalCatalog::diskStamp() const {
    auto stampText = stampPart(dir_ / "images.tsv") + "|" + stampPart(dir_ / "catalog.json");
    // The journal changes with every download a running sync records.
    auto journal = stampPart(dir_ / journalName);
    if (journal != "-") {
        stampText += "|" + journal;
    }
    return stampText;
}

} // namespace vusk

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
    AtomicWrite out(target);
    return out.write(bytes) && out.commit(written);
}

AtomicWrite::AtomicWrite(const std::filesystem::path& target) : target_(target), temp_(target) {
    static std::atomic<std::uint64_t> counter{0};
    temp_ += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ok_ = fd_ >= 0;
}

AtomicWrite::~AtomicWrite() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

bool AtomicWrite::write(std::string_view bytes) {
    ok_ = ok_ && writeAll(fd_, bytes);
    return ok_;
}

bool AtomicWrite::commit(struct stat* written) {
    if (fd_ < 0) {
        return false;
    }
    bool ok = ok_;
    if (ok && written && ::fstat(fd_, written) != 0) {
        ok = false;
    }
    if (::close(fd_) != 0) {
        ok = false;
    }
    fd_ = -1;
    if (ok && ::rename(temp_.c_str(), target_.c_str()) == 0) {
        return true;
    }
    ::unlink(temp_.c_str());
    return false;
}

} // namespace localcatalog

using namespace localcatalog;

namespace {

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
    ImageRecord record;
    for (const auto& [file, image] : images) {
        record.put(image);
    }
    return record.text(syncedAt);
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

std::optional<std::pair<std::string, std::uint64_t>>
LocalCatalog::writeRecord(struct stat& written) {
    // The record of a mirror of millions of images makes a text of tens of megabytes: it is
    // written a slice of lines at a time, each slice made under the lock alone, so that it is
    // never held whole nor the lock for long. A line shows its entry as it is when its slice is
    // made. When an entry comes or goes meanwhile the places no longer hold, and the writing
    // starts again; after two such tries the text is made whole under one hold of the lock.
    constexpr std::size_t slice = 4096;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<std::uint32_t> order;
        std::uint64_t generation = 0;
        std::string piece;
        {
            std::lock_guard g(lock_);
            order = record_.order();
            generation = record_.generation();
            piece = ImageRecord::head(syncedAt_);
        }
        AtomicWrite out(dir_ / "images.tsv");
        Digest::Sha256 digest;
        std::uint64_t bytes = 0;
        const auto flush = [&] {
            digest.add(piece);
            bytes += piece.size();
            out.write(piece);
            piece.clear();
        };
        bool shaped = true;
        for (std::size_t i = 0; i < order.size() && shaped;) {
            {
                std::lock_guard g(lock_);
                shaped = record_.generation() == generation;
                for (const auto end = std::min(order.size(), i + slice); shaped && i < end; ++i) {
                    record_.appendLineAt(piece, order[i]);
                }
            }
            flush();
        }
        if (!shaped) {
            continue;
        }
        flush();
        if (!out.commit(&written)) {
            return std::nullopt;
        }
        return std::pair{digest.hex(), bytes};
    }
    std::string text;
    {
        std::lock_guard g(lock_);
        text = record_.text(syncedAt_);
    }
    if (!writeAtomically(dir_ / "images.tsv", text, &written)) {
        return std::nullopt;
    }
    return std::pair{Digest::sha256Hex(text), static_cast<std::uint64_t>(text.size())};
}

void LocalCatalog::compactLocked() {
    auto began = std::chrono::steady_clock::now();
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    struct stat st {};
    if (auto written = writeRecord(st)) {
        base_ = {std::move(written->first), placedOf(st)};
        recordBytes_ = written->second;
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
    ImageRecord::appendLine(text, entry);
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

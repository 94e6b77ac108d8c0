#include "mirror/LocalCatalog.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <locale.h>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include <asio/thread_pool.hpp>

#include "common/CardText.h"
#include "common/Decimal.h"
#include "common/Digest.h"
#include "common/Text.h"
#include "mirror/CatalogReader.h"
#include "mirror/LocalCatalogInternal.h"

namespace vusk {

namespace localcatalog {

bool nestedDeeper(std::string_view json, std::size_t levels) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > levels) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            if (depth == 0) {
                return false; // no JSON: the parser stops here
            }
            --depth;
        }
    }
    return false;
}

} // namespace localcatalog

using namespace localcatalog;

namespace {

// The reader keeps its nesting on the heap, but everything done with a title later recurses by
// its depth: a text nested deeper than any catalog is no catalog.
CatalogReader::Read readJSON(std::string_view bytes,
                             const std::vector<LocalTitle>* previous = nullptr) {
    if (nestedDeeper(bytes, maxNesting)) {
        return {};
    }
    return CatalogReader::read(bytes, previous);
}

// Why a title cannot be mirrored as its catalog gives it, or none when it can.
std::optional<std::string> unkeepable(const LocalTitle& t) {
    if (hasControl(t.url()) || std::any_of(t.parts().begin(), t.parts().end(),
                                           [](const auto& p) { return hasControl(p.url); })) {
        return "its address holds a control character";
    }
    if (!keepableName(t.file()) ||
        std::any_of(t.parts().begin(), t.parts().end(),
                    [](const auto& p) { return !keepableName(p.file); })) {
        return "its file name holds a control character";
    }
    return std::nullopt;
}

// Leaves out every title whose file name or address the folder or the record cannot keep as it
// is, and notes it in skipped.
void keepable(std::vector<LocalTitle>& titles, std::vector<std::string>* skipped) {
    auto kept = std::remove_if(titles.begin(), titles.end(), [&](const LocalTitle& t) {
        auto why = unkeepable(t);
        if (why && skipped) {
            skipped->push_back(Text::shortened(t.name(), CatalogReader::shownName) + " (" + *why +
                               ")");
        }
        return why.has_value();
    });
    titles.erase(kept, titles.end());
}

// Calls fn with every line of the text that is not empty; lines end at CR or LF.
template <typename Fn> void forEachLine(std::string_view all, Fn fn) {
    std::size_t pos = 0;
    while (pos < all.size()) {
        auto end = all.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            end = all.size();
        }
        std::string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty()) {
            fn(line);
        }
    }
}

// Reads a file a piece at a time and hands fn every line that is not empty (lines end at CR or
// LF), so that a record of millions of images is never held whole as its text. Gives the
// digest of all the file's bytes and their number, or none when it cannot be read, fn may have
// seen lines by then. status receives the status of the file read.
template <typename Fn>
std::optional<std::pair<std::string, std::uint64_t>> readLines(const std::filesystem::path& path,
                                                               struct stat& status, Fn fn) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    Digest::Sha256 digest;
    std::uint64_t bytes = 0;
    std::string pending; // a line begun in the piece before
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
        digest.add(piece);
        bytes += piece.size();
        std::size_t pos = 0;
        for (;;) {
            const auto end = piece.find_first_of("\r\n", pos);
            if (end == std::string_view::npos) {
                pending.append(piece.substr(pos));
                break;
            }
            const auto part = piece.substr(pos, end - pos);
            if (pending.empty()) {
                if (!part.empty()) {
                    fn(part);
                }
            } else {
                pending.append(part);
                fn(std::string_view(pending));
                pending.clear();
            }
            pos = end + 1;
        }
    }
    ::close(fd);
    if (!pending.empty()) {
        fn(std::string_view(pending));
    }
    return std::pair{digest.hex(), bytes};
}

// A record line's entry from its fields; none with fewer than seven.
std::optional<LocalImage> entryOf(const std::vector<std::string>& fields) {
    // A name with a control character came from an older record; it is no file of its own.
    if (fields.size() < 7 || !keepableName(fields[0])) {
        return std::nullopt;
    }
    LocalImage e;
    e.file = fields[0];
    e.url = fields[1];
    e.bytes = Decimal::read<std::uint64_t>(fields[2]).value_or(0);
    e.tag = fields[3];
    e.yours = fields[4] == "yours";
    e.mtime = Decimal::read<std::int64_t>(fields[5]).value_or(0);
    e.newer = fields[6] == "1";
    return e;
}

} // namespace

std::string LocalCatalog::catalogURL() {
    return VUSK_CATALOG_URL;
}

const std::unordered_set<std::string>& LocalCatalog::headHosts() {
    // The catalog site's host and the host that serves its image files ("files." in place of
    // the site's first label).
    static const std::unordered_set<std::string> hosts = [] {
        std::string site = host(VUSK_CATALOG_URL);
        auto dot = site.find('.');
        std::string files = dot == std::string::npos ? site : "files" + site.substr(dot);
        return std::unordered_set<std::string>{site, files};
    }();
    return hosts;
}

double LocalCatalog::fetchTimeout() {
    static const double value = seconds("ZUM_LOCAL_TIMEOUT", 30);
    return value;
}

double LocalCatalog::hostRest() {
    static const double value = seconds("ZUM_LOCAL_HOST_REST", 15);
    return value;
}

const std::vector<LocalCatalog::Category>& LocalCatalog::cats() {
    static const std::vector<Category> list = {
        {"F", "Featured"},        {"G", "Play a game"}, {"C", "Music & art"},
        {"E", "Educate & learn"}, {"T", "Go online"},   {"S", "Utilities & work"},
        {"D", "Demos & odds"},
    };
    return list;
}

LocalCatalog::LocalCatalog(std::filesystem::path dir, std::optional<std::string> catalogURL,
                           Clock clock)
    : dir_(std::move(dir)), source_(catalogURL ? *catalogURL : LocalCatalog::catalogURL()),
      clock_(std::move(clock)), folder_(dir_, [this] { return now(); }),
      downloader_(downloaderParts()) {
    load();
}

ImageDownloader::Parts LocalCatalog::downloaderParts() {
    ImageDownloader::Parts parts;
    parts.disks = disksDir();
    parts.now = [this] {
        return now();
    };
    parts.sleep = [this](double seconds) {
        pause(seconds);
    };
    parts.timeout = &LocalCatalog::fetchTimeout;
    parts.askHosts = headHosts();
    parts.log = [this](const std::string& line) {
        log(line);
    };
    return parts;
}

LocalCatalog::~LocalCatalog() {
    {
        std::lock_guard cb(callbackLock_);
        onLog_ = nullptr;
        onChange_ = nullptr;
    }
    stop();
    asio::thread_pool* jobs = nullptr;
    {
        std::lock_guard t(jobsLock_);
        jobs = jobs_.get();
    }
    if (jobs) {
        jobs->join(); // the running job ends, and one its end started
    }
    std::lock_guard r(recordLock_);
    closeJournal();
}

std::filesystem::path LocalCatalog::defaultDir(const std::filesystem::path& library) {
    auto lib = library;
    if (!lib.has_filename()) {
        lib = lib.parent_path();
    }
    return lib.parent_path() / std::string(dirName) / "";
}

void LocalCatalog::setOnLog(LogFn fn) {
    std::lock_guard cb(callbackLock_);
    onLog_ = std::move(fn);
}

void LocalCatalog::setOnChange(ChangeFn fn) {
    std::lock_guard cb(callbackLock_);
    onChange_ = std::move(fn);
}

LocalCatalog::LogFn LocalCatalog::onLog() const {
    std::lock_guard cb(callbackLock_);
    return onLog_;
}

LocalCatalog::ChangeFn LocalCatalog::onChange() const {
    std::lock_guard cb(callbackLock_);
    return onChange_;
}

void LocalCatalog::log(const std::string& line) const {
    // Lines hold names and addresses from the catalog: each stays one whole line.
    if (auto fn = onLog()) {
        fn(Text::escapeControls(line));
    }
}

void LocalCatalog::changed() const {
    if (auto fn = onChange()) {
        fn();
    }
}

void LocalCatalog::pause(double seconds) const {
    if (clock_.sleep) {
        clock_.sleep(seconds);
        return;
    }
    // A stop ends the pause, so that a stopped job (and a process told to end) does not wait
    // out a pause between attempts.
    std::unique_lock l(pauseLock_);
    pauseWake_.wait_for(l, std::chrono::duration<double>(seconds),
                        [this] { return downloader_.stopping(); });
}

double LocalCatalog::now() const {
    if (clock_.now) {
        return clock_.now();
    }
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void LocalCatalog::setLockHeartbeat(std::chrono::milliseconds every) {
    std::lock_guard g(lock_);
    heartbeat_ = every;
}

double LocalCatalog::recordSeconds() {
    std::lock_guard s(recordLock_);
    return recordSeconds_;
}

std::vector<LocalTitle> LocalCatalog::parseCatalog(std::string_view bytes,
                                                   std::vector<std::string>* skipped) {
    return readCatalog(bytes, skipped).first;
}

CopyMap LocalCatalog::parseMirror(std::string_view bytes) {
    return readJSON(bytes).mirror;
}

std::pair<std::vector<LocalTitle>, CopyMap>
LocalCatalog::readCatalog(std::string_view bytes, std::vector<std::string>* skipped,
                          const std::vector<LocalTitle>* previous, bool* same) {
    auto read = readJSON(bytes, previous);
    if (same) {
        *same = read.same;
    } else if (read.same) {
        read.titles = *previous;
    }
    if (skipped) {
        for (const auto& name : read.tooLong) {
            skipped->push_back(name + " (a text in it is longer than " +
                               std::to_string(CatalogReader::maxText / 1024) + " KiB)");
        }
    }
    keepable(read.titles, skipped);
    return {std::move(read.titles), std::move(read.mirror)};
}

std::vector<LocalTitle> LocalCatalog::merge(std::vector<LocalTitle> titles,
                                            const std::vector<LocalTitle>& kept) {
    for (const auto& k : kept) {
        auto at = std::find_if(titles.begin(), titles.end(),
                               [&](const LocalTitle& t) { return k.lname() < t.lname(); });
        titles.insert(at, k);
    }
    return titles;
}

std::string LocalCatalog::fileName(std::string_view url) {
    std::string_view s = url;
    if (auto q = s.find('?'); q != std::string_view::npos) {
        s = s.substr(0, q);
    }
    if (auto h = s.find('#'); h != std::string_view::npos) {
        s = s.substr(0, h);
    }
    while (!s.empty() && s.back() == '/') {
        s.remove_suffix(1);
    }
    auto slash = s.rfind('/');
    std::string_view piece = slash == std::string_view::npos ? s : s.substr(slash + 1);
    std::string name = CardText::percentDecode(piece).value_or(std::string(piece));
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == ':') {
            c = '_';
        }
    }
    if (name.empty() || name[0] == '.') {
        name.insert(name.begin(), '_');
    }
    return name;
}

std::optional<std::int64_t> LocalCatalog::mtime(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

double LocalCatalog::seconds(const char* variable, double fallback) {
    const char* text = std::getenv(variable);
    if (!text || !*text) {
        return fallback;
    }
    switch (text[0]) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return fallback;
    default:
        break;
    }
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    double value = strtod_l(text, &end, cLocale);
    if (end == text || *end != '\0') {
        return fallback;
    }
    return value;
}

void LocalCatalog::load() {
    std::vector<LocalTitle> titles;
    CopyMap mirror;
    std::string digest;
    Skipped skipped;
    if (auto bytes = readFile(dir_ / "catalog.json")) {
        // Read again by another instance's change, it shares the texts of the titles held.
        std::shared_ptr<const std::vector<LocalTitle>> held;
        {
            std::lock_guard g(lock_);
            held = titles_;
        }
        std::vector<std::string> left;
        std::tie(titles, mirror) = readCatalog(*bytes, &left, held.get());
        skipped = firstSkipped(std::move(left));
        digest = Digest::sha256Hex(*bytes);
    }
    if (!titles.empty()) {
        if (auto kept = readFile(dir_ / "kept.json")) {
            FileSet files;
            for (const auto& t : titles) {
                files.emplace(t.file());
                for (const auto p : t.parts()) {
                    files.emplace(p.file);
                }
            }
            std::vector<LocalTitle> retired;
            for (auto& t : parseCatalog(*kept)) {
                if (!files.count(t.file())) {
                    t.retired = true;
                    retired.push_back(std::move(t));
                }
            }
            titles = merge(std::move(titles), retired);
        }
    }
    // The record and its journal are read as one: no save of this object comes between.
    std::unique_lock r(recordLock_);
    bool holding = false;
    {
        std::lock_guard g(lock_);
        holding = folder_.held();
    }
    ImageRecord images;
    std::int64_t syncedAt = 0;
    RecordBase base;
    std::uint64_t recordBytes = 0;
    struct stat recordStatus {};
    auto readRecord = readLines(dir_ / "images.tsv", recordStatus, [&](std::string_view line) {
        if (line.starts_with("#synced ")) {
            if (auto v = Decimal::read<std::int64_t>(Text::trimSpacesAndTabs(line.substr(8)))) {
                syncedAt = *v;
            }
            return;
        }
        if (line[0] == '#') {
            return;
        }
        auto fields = Text::split(line, '\t', false);
        if (auto e = entryOf(fields)) {
            images.put(*e);
        }
    });
    if (readRecord) {
        base = {std::move(readRecord->first), placedOf(recordStatus)};
        recordBytes = readRecord->second;
    } else {
        // A record that cannot be read whole counts as none.
        images.clear();
        syncedAt = 0;
    }
    // The journal's entries since the record was written, when it extends this very record.
    // An entry that names the file it placed counts once that file has its name; when the
    // process ended before the move, the finished download still waits under its ".part"
    // name and the folder's holder completes the move.
    // With no record there is nothing to extend yet; a journal of another record, or none,
    // holds nothing that is needed.
    auto journalNext = base.digest.empty() ? Journal::rewrite : Journal::start;
    std::uint64_t journalBytes = 0;
    bool waiting = false;
    auto journal = base.digest.empty() ? std::nullopt : readFile(dir_ / journalName);
    const std::string head = std::string(journalHead) + base.digest + "\n";
    if (journal && journal->starts_with(head)) {
        // A last line without its line end was cut off before its download was placed.
        std::string_view rest = std::string_view(*journal).substr(head.size());
        auto lastEnd = rest.rfind('\n');
        rest = lastEnd == std::string_view::npos ? std::string_view() : rest.substr(0, lastEnd);
        journalNext = journal->back() == '\n' ? Journal::append : Journal::rewrite;
        journalBytes = journal->size();
        forEachLine(rest, [&](std::string_view line) {
            auto fields = Text::split(line, '\t', false);
            auto e = entryOf(fields);
            if (!e) {
                return;
            }
            if (fields.size() >= 8) {
                auto colon = fields[7].find(':');
                auto ino = Decimal::read<std::uint64_t>(fields[7].substr(0, colon));
                auto ns = colon == std::string::npos
                              ? std::nullopt
                              : Decimal::read<std::int64_t>(fields[7].substr(colon + 1));
                if (!ino || !ns || !safeName(e->file)) {
                    return;
                }
                const Placed placed{*ino, e->bytes, *ns};
                auto target = imagePath(e->file);
                auto part = target;
                part += ".part";
                if (placedFile(target) != placed) {
                    if (placedFile(part) != placed) {
                        return; // never placed: the entry before it stands
                    }
                    if (!holding || ::rename(part.c_str(), target.c_str()) != 0) {
                        waiting = true;
                        return;
                    }
                }
            }
            images.put(*e);
        });
    }
    auto stampNow = diskStamp();
    {
        std::lock_guard g(lock_);
        titles_ = std::make_shared<const std::vector<LocalTitle>>(std::move(titles));
        mirror_ = std::make_shared<const CopyMap>(std::move(mirror));
        catalogDigest_ = std::move(digest);
        catalogSkipped_ = std::move(skipped);
        // Which images lie in "disks", and when each became the user's, stay as they were
        // known until the check that ends the load finds them again.
        record_.forEach([&images](const ImageRecord::View& v) {
            if (v.present) {
                images.setPresent(v.file, true);
            }
            if (v.since != 0) {
                images.setSince(v.file, v.since);
            }
        });
        record_ = std::move(images);
        syncedAt_ = syncedAt;
        hasCatalog_ = !titles_->empty();
        dropListed();
        stamp_ = stampNow;
        placementsWaiting_ = waiting;
    }
    base_ = std::move(base);
    recordBytes_ = recordBytes;
    closeJournal();
    journal_ = journalNext;
    journalBytes_ = journalNext == Journal::append ? journalBytes : 0;
    r.unlock();
    markWritten(false);
    // Made here, on the loading thread, so that the share's first question of the mirror (the
    // count its catalog pages carry) finds the titles it lists ready.
    listedTitles();
}

bool LocalCatalog::reloadIfChanged() {
    std::string known;
    {
        std::lock_guard g(lock_);
        if (job_) {
            return false;
        }
        known = stamp_;
    }
    if (diskStamp() == known) {
        return false;
    }
    load();
    return true;
}

} // namespace vusk

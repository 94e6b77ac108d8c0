#include "library/FilesFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/ContentRange.h"
#include "common/Decimal.h"
#include "common/Digest.h"
#include "common/FileBytes.h"
#include "common/FileStamp.h"
#include "common/Text.h"
#include "library/Catalog.h"
#include "library/LibraryRoot.h"

namespace vusk::FilesFolder {

namespace {

constexpr std::size_t prodosLength = 15;
constexpr std::string_view partSuffix = ".part";

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text after the last "." and the text before it; a leading "." starts no extension.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {name, {}};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string keepOnly(std::string_view text, bool keepPeriods) {
    std::string out;
    for (char c : text) {
        if (isAsciiLetter(c) || isAsciiDigit(c) || (keepPeriods && c == '.')) {
            out.push_back(c);
        }
    }
    return out;
}

// Every folder's entry, but the names that can never be a document's.
bool isPassedOver(std::string_view name) {
    return Text::startsWith(name, ".") || Text::endsWith(name, partSuffix);
}

// Part files are the final name followed by ".part", so an upload under such a name (in any
// letter case, for folders on file systems that ignore case) could land on another upload's
// part file, and another upload's part file on it.
bool endsAsPartFile(std::string_view name) {
    if (name.size() < partSuffix.size()) {
        return false;
    }
    std::string_view tail = name.substr(name.size() - partSuffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != partSuffix[i]) {
            return false;
        }
    }
    return true;
}

struct Range {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> total;
};

// None when the header is there but cannot be read: only a request without one is a whole
// upload (a range whose "bytes " lost its space, or that names another unit, says nothing of
// where its bytes go). A negative total counts as none.
std::optional<Range> readRange(const std::optional<std::string>& contentRange,
                               std::uint64_t length) {
    if (!contentRange) {
        return Range{0, length};
    }
    const auto read = ContentRange::read(*contentRange, ContentRange::Cut::exact);
    if (!read) {
        return std::nullopt;
    }
    Range range{read->start, std::nullopt};
    if (read->total && *read->total != "*") {
        const auto total = Decimal::read<std::int64_t>(*read->total);
        if (!total) {
            return std::nullopt;
        }
        if (*total >= 0) {
            range.total = static_cast<std::uint64_t>(*total);
        }
    }
    return range;
}

// The status that refuses a piece of this length at this range for its size, if any.
std::optional<int> sizeRefusal(const Range& range, std::uint64_t length) {
    if (range.total && (range.start > *range.total || length > *range.total - range.start)) {
        return 416;
    }
    if (range.total && *range.total > maxBytes) {
        return 413;
    }
    if (length > maxBytes) {
        return 413;
    }
    if (!range.total && (range.start > maxBytes || length > maxBytes - range.start)) {
        return 413;
    }
    return std::nullopt;
}

// A name cut into what its aliases are made of.
struct AliasParts {
    std::string base;   // upper-cased ASCII letters, digits and inner periods; begins with a letter
    std::string suffix; // "." and at most 3 letters or digits, or empty
    std::size_t room;   // the characters left for the base beside the suffix

    std::string firstChoice() const { return base.substr(0, room) + suffix; }
    // The alias numbered n: as much of the base as leaves room for the number.
    std::string numbered(std::uint64_t n) const {
        const std::string number = std::to_string(n);
        const std::size_t keep = room > number.size() ? room - number.size() : 0;
        return base.substr(0, keep) + number + suffix;
    }
};

AliasParts aliasParts(std::string_view name) {
    auto [baseText, extText] = splitExtension(name);
    std::string ext = keepOnly(Text::upper(extText), false).substr(0, 3);
    std::string base = keepOnly(Text::upper(baseText), true);
    std::size_t first = base.find_first_not_of('.');
    base = first == std::string::npos ? std::string() : base.substr(first);
    base.erase(base.find_last_not_of('.') + 1);
    if (base.empty() || !isAsciiLetter(base.front())) {
        std::string lettered(1, 'F');
        lettered += base;
        base = std::move(lettered);
    }
    std::string suffix;
    if (!ext.empty()) {
        suffix.append(".").append(ext);
    }
    const std::size_t room = prodosLength - suffix.size();
    return {std::move(base), std::move(suffix), room};
}

// Hands out the aliases of one listing in its order, each the one that prodosAlias gives with
// the aliases handed out before it, but without trying the numbers 1, 2, 3... again for every
// look-alike name. An alias numbered n is the base cut to make room for n's digits, n and the
// suffix; so all numbers of one width with one cut base and suffix form a run, and every number
// of a run below the next one to try is taken (taken aliases stay taken). A taken alias moves
// each run it lies in on once, and lies in only the few runs that its trailing digits and
// suffix allow, so a listing costs time in proportion to its length.
class AliasNumbering {
public:
    std::string next(std::string_view name) {
        const AliasParts parts = aliasParts(name);
        std::string alias = parts.firstChoice();
        if (taken_.count(alias) != 0) {
            alias = numbered(parts);
        }
        taken_.insert(alias);
        return alias;
    }

private:
    std::string numbered(const AliasParts& parts) {
        std::uint64_t smallest = 1; // the smallest number of this width
        for (std::size_t width = 1;; ++width) {
            const bool widest = smallest > UINT64_MAX / 10;
            const std::uint64_t largest = widest ? UINT64_MAX : smallest * 10 - 1;
            const std::size_t keep = parts.room > width ? parts.room - width : 0;
            std::string run = parts.base.substr(0, keep);
            run.append("/").append(parts.suffix).append("/").append(std::to_string(width));
            std::uint64_t& n = nextInRun_.try_emplace(std::move(run), smallest).first->second;
            for (; n <= largest; ++n) {
                std::string alias = parts.numbered(n);
                if (taken_.count(alias) == 0) {
                    ++n;
                    return alias;
                }
            }
            smallest = largest + 1;
        }
    }

    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, std::uint64_t> nextInRun_;
};

// Stands for a peer in its part files' names: short, of one length, and safe in a file name
// on any file system, whatever the address looks like.
std::string peerTag(std::string_view peer) {
    return Digest::sha256Hex(peer).substr(0, 16);
}

bool isPeerTag(std::string_view text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
               return isAsciiDigit(c) || (c >= 'a' && c <= 'f');
           });
}

// Whether an entry of the folder is a part file of finalName: some peer's, or one named the
// final name and ".part" alone, as a part file was named before uploads were kept apart by
// peer.
bool isPartOf(std::string_view entry, std::string_view finalName) {
    if (entry.size() < finalName.size() + partSuffix.size() ||
        !Text::startsWith(entry, finalName) || !Text::endsWith(entry, partSuffix)) {
        return false;
    }
    std::string_view between = entry.substr(finalName.size());
    between.remove_suffix(partSuffix.size());
    return between.empty() || (between.front() == '.' && isPeerTag(between.substr(1)));
}

// A descriptor, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The "files" folder, opened beneath the library folder (made first when make says so): every
// step of a listing or an upload is then taken through this descriptor, never through the
// folder's path again, so that a folder swapped for a link meanwhile leads nothing out of the
// library. A link in the folder's place is followed only to a folder inside the library. On
// failure, error holds why: EXDEV for a link that leads out.
Descriptor openFolder(const std::filesystem::path& under, bool make, int& error,
                      bool* made = nullptr) {
    const Descriptor library(::open(under.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!library) {
        error = errno;
        return Descriptor();
    }
    const std::string name(sub);
    if (make && ::mkdirat(library.fd(), name.c_str(), 0777) == 0 && made) {
        *made = true;
    }
    Descriptor folder(
        ::openat(library.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder && (errno == ELOOP || errno == ENOTDIR)) {
        folder =
            Descriptor(::openat(library.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder && !LibraryRoot::placedBelow(folder.fd(), library.fd())) {
            errno = EXDEV;
            folder = Descriptor();
        }
    }
    error = folder ? 0 : errno;
    return folder;
}

// The names in the open folder, but "." and "..".
std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    const int own = ::dup(folder);
    DIR* listing = own < 0 ? nullptr : ::fdopendir(own);
    if (!listing) {
        if (own >= 0)
            ::close(own);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

// Removes the part files of finalName, but keep, that have not been written for
// abandonedAfter: uploads that their peers gave up, perhaps from an address they no longer
// have. Part files still being written stay, so that two cards can send one name at once.
void removeAbandonedParts(int folder, std::string_view finalName, std::string_view keep,
                          std::vector<std::filesystem::path>* changed) {
    const std::time_t lastWritten = std::time(nullptr) - abandonedAfter.count();
    for (const std::string& entry : namesIn(folder)) {
        if (entry == keep || !isPartOf(entry, finalName)) {
            continue;
        }
        struct stat attributes {};
        if (::fstatat(folder, entry.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(attributes.st_mode)) {
            continue;
        }
        if (attributes.st_mtim.tv_sec <= lastWritten && ::unlinkat(folder, entry.c_str(), 0) == 0 &&
            changed) {
            changed->push_back(std::filesystem::path(sub) / entry);
        }
    }
}

// The first document of a listing, in its order, under each key.
struct FirstByKey {
    static constexpr std::size_t none = SIZE_MAX;
    std::unordered_map<std::string, std::size_t> first;

    void add(std::string key, std::size_t index) { first.try_emplace(std::move(key), index); }
    std::size_t lookup(const std::string& key) const {
        auto it = first.find(key);
        return it == first.end() ? none : it->second;
    }
};

// The documents of the folder as it is now, in listing order, with their aliases and the
// tables that find looks them up in.
struct Listing {
    std::vector<SharedFile> files;
    FirstByKey byName;      // the canonical form of each name
    FirstByKey byAlias;     // each alias
    FirstByKey byUpperName; // the canonical form of each name upper-cased
};

// Read anew on every call: the card must see a document as it is the moment it asks, and
// nothing the folder's times say (coarse on some file systems, unchanged by a document
// rewritten in place) can tell a kept listing from the folder's present state.
std::unique_ptr<Listing> readListing(const std::filesystem::path& under) {
    auto listing = std::make_unique<Listing>();
    int error = 0;
    const Descriptor open = openFolder(under, false, error);
    if (!open) {
        return listing;
    }
    const std::filesystem::path folder = dir(under);
    std::vector<std::string> names = namesIn(open.fd());
    Text::sortLocalized(names, [](const std::string& name) -> const std::string& { return name; });

    AliasNumbering aliases;
    for (const std::string& name : names) {
        // A name that is not UTF-8 has no URL that the card could ask for it by, nor a text
        // for the listings: it is left out rather than listed and never found.
        if (isPassedOver(name) || !Text::isValidUtf8(name)) {
            continue;
        }
        const std::filesystem::path url = folder / name;
        struct stat attributes {};
        if (::fstatat(open.fd(), name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(attributes.st_mode)) {
            continue;
        }
        const std::size_t index = listing->files.size();
        std::string alias = aliases.next(name);
        listing->byName.add(Text::canonical(name), index);
        listing->byAlias.add(alias, index);
        listing->byUpperName.add(Text::canonical(Text::upper(name)), index);
        listing->files.push_back({std::move(alias), name, url,
                                  static_cast<std::uint64_t>(attributes.st_size),
                                  FileStamp::fileTime(attributes.st_mtim)});
    }
    return listing;
}

} // namespace

std::filesystem::path dir(const std::filesystem::path& under) {
    return under / sub / "";
}

std::vector<SharedFile> list(const std::filesystem::path& under) {
    return std::move(readListing(under)->files);
}

std::string prodosAlias(std::string_view name, const std::set<std::string>& taken) {
    const AliasParts parts = aliasParts(name);
    std::string candidate = parts.firstChoice();
    for (std::uint64_t n = 1; taken.count(candidate) != 0; ++n) {
        candidate = parts.numbered(n);
    }
    return candidate;
}

std::optional<std::string> safeName(std::string_view name) {
    std::string slashed(name);
    for (char& c : slashed) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::vector<std::string> pieces = Text::split(slashed, '/', true);
    std::string safe = Text::trimWhitespace(pieces.empty() ? std::string() : pieces.back());
    if (safe.empty() || Text::startsWith(safe, ".") || Text::graphemeCount(safe) > maxName) {
        return std::nullopt;
    }
    for (char32_t c : Text::scalars(safe)) {
        if (c < 0x20 || c == U':') {
            return std::nullopt;
        }
    }
    return safe;
}

std::optional<SharedFile> find(std::string_view name, const std::filesystem::path& under) {
    const std::unique_ptr<Listing> listing = readListing(under);
    std::size_t found = listing->byName.lookup(Text::canonical(name));
    if (found == FirstByKey::none) {
        const std::string upper = Text::upper(name);
        found = std::min(listing->byAlias.lookup(upper),
                         listing->byUpperName.lookup(Text::canonical(upper)));
    }
    if (found == FirstByKey::none) {
        return std::nullopt;
    }
    return std::move(listing->files[found]);
}

namespace {

// A listing made of a head, one line per document and a tail, written only once its length is
// known to be within maxBytes: a long base URL repeated for many documents must not be built
// to be thrown away, nor grow the text past what it ends up holding. Lines are counted in one
// reused buffer and then appended straight to the listing.
template <typename AppendLine>
std::optional<std::string> boundedListing(const std::vector<SharedFile>& files,
                                          std::string_view head, std::string_view tail,
                                          std::uint64_t maxBytes, const AppendLine& appendLine) {
    std::uint64_t length = head.size() + tail.size();
    if (length > maxBytes) {
        return std::nullopt;
    }
    std::string line;
    for (std::size_t i = 0; i < files.size(); ++i) {
        line.clear();
        appendLine(line, files[i], i + 1 == files.size());
        length += line.size();
        if (length > maxBytes) {
            return std::nullopt;
        }
    }
    line = {};
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    out += head;
    for (std::size_t i = 0; i < files.size(); ++i) {
        appendLine(out, files[i], i + 1 == files.size());
    }
    out += tail;
    return out;
}

} // namespace

std::string listingTXT(const std::filesystem::path& under) {
    return *listingTXT(under, UINT64_MAX);
}

std::optional<std::string> listingTXT(const std::filesystem::path& under, std::uint64_t maxBytes) {
    return boundedListing(list(under), {}, {}, maxBytes,
                          [](std::string& out, const SharedFile& file, bool) {
                              out.append(file.alias).append("\t").append(file.name).append("\t");
                              out.append(std::to_string(file.bytes)).append("\n");
                          });
}

std::string listingJSON(const std::filesystem::path& under, std::string_view base, bool writable) {
    return *listingJSON(under, base, writable, UINT64_MAX);
}

std::optional<std::string> listingJSON(const std::filesystem::path& under, std::string_view base,
                                       bool writable, std::uint64_t maxBytes) {
    const std::string head =
        std::string("{\n  \"writable\": ") + (writable ? "true" : "false") + ",\n  \"files\": [\n";
    // Every URL is the base, then "files/" and the name percent-encoded, which is plain ASCII
    // that needs no escape: the base is escaped once for all of them, without its closing quote.
    std::string urlStart = Catalog::jsonString(base);
    urlStart.pop_back();
    urlStart += "files/";
    return boundedListing(
        list(under), head, "  ]\n}\n", maxBytes,
        [&urlStart](std::string& out, const SharedFile& file, bool last) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(file.mtime.time_since_epoch());
            out.append("    {\"name\": ").append(Catalog::jsonString(file.name));
            out.append(", \"a2\": ").append(Catalog::jsonString(file.alias));
            out.append(", \"bytes\": ").append(std::to_string(file.bytes));
            out.append(", \"mtime\": ").append(std::to_string(seconds.count()));
            out.append(", \"url\": ").append(urlStart).append(Catalog::urlEncode(file.name));
            out.append(last ? "\"}\n" : "\"},\n");
        });
}

std::filesystem::path partFile(const std::filesystem::path& under, std::string_view finalName,
                               std::string_view peer) {
    std::string name(finalName);
    name.append(".").append(peerTag(peer)).append(partSuffix);
    return dir(under) / name;
}

Pieces::Upload* Pieces::find(const std::filesystem::path& part) {
    const auto found = uploads_.find(part.string());
    return found == uploads_.end() ? nullptr : &found->second;
}

Pieces::Upload& Pieces::begin(const std::filesystem::path& part, std::string_view peer) {
    forget(part);
    makeRoom(peer);
    Upload& upload = uploads_[part.string()];
    upload.peer = peer;
    touch(upload);
    return upload;
}

void Pieces::forget(const std::filesystem::path& part) {
    uploads_.erase(part.string());
}

void Pieces::makeRoom(std::string_view peer) {
    // A peer past its own count gives up its own oldest upload; a crowd of peers that fills
    // the share gives up the oldest upload of those holding the most, so that no peer can push
    // another's only upload out while it holds more itself.
    std::map<std::string_view, std::size_t> perPeer;
    for (const auto& [part, upload] : uploads_) {
        perPeer[upload.peer] += 1;
    }
    if (const auto own = perPeer.find(peer);
        own != perPeer.end() && own->second >= maxUploadsPerPeer) {
        forgetOldest([peer](const Upload& upload) { return upload.peer == peer; });
        return;
    }
    if (uploads_.size() < maxUploads) {
        return;
    }
    std::size_t most = 0;
    for (const auto& [who, count] : perPeer) {
        most = std::max(most, count);
    }
    forgetOldest(
        [&perPeer, most](const Upload& upload) { return perPeer.at(upload.peer) == most; });
}

void Pieces::forgetOldest(const std::function<bool(const Upload&)>& among) {
    auto oldest = uploads_.end();
    for (auto it = uploads_.begin(); it != uploads_.end(); ++it) {
        if (among(it->second) &&
            (oldest == uploads_.end() || it->second.written < oldest->second.written)) {
            oldest = it;
        }
    }
    if (oldest != uploads_.end()) {
        uploads_.erase(oldest);
    }
}

std::optional<std::vector<Pieces::Run>> Pieces::with(const std::vector<Run>& runs,
                                                     std::uint64_t first, std::uint64_t end) {
    if (first == end) {
        return runs;
    }
    // The runs that the new one overlaps or touches merge with it into one.
    const auto from =
        std::lower_bound(runs.begin(), runs.end(), first,
                         [](const Run& run, std::uint64_t at) { return run.end < at; });
    auto to = from;
    Run merged{first, end};
    for (; to != runs.end() && to->first <= end; ++to) {
        merged.first = std::min(merged.first, to->first);
        merged.end = std::max(merged.end, to->end);
    }
    if (runs.size() - static_cast<std::size_t>(to - from) + 1 > maxRuns) {
        return std::nullopt;
    }
    std::vector<Run> out;
    out.reserve(runs.size() - static_cast<std::size_t>(to - from) + 1);
    out.insert(out.end(), runs.begin(), from);
    out.push_back(merged);
    out.insert(out.end(), to, runs.end());
    return out;
}

bool Pieces::covers(const std::vector<Run>& runs, std::uint64_t end) {
    return end == 0 || (!runs.empty() && runs.front().first == 0 && runs.front().end >= end);
}

std::pair<PutResult, std::string> put(std::string_view name, std::string_view body,
                                      const std::optional<std::string>& contentRange,
                                      const std::filesystem::path& under, std::string_view peer,
                                      Pieces& pieces, std::vector<std::filesystem::path>* changed) {
    const std::optional<std::string> safe = safeName(name);
    if (!safe || endsAsPartFile(*safe)) {
        return {PutResult::status(400), std::string(name)};
    }
    const std::optional<SharedFile> existing = find(*safe, under);
    const std::string finalName = existing ? existing->name : *safe;
    auto refuse = [&finalName](int code) {
        return std::pair{PutResult::status(code), finalName};
    };

    const std::uint64_t length = body.size();
    const std::optional<Range> range = readRange(contentRange, length);
    if (!range) {
        return refuse(400);
    }
    if (std::optional<int> code = sizeRefusal(*range, length)) {
        return refuse(*code);
    }

    const std::filesystem::path part = partFile(under, finalName, peer);
    const std::string partName = part.filename().string();
    const std::filesystem::path partKey = std::filesystem::path(sub) / partName;
    auto noteChange = [changed](const std::filesystem::path& path) {
        if (changed) {
            changed->push_back(path);
        }
    };
    // Every step below is taken in the folder as opened here. A link in its place that leads
    // out of the library is not a folder of ours to write into; a folder not made yet is made
    // by an upload's first piece.
    int openError = 0;
    Descriptor folder = openFolder(under, false, openError);
    if (!folder && (openError != ENOENT || range->start != 0)) {
        return refuse(openError == ENOENT || openError == EXDEV || openError == ENOTDIR ? 409
                                                                                        : 500);
    }
    // A folder, symbolic link or pipe under either name is not a document of ours to replace.
    struct stat attributes {};
    if (folder &&
        ::fstatat(folder.fd(), finalName.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(attributes.st_mode)) {
        return refuse(409);
    }
    const bool havePart =
        folder && ::fstatat(folder.fd(), partName.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) == 0;
    if (havePart && !S_ISREG(attributes.st_mode)) {
        return refuse(409);
    }

    // A later piece goes into the part file its upload's first piece began, at its offset,
    // whatever came before it; what has arrived is known only of uploads begun since the
    // share started.
    Pieces::Upload* upload = nullptr;
    std::vector<Pieces::Run> runs;
    if (range->start != 0) {
        upload = havePart ? pieces.find(part) : nullptr;
        if (!upload) {
            pieces.forget(part);
            return refuse(409);
        }
        std::optional<std::vector<Pieces::Run>> grown =
            Pieces::with(upload->runs, range->start, range->start + length);
        if (!grown) {
            return refuse(503);
        }
        runs = std::move(*grown);
    } else if (length != 0) {
        runs.push_back({0, length});
    }

    int fd = -1;
    if (range->start == 0) {
        if (!folder) {
            // Only the folder itself: a library folder that has gone away is not made again.
            bool made = false;
            folder = openFolder(under, true, openError, &made);
            if (made) {
                noteChange(sub);
            }
            if (!folder) {
                return refuse(openError == EXDEV || openError == ENOTDIR ? 409 : 500);
            }
        }
        // A fresh file, so that nothing linked to the old part file is written through.
        pieces.forget(part);
        if (havePart && ::unlinkat(folder.fd(), partName.c_str(), 0) == 0) {
            noteChange(partKey);
        }
        removeAbandonedParts(folder.fd(), finalName, partName, changed);
        fd = ::openat(folder.fd(), partName.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } else {
        // Never waits for a reader: a pipe put in the part file's place is refused below.
        fd =
            ::openat(folder.fd(), partName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && (::fstat(fd, &attributes) != 0 || !S_ISREG(attributes.st_mode))) {
            ::close(fd);
            return refuse(409);
        }
        if (fd < 0 && errno == ENXIO) {
            return refuse(409); // a pipe without a reader
        }
    }
    if (fd < 0) {
        return refuse(500);
    }
    noteChange(partKey);
    bool written = writeAll(fd, body, range->start);
    // The document ends at the total; a piece without one ends the upload where the bytes
    // received so far end. An upload whose first piece has no total is whole at once.
    const bool tracked = range->start != 0 || range->total;
    const std::uint64_t end = range->total ? *range->total : (runs.empty() ? 0 : runs.back().end);
    const bool complete = !tracked || Pieces::covers(runs, end);
    // Bytes of an abandoned longer upload must not trail the document.
    if (written && complete && tracked) {
        written = ::ftruncate(fd, static_cast<off_t>(end)) == 0;
    }
    written = ::close(fd) == 0 && written;
    if (!written) {
        // What has arrived is only what is known to be on disk: the runs stay as they were.
        return refuse(500);
    }
    const bool moved =
        complete && ::renameat(folder.fd(), partName.c_str(), folder.fd(), finalName.c_str()) == 0;
    if (tracked && !moved) {
        // Kept also when the move failed, so that the piece sent again completes the upload.
        if (!upload) {
            upload = &pieces.begin(part, peer);
        }
        upload->runs = std::move(runs);
        upload->end = end;
        pieces.touch(*upload);
    }
    if (!complete) {
        return {PutResult::piece(), finalName};
    }
    // The rename replaces the old document in one step, so it stays whole until the new one is
    // in place.
    if (!moved) {
        return refuse(500);
    }
    pieces.forget(part);
    noteChange(std::filesystem::path(sub) / finalName);
    removeAbandonedParts(folder.fd(), finalName, {}, changed);
    return {existing ? PutResult::replaced() : PutResult::created(), finalName};
}

} // namespace vusk::FilesFolder

/*
 * Keeps a flat folder of shared documents: lists it, finds a document by name or alias, and takes
 * uploads whole or in pieces. Nothing is cached, so each listing, lookup and upload reads the
 * folder again, and aliases are worked out anew in sorted order. An upload's name is checked and
 * matched to an existing document, then its range and size are tested before anything on disk is
 * touched. Bytes gather in a part file beside the target, which is renamed over the target once
 * the upload is complete. Pieces share no state in memory; the part file's size is what links
 * them.
 */
#include "FilesFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "Catalog.h"
#include "Text.h"

namespace vusk::FilesFolder {

namespace {

// The ProDOS limit on a file name, counted with the extension and its period.
constexpr std::size_t prodosLength = 15;
constexpr std::string_view partSuffix = ".part";

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

Date dateOf(const timespec& t) {
    using namespace std::chrono;
    return Date(duration_cast<Date::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
}

// The text after the last "." and the text before it; a leading "." starts no extension.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
    // "a.b.txt" splits into "a.b" and "txt", while ".profile" is all base. Both views point into
    // the caller's text.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {name, {}};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Works byte by byte, so non-ASCII characters vanish entirely rather than being replaced, and the
// result may be empty.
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
    // Passing over part files keeps unfinished uploads out of listings and lookups.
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

std::optional<std::uint64_t> readDigits(std::string_view text, std::uint64_t limit) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (!isAsciiDigit(c)) {
            return std::nullopt;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With a limit of 255 and value 25, digit 5 gives
        // (255 - 5) / 10 = 25 and passes, while digit 6 gives 24 and is refused. The limit must be
        // at least 9, or the subtraction could wrap.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// One leading plus sign is accepted; a minus sign, or a plus with nothing after it, gives none.
std::optional<std::uint64_t> readUnsigned(std::string_view text) {
    if (Text::startsWith(text, "+")) {
        text.remove_prefix(1);
    }
    return readDigits(text, UINT64_MAX);
}

// A signed 64-bit number; a negative one is handed back as none inside the result.
std::optional<std::optional<std::uint64_t>> readSignedTotal(std::string_view text) {
    bool negative = false;
    if (Text::startsWith(text, "+") || Text::startsWith(text, "-")) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The negative side reaches one further than the positive, so the magnitude limit for a minus
    // sign is INT64_MAX + 1. An empty outer result means unreadable text, and "-0" counts as plain
    // 0.
    auto magnitude = readDigits(text, negative ? std::uint64_t{INT64_MAX} + 1 : INT64_MAX);
    if (!magnitude) {
        return std::nullopt;
    }
    if (negative && *magnitude != 0) {
        return std::optional<std::uint64_t>{};
    }
    return std::optional<std::uint64_t>{*magnitude};
}

// The part of a document that a request body covers. An empty total means that the full size is
// not known.
struct Range {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> total;
};

// None when a number cannot be read.
std::optional<Range> readRange(const std::optional<std::string>& contentRange,
                               std::uint64_t length) {
    constexpr std::string_view unit = "bytes ";
    // Without a header, or with another unit, the body is taken as the whole document.
    if (!contentRange || !Text::startsWith(*contentRange, unit)) {
        return Range{0, length};
    }
    std::string_view text = std::string_view(*contentRange).substr(unit.size());
    std::size_t slash = text.find('/');
    // "bytes 512-1023/2048" gives start 512 and total 2048. The end, 1023, is not looked at, since
    // the body's own length decides how far the piece reaches. Without a slash, substr keeps all
    // the text.
    std::string_view rangeText = text.substr(0, slash);
    std::string_view startText = rangeText.substr(0, rangeText.find('-'));
    Range range;
    auto start = readUnsigned(startText);
    if (!start) {
        return std::nullopt;
    }
    range.start = *start;
    if (slash != std::string_view::npos) {
        std::string_view totalText = text.substr(slash + 1);
        // A total of "*", a missing one and a negative one all leave total empty.
        if (totalText != "*") {
            auto total = readSignedTotal(totalText);
            if (!total) {
                return std::nullopt;
            }
            range.total = *total;
        }
    }
    return range;
}

// The status that refuses a piece of this length at this range for its size, if any.
std::optional<int> sizeRefusal(const Range& range, std::uint64_t length) {
    // Comparing start with the total first keeps the subtraction from wrapping. With total 1000
    // and start 900, a piece of 200 exceeds the 100 bytes left and gets 416. This test precedes
    // the size limit, so a piece outside its own total gets 416 even when that total is too large.
    if (range.total && (range.start > *range.total || length > *range.total - range.start)) {
        return 416;
    }
    if (range.total && *range.total > maxBytes) {
        return 413;
    }
    if (length > maxBytes) {
        return 413;
    }
    // With no total to check, the end of this piece is held to the limit instead, again ordered so
    // that the subtraction cannot wrap.
    if (!range.total && (range.start > maxBytes || length > maxBytes - range.start)) {
        return 413;
    }
    return std::nullopt;
}

bool writeAll(int fd, std::string_view bytes, std::uint64_t at) {
    while (!bytes.empty()) {
        // pwrite may take fewer bytes than asked, so the loop moves both the view and the offset
        // on by what was written. A call interrupted by a signal is simply tried again.
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace

std::filesystem::path dir(const std::filesystem::path& under) {
    // Appending an empty component makes the path end in a separator.
    return under / sub / "";
}

std::vector<SharedFile> list(const std::filesystem::path& under) {
    const std::filesystem::path folder = dir(under);
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms do not throw: a folder that cannot be opened gives an empty list, and
    // an error on the way ends the loop with the names read so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, and clashing aliases are numbered in the order they are met,
    // so sorting first gives the same aliases for the same set of files.
    Text::sortLocalized(names, [](const std::string& name) -> const std::string& { return name; });

    std::vector<SharedFile> out;
    std::set<std::string> taken;
    for (const std::string& name : names) {
        if (isPassedOver(name)) {
            continue;
        }
        const std::filesystem::path url = folder / name;
        struct stat attributes {};
        // lstat does not follow links, so symbolic links are left out along with folders and other
        // special files.
        if (::lstat(url.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) {
            continue;
        }
        std::string alias = prodosAlias(name, taken);
        // Recorded before the string is moved into the result, so that later files cannot be given
        // the same alias.
        taken.insert(alias);
        out.push_back({std::move(alias), name, url, static_cast<std::uint64_t>(attributes.st_size),
                       dateOf(attributes.st_mtim)});
    }
    return out;
}

// Builds an upper-case name of ASCII letters, digits and periods that is not in taken.
// "Introduction.txt" becomes "INTRODUCTIO.TXT", and if that is taken, "INTRODUCTI1.TXT".
std::string prodosAlias(std::string_view name, const std::set<std::string>& taken) {
    auto [baseText, extText] = splitExtension(name);
    std::string ext = keepOnly(Text::upper(extText), false).substr(0, 3);
    std::string base = keepOnly(Text::upper(baseText), true);
    // Periods are trimmed from both ends; a base made only of periods ends up empty.
    std::size_t first = base.find_first_not_of('.');
    base = first == std::string::npos ? std::string() : base.substr(first);
    base.erase(base.find_last_not_of('.') + 1);
    // An alias has to begin with a letter, so "2024.txt" becomes "F2024.TXT" and an empty base
    // becomes "F".
    if (base.empty() || !isAsciiLetter(base.front())) {
        std::string lettered(1, 'F');
        lettered += base;
        base = std::move(lettered);
    }
    std::string suffix;
    if (!ext.empty()) {
        suffix.append(".").append(ext);
    }
    // The suffix is at most a period and three characters, so room is never below 11.
    const std::size_t room = prodosLength - suffix.size();

    std::string candidate = base.substr(0, room) + suffix;
    for (std::uint64_t n = 1; taken.count(candidate) != 0; ++n) {
        const std::string number = std::to_string(n);
        // The base gives up characters to the number, so the extension survives and the length
        // limit holds.
        const std::size_t keep = room > number.size() ? room - number.size() : 0;
        candidate = base.substr(0, keep) + number + suffix;
    }
    return candidate;
}

// Reduces a name sent by a client to its last path component, taking backslashes as separators
// too, so "docs\a.txt" becomes "a.txt". Gives none when the result is empty, starts with a period
// (which covers ".."), is too long, or holds a control character or colon.
std::optional<std::string> safeName(std::string_view name) {
    std::string slashed(name);
    for (char& c : slashed) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::vector<std::string> pieces = Text::split(slashed, '/', true);
    std::string safe = Text::trimWhitespace(pieces.empty() ? std::string() : pieces.back());
    // The length is counted in graphemes, the characters a reader sees, not in bytes.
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

// Tries the exact name across all files first, so a document whose name differs only in letter
// case, or whose alias happens to match, cannot win over it. Within the second pass the first
// match in sorted order is taken.
std::optional<SharedFile> find(std::string_view name, const std::filesystem::path& under) {
    const std::vector<SharedFile> files = list(under);
    for (const SharedFile& file : files) {
        if (Text::canonicallyEqual(file.name, name)) {
            return file;
        }
    }
    const std::string upper = Text::upper(name);
    for (const SharedFile& file : files) {
        if (file.alias == upper || Text::canonicallyEqual(Text::upper(file.name), upper)) {
            return file;
        }
    }
    return std::nullopt;
}

std::string listingTXT(const std::filesystem::path& under) {
    std::string out;
    for (const SharedFile& file : list(under)) {
        out += file.alias + "\t" + file.name + "\t" + std::to_string(file.bytes) + "\n";
    }
    return out;
}

std::string listingJSON(const std::filesystem::path& under, std::string_view base, bool writable) {
    const std::vector<SharedFile> files = list(under);
    std::string out = "{\n";
    out += std::string("  \"writable\": ") + (writable ? "true" : "false") + ",\n";
    out += "  \"files\": [\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const SharedFile& file = files[i];
        // Whole seconds since the epoch; the fraction is dropped.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(file.mtime.time_since_epoch());
        out += "    {\"name\": " + Catalog::jsonString(file.name);
        out += ", \"a2\": " + Catalog::jsonString(file.alias);
        out += ", \"bytes\": " + std::to_string(file.bytes);
        out += ", \"mtime\": " + std::to_string(seconds.count());
        out += ", \"url\": " +
               Catalog::jsonString(std::string(base) + "files/" + Catalog::urlEncode(file.name));
        out += i + 1 < files.size() ? "},\n" : "}\n";
    }
    out += "  ]\n}\n";
    return out;
}

std::pair<PutResult, std::string> put(std::string_view name, std::string_view body,
                                      const std::optional<std::string>& contentRange,
                                      const std::filesystem::path& under) {
    const std::optional<std::string> safe = safeName(name);
    if (!safe || endsAsPartFile(*safe)) {
        return {PutResult::status(400), std::string(name)};
    }
    const std::optional<SharedFile> existing = find(*safe, under);
    // An upload that names an existing document by its alias or in another letter case takes over
    // the stored spelling, so it replaces that document instead of adding a near twin.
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

    const std::filesystem::path folder = dir(under);
    const std::filesystem::path target = folder / finalName;
    const std::filesystem::path part = folder / (finalName + std::string(partSuffix));
    // A folder or symbolic link under either name is not a document of ours to replace.
    struct stat attributes {};
    if (::lstat(target.c_str(), &attributes) == 0 && !S_ISREG(attributes.st_mode)) {
        return refuse(409);
    }
    // Must stay the last lstat before the range test, because that test reads the part file's size
    // from the shared attributes. A part file of 512 bytes accepts a start of up to 512; a lower
    // start overwrites bytes already received.
    const bool havePart = ::lstat(part.c_str(), &attributes) == 0;
    if (havePart && !S_ISREG(attributes.st_mode)) {
        return refuse(409);
    }
    // A later piece continues the bytes received so far; one that starts past them would
    // leave a hole in the document.
    if (range->start != 0 &&
        (!havePart || range->start > static_cast<std::uint64_t>(attributes.st_size))) {
        return refuse(409);
    }

    int fd = -1;
    // A start of 0 begins the upload afresh and discards whatever an earlier attempt left.
    if (range->start == 0) {
        // Only the folder itself: a library folder that has gone away is not made again.
        ::mkdir(folder.c_str(), 0777);
        // A fresh file, so that nothing linked to the old part file is written through.
        if (havePart) {
            ::unlink(part.c_str());
        }
        // O_EXCL makes the open fail if something has appeared under the name since the unlink. It
        // also fails when the folder could not be made, which is why mkdir's result needs no
        // check.
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } else {
        // Neither created nor truncated here, since the bytes of the earlier pieces must still be
        // there.
        fd = ::open(part.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        return refuse(500);
    }
    bool written = writeAll(fd, body, range->start);
    // A piece is the last when it reaches the total: start 512 and length 512 complete a total of
    // 1024. With no total known, each piece counts as the last. The sum cannot overflow, as the
    // size check has kept it within the total.
    const bool complete = !range->total || range->start + length == *range->total;
    // Bytes of an abandoned longer upload must not trail the document.
    if (written && complete && range->total) {
        written = ::ftruncate(fd, static_cast<off_t>(*range->total)) == 0;
    }
    // close stands first so that it runs even after a failed write, and its own error counts as a
    // failed write too.
    written = ::close(fd) == 0 && written;
    // The part file is left in place on failure, so the client may resume from its size or start
    // over at 0.
    if (!written) {
        return refuse(500);
    }
    if (!complete) {
        return {PutResult::piece(), finalName};
    }
    // The rename replaces the old document in one step, so it stays whole until the new one is
    // in place.
    if (::rename(part.c_str(), target.c_str()) != 0) {
        return refuse(500);
    }
    // existing was looked up before anything was written, so the answer tells whether the document
    // was there when the request began.
    return {existing ? PutResult::replaced() : PutResult::created(), finalName};
}

} // namespace vusk::FilesFolder

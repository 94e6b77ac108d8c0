#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Unicode-aware text helpers shared by the whole core: the localized case-insensitive order
// in which every list for the card and the user is sorted, full case mapping, user-perceived
// characters and the white-space set that names are trimmed with. Texts are UTF-8.
namespace vusk::Text {

// Localized comparison that ignores case (ICU collation at secondary strength under the
// process's locale; under the C or POSIX locale the root collation). <0, 0 or >0.
int compareLocalized(std::string_view a, std::string_view b);
inline bool localizedLess(std::string_view a, std::string_view b) {
    return compareLocalized(a, b) < 0;
}

// Bytes whose plain byte order is the order of compareLocalized (equal for texts that compare
// equal): a long list is sorted by comparing these rather than collating every pair anew.
std::string sortKey(std::string_view s);
// The same bytes appended to out, which saves a long list a string of its own for each text.
void appendSortKey(std::string_view s, std::string& out);

// The sort keys of many texts, each worked out once and kept in one buffer: the localized order
// of a long list costs one collation of each text and then plain byte comparisons.
class SortKeys {
public:
    void reserve(std::size_t texts) { starts_.reserve(texts + 1); }
    // The key of the next text; texts are numbered from 0 in the order they are added.
    void add(std::string_view text);
    std::size_t size() const { return starts_.size() - 1; }
    std::string_view operator[](std::size_t i) const {
        return std::string_view(bytes_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    // The texts' numbers in the localized order; texts that compare equal keep the order in
    // which they were added.
    std::vector<std::uint32_t> order() const;

private:
    std::string bytes_;
    std::vector<std::size_t> starts_{0};
};

// Stable sort by a text key in the localized case-insensitive order.
template <typename T, typename KeyFn> void sortLocalized(std::vector<T>& items, KeyFn key) {
    SortKeys keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
        keys.add(key(item));
    }
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const std::uint32_t i : keys.order()) {
        sorted.push_back(std::move(items[i]));
    }
    items = std::move(sorted);
}

// Full Unicode case mapping, independent of the locale ("ß" upper-cases to "SS").
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Only the 26 ASCII capitals lower-cased, every other byte as it is: for names that a protocol
// compares without case (header names, file extensions).
std::string lowerAscii(std::string_view s);

// The text with every control character written out, for text taken from outside into one line
// of a log or of the status page, which a line end would split, a NUL cut short, a terminal's
// control sequence rewrite or a bidirectional override reorder: TAB, LF and CR as "\t", "\n"
// and "\r"; the other C0 and C1 controls (U+0000-U+001F, U+007F-U+009F) as "\x" and two
// hexadecimal digits of the code point; the line and paragraph separators (U+2028, U+2029) and
// the bidirectional overrides and isolates (U+202A-U+202E, U+2066-U+2069) as "\u" and four; a
// byte that begins no valid UTF-8 sequence as "\x" and its two digits; and a back slash itself
// as "\\", so that what reads as an escape is one.
std::string escapeControls(std::string_view s);
// The same, in at most maxBytes: a longer text keeps its beginning and its end, whole
// characters and whole escapes each, with "…" between them.
std::string escapeControls(std::string_view s, std::size_t maxBytes);
// The text as it is when it fits in maxBytes; otherwise its beginning and its end, cut
// between UTF-8 characters, with "…" between them, in at most maxBytes.
std::string shortened(std::string_view s, std::size_t maxBytes);

// Bytes decoded as UTF-8, every invalid sequence replaced by U+FFFD.
std::string fromUtf8Lossy(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// User-perceived characters (extended grapheme clusters).
std::vector<std::string> graphemes(std::string_view s);
std::size_t graphemeCount(std::string_view s);
std::string graphemePrefix(std::string_view s, std::size_t count);

// Trims space separators (Unicode Zs) and tabs at both ends; line breaks stay.
std::string trimWhitespace(std::string_view s);
// Trims only ASCII spaces and tabs at both ends, as protocol lines are trimmed.
std::string_view trimSpacesAndTabs(std::string_view s);

// Whether the user-perceived character is numeric (its first scalar has a numeric type).
bool isNumeric(std::string_view character);

// Equality under Unicode canonical equivalence (é precomposed equals e + combining acute).
bool canonicallyEqual(std::string_view a, std::string_view b);
// The canonical composed form (NFC): texts are canonicallyEqual exactly when these are equal,
// so that a table can be keyed by it.
std::string canonical(std::string_view s);

// Plain character order: by code points after canonical normalization (NFC), case-sensitive.
// <0, 0 or >0.
int compareCanonical(std::string_view a, std::string_view b);

// Splits at a separator; with dropEmpty, empty pieces are left out.
std::vector<std::string> split(std::string_view s, char separator, bool dropEmpty);
// Splits at a separator, leaving out empty pieces; with maxSplits, at most that many pieces
// are cut off and the rest, separators and all, is the last piece. The pieces view the text.
std::vector<std::string_view>
splitOmittingEmpty(std::string_view text, char separator,
                   std::size_t maxSplits = static_cast<std::size_t>(-1));
std::string join(const std::vector<std::string>& parts, std::string_view separator);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// The Unicode scalars of a UTF-8 text (invalid bytes read as U+FFFD).
std::vector<char32_t> scalars(std::string_view s);
void appendUtf8(std::string& out, char32_t scalar);

} // namespace vusk::Text

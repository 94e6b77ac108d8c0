#include "common/Text.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace vusk::Text {
namespace {

// ICU maps the C and POSIX locales to en_US_POSIX, whose collation orders every capital
// before every small letter ("Banana" before "apple"); the root collation does not.
icu::Locale collationLocale() {
    icu::Locale loc = icu::Locale::getDefault();
    std::string name = loc.getName();
    std::string language = loc.getLanguage();
    if (name == "en_US_POSIX" || language.empty() || language == "c" || language == "posix") {
        return icu::Locale::getRoot();
    }
    return loc;
}

const icu::Collator& collator() {
    static const std::unique_ptr<icu::Collator> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(collationLocale(), status));
        if (U_FAILURE(status) || !c) {
            status = U_ZERO_ERROR;
            c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    return *instance;
}

icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace

int compareLocalized(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r =
        collator().compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                               icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) {
        return a.compare(b);
    }
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

namespace {
// Catalog scans and searches case-map every name; most are plain ASCII, which maps alike
// without a round trip through UTF-16.
bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string sortKey(std::string_view s) {
    std::string key;
    appendSortKey(s, key);
    return key;
}

void appendSortKey(std::string_view s, std::string& out) {
    // Buffers of the thread's own, grown to its longest text: a key costs no allocation of its
    // own but what out needs.
    thread_local std::vector<UChar> units;
    thread_local std::vector<uint8_t> key;
    if (units.size() < s.size() + 1) {
        units.resize(s.size() + 1);
    }
    int32_t length = 0;
    if (isAscii(s)) {
        for (const char c : s) {
            units[static_cast<std::size_t>(length++)] = static_cast<UChar>(c);
        }
    } else {
        // As icu::UnicodeString::fromUTF8 reads it: each invalid sequence one U+FFFD.
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, s.data(),
                             static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
        if (U_FAILURE(status)) {
            length = 0;
        }
    }
    if (key.size() < 64) {
        key.resize(64);
    }
    int32_t n =
        collator().getSortKey(units.data(), length, key.data(), static_cast<int32_t>(key.size()));
    if (n > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(n));
        n = collator().getSortKey(units.data(), length, key.data(), n);
    }
    if (n > 0) {
        out.append(reinterpret_cast<const char*>(key.data()), static_cast<std::size_t>(n));
    }
}

void SortKeys::add(std::string_view text) {
    appendSortKey(text, bytes_);
    starts_.push_back(bytes_.size());
}

std::vector<std::uint32_t> SortKeys::order() const {
    // The first eight bytes of each key as one number decide most comparisons without a look at
    // the buffer. A key ends with its only zero byte, so a shorter key padded with zeros still
    // comes first.
    struct Place {
        std::uint64_t head;
        std::uint32_t text;
    };
    std::vector<Place> places(size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        const std::string_view key = (*this)[i];
        std::uint64_t head = 0;
        for (std::size_t b = 0; b < 8; ++b) {
            head = head << 8 | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
        }
        places[i] = {head, static_cast<std::uint32_t>(i)};
    }
    std::sort(places.begin(), places.end(), [this](const Place& a, const Place& b) {
        if (a.head != b.head) {
            return a.head < b.head;
        }
        const int c = (*this)[a.text].compare((*this)[b.text]);
        return c != 0 ? c < 0 : a.text < b.text;
    });
    std::vector<std::uint32_t> out;
    out.reserve(places.size());
    for (const Place& p : places) {
        out.push_back(p.text);
    }
    return out;
}

namespace {
// Plain ASCII with the 26 letters from `first` on switched to the other case.
std::string switchAsciiCase(std::string_view s, char first) {
    std::string out(s);
    for (char& c : out) {
        if (c >= first && c < first + 26) {
            c = static_cast<char>(c ^ 0x20);
        }
    }
    return out;
}
} // namespace

std::string lower(std::string_view s) {
    if (isAscii(s)) {
        return switchAsciiCase(s, 'A');
    }
    icu::UnicodeString u = toUnicode(s);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string lowerAscii(std::string_view s) {
    return switchAsciiCase(s, 'A');
}

namespace {

// Whether a character would change how a line reads on a terminal or in a text view: the C0 and
// C1 controls (U+009B is a terminal's CSI), DEL, the line and paragraph separators, which break
// a line in a text view and in JavaScript's strings, and the bidirectional overrides and
// isolates, which reorder the text that follows them.
bool isControl(UChar32 c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Appends the character at s[at], escaped when it is a control, a back slash or a byte that
// begins no valid UTF-8 sequence; returns where the next character begins.
std::size_t appendEscaped(std::string_view s, std::size_t at, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    auto i = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
        // Not UTF-8: the byte alone, written out, so that no raw C1 byte reaches a terminal
        // that reads eight-bit controls; what follows it is read anew.
        const auto u = p[at];
        out += "\\x";
        out.push_back(hex[u >> 4]);
        out.push_back(hex[u & 15]);
        return at + 1;
    }
    if (c == '\\') {
        out += "\\\\";
    } else if (!isControl(c)) {
        out.append(s.substr(at, static_cast<std::size_t>(i) - at));
    } else if (c == '\t') {
        out += "\\t";
    } else if (c == '\n') {
        out += "\\n";
    } else if (c == '\r') {
        out += "\\r";
    } else if (c <= 0xff) {
        out += "\\x";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    } else {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(hex[(c >> shift) & 15]);
    }
    return static_cast<std::size_t>(i);
}

// Appends the character at s[at] as it is; returns where the next one begins.
std::size_t appendAsIs(std::string_view s, std::size_t at, std::string& out) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    auto i = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(p, i, n, c);
    const auto next = c < 0 ? at + 1 : static_cast<std::size_t>(i);
    out.append(s.substr(at, next - at));
    return next;
}

using AppendOne = std::size_t (*)(std::string_view, std::size_t, std::string&);

// The text written with appendOne, whole when that fits in maxBytes; otherwise its beginning
// and its end, whole characters each, with "…" between them, in at most maxBytes. Only the
// parts kept are written: a long text costs no more than a short one.
std::string bounded(std::string_view s, std::size_t maxBytes, AppendOne appendOne) {
    static constexpr std::string_view cut = "\u2026";
    std::string out;
    std::size_t at = 0;
    while (at < s.size() && out.size() <= maxBytes)
        at = appendOne(s, at, out);
    if (at == s.size() && out.size() <= maxBytes)
        return out;
    const std::size_t room = maxBytes > cut.size() ? maxBytes - cut.size() : 0;
    // The end of a line says which page or which bytes; the beginning says what was asked.
    const std::size_t tailRoom = room / 4;
    const std::size_t headRoom = room - tailRoom;
    out.clear();
    at = 0;
    for (std::string one; at < s.size();) {
        one.clear();
        const auto next = appendOne(s, at, one);
        if (out.size() + one.size() > headRoom)
            break;
        out += one;
        at = next;
    }
    // Every character is written in at least as many bytes as it has, so the last tailRoom
    // bytes are enough; a start inside a character moves on to the next one.
    auto from = std::max(at, s.size() - std::min(s.size(), tailRoom));
    for (int step = 0; step < 3 && from < s.size() && from > at &&
                       (static_cast<unsigned char>(s[from]) & 0xc0) == 0x80;
         ++step)
        ++from;
    std::vector<std::string> tail;
    std::size_t tailSize = 0;
    while (from < s.size()) {
        tail.emplace_back();
        from = appendOne(s, from, tail.back());
        tailSize += tail.back().size();
    }
    std::size_t first = 0;
    while (tailSize > tailRoom)
        tailSize -= tail[first++].size();
    out += cut;
    for (std::size_t i = first; i < tail.size(); ++i)
        out += tail[i];
    return out;
}

} // namespace

std::string escapeControls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t at = 0; at < s.size();)
        at = appendEscaped(s, at, out);
    return out;
}

std::string escapeControls(std::string_view s, std::size_t maxBytes) {
    return bounded(s, maxBytes, appendEscaped);
}

std::string shortened(std::string_view s, std::size_t maxBytes) {
    return bounded(s, maxBytes, appendAsIs);
}

std::string upper(std::string_view s) {
    if (isAscii(s)) {
        return switchAsciiCase(s, 'a');
    }
    icu::UnicodeString u = toUnicode(s);
    u.toUpper(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string fromUtf8Lossy(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    for (char32_t c : scalars(bytes)) {
        appendUtf8(out, c);
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    int32_t i = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto n = static_cast<int32_t>(bytes.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::vector<char32_t> scalars(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    int32_t i = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::vector<std::string> graphemes(std::string_view s) {
    std::vector<std::string> out;
    if (s.empty()) {
        return out;
    }
    icu::UnicodeString u = toUnicode(s);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        for (char32_t c : scalars(s)) {
            std::string one;
            appendUtf8(one, c);
            out.push_back(std::move(one));
        }
        return out;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.push_back(toUtf8(u.tempSubStringBetween(start, end)));
    }
    return out;
}

std::size_t graphemeCount(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    // Pure ASCII without CR is one character a byte; spare the break iterator.
    bool simple = true;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
            simple = false;
            break;
        }
    }
    return simple ? s.size() : graphemes(s).size();
}

std::string graphemePrefix(std::string_view s, std::size_t count) {
    std::string out;
    std::size_t taken = 0;
    for (auto& g : graphemes(s)) {
        if (taken == count) {
            break;
        }
        out += g;
        ++taken;
    }
    return out;
}

namespace {
bool isTrimmable(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}
} // namespace

std::string trimWhitespace(std::string_view s) {
    std::vector<char32_t> cs = scalars(s);
    std::size_t b = 0;
    std::size_t e = cs.size();
    while (b < e && isTrimmable(cs[b])) {
        ++b;
    }
    while (e > b && isTrimmable(cs[e - 1])) {
        --e;
    }
    if (b == 0 && e == cs.size() && isValidUtf8(s)) {
        return std::string(s);
    }
    std::string out;
    for (std::size_t i = b; i < e; ++i) {
        appendUtf8(out, cs[i]);
    }
    return out;
}

std::string_view trimSpacesAndTabs(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool isNumeric(std::string_view character) {
    std::vector<char32_t> cs = scalars(character);
    if (cs.empty()) {
        return false;
    }
    return u_getIntPropertyValue(static_cast<UChar32>(cs[0]), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return false;
    }
    icu::UnicodeString na = nfc->normalize(toUnicode(a), status);
    icu::UnicodeString nb = nfc->normalize(toUnicode(b), status);
    return U_SUCCESS(status) && na == nb;
}

std::string canonical(std::string_view s) {
    if (isAscii(s)) {
        return std::string(s);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::string(s);
    }
    icu::UnicodeString composed = nfc->normalize(toUnicode(s), status);
    return U_SUCCESS(status) ? toUtf8(composed) : std::string(s);
}

int compareCanonical(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return a.compare(b);
    }
    icu::UnicodeString na = nfc->normalize(toUnicode(a), status);
    icu::UnicodeString nb = nfc->normalize(toUnicode(b), status);
    if (U_FAILURE(status)) {
        return a.compare(b);
    }
    return na.compareCodePointOrder(nb);
}

namespace {
std::vector<std::string_view> pieces(std::string_view text, char separator, bool dropEmpty,
                                     std::size_t maxSplits) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size() && out.size() < maxSplits; ++i) {
        if (text[i] != separator) {
            continue;
        }
        if (!dropEmpty || i > start) {
            out.push_back(text.substr(start, i - start));
        }
        start = i + 1;
    }
    if (!dropEmpty || start < text.size()) {
        out.push_back(text.substr(start));
    }
    return out;
}
} // namespace

std::vector<std::string> split(std::string_view s, char separator, bool dropEmpty) {
    const auto views = pieces(s, separator, dropEmpty, static_cast<std::size_t>(-1));
    return {views.begin(), views.end()};
}

std::vector<std::string_view> splitOmittingEmpty(std::string_view text, char separator,
                                                 std::size_t maxSplits) {
    return pieces(text, separator, true, maxSplits);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace vusk::Text

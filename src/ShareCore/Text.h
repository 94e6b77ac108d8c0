#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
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

// Stable sort by a text key in the localized case-insensitive order.
template <typename T, typename KeyFn> void sortLocalized(std::vector<T>& items, KeyFn key) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return compareLocalized(key(a), key(b)) < 0; });
}

// Full Unicode case mapping, independent of the locale ("ß" upper-cases to "SS").
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// Bytes decoded as UTF-8, every invalid sequence replaced by U+FFFD.
std::string fromUtf8Lossy(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// User-perceived characters (extended grapheme clusters).
std::vector<std::string> graphemes(std::string_view s);
std::size_t graphemeCount(std::string_view s);
std::string graphemePrefix(std::string_view s, std::size_t count);

// Trims space separators (Unicode Zs) and tabs at both ends; line breaks stay.
std::string trimWhitespace(std::string_view s);

// Whether the user-perceived character is numeric (its first scalar has a numeric type).
bool isNumeric(std::string_view character);

// Equality under Unicode canonical equivalence (é precomposed equals e + combining acute).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Splits at a separator; with dropEmpty, empty pieces are left out.
std::vector<std::string> split(std::string_view s, char separator, bool dropEmpty);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// The Unicode scalars of a UTF-8 text (invalid bytes read as U+FFFD).
std::vector<char32_t> scalars(std::string_view s);
void appendUtf8(std::string& out, char32_t scalar);

} // namespace vusk::Text

#pragma once

#include <optional>
#include <string>
#include <string_view>

// The texts that go to the card and come back from it: JSON strings in the documents it reads,
// and the percent escapes of the URLs in them and of the paths it asks for. Texts are UTF-8.
namespace vusk::CardText {

// A JSON string literal, quotes included: backslash and double quote escaped, every scalar
// below U+0020 as \u00XX, everything else (non-ASCII included) unchanged. Bytes that are not
// UTF-8 are first replaced by U+FFFD.
std::string jsonString(std::string_view text);

// The whole text percent-encoded as UTF-8: only ASCII letters, digits and ".-_~" stay; every
// other byte, "/" included, becomes "%" and two upper-case hexadecimal digits.
std::string urlEncode(std::string_view text);

// A relative path percent-encoded part by part for a URL: empty parts dropped, the rest joined
// with "/" (no leading "/").
std::string encodePath(std::string_view relPath);

// Percent escapes decoded as UTF-8; none when an escape is malformed or the bytes are not
// UTF-8. "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text);

} // namespace vusk::CardText

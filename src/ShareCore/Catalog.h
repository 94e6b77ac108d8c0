#pragma once

#include <string>
#include <string_view>

namespace vusk {

// The library's disk images as the card sees them, and the two text writers that every JSON
// document and URL for the card goes through.
struct Catalog {
    // A JSON string literal, quotes included: backslash and double quote escaped, every
    // scalar below U+0020 as \u00XX, everything else (non-ASCII included) unchanged.
    static std::string jsonString(std::string_view text);

    // The whole text percent-encoded as UTF-8: only ASCII letters, digits and ".-_~" stay.
    static std::string urlEncode(std::string_view text);
};

} // namespace vusk

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The "Content-Range" header of a write from the card, "bytes START-END/TOTAL": where the
// body's bytes go. END is never read, since the body's own length is what gets written.
namespace vusk::ContentRange {

// How the text after "bytes " is cut at "/" and "-".
enum class Cut {
    // The range is what comes before the first "/", the start what comes before the first "-";
    // an empty start is no number.
    exact,
    // Separators are passed over where no text stands between them, so "-5/10" and "/5" start
    // at 5: the lenient reading that block writes into disk images have always had.
    skippingEmpty,
};

struct Read {
    std::uint64_t start = 0;
    // The text after the first "/", when there is one (with Cut::exact only; left out when
    // skipping, where nothing reads it).
    std::optional<std::string_view> total;
};

// None when the header does not begin "bytes " (lower case, with the space: a header whose
// space was trimmed away says nothing of where its bytes go) or its start is not an unsigned
// 64-bit decimal number (Decimal::read).
std::optional<Read> read(std::string_view header, Cut cut);

} // namespace vusk::ContentRange

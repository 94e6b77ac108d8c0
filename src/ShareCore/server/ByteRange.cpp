/*
 * Turns the text of a range header into one range, then fits that range to a file's size as
 * inclusive bounds and a length. Parsing needs no size, so whether a range can be met is decided
 * only in resolving.
 */
#include "server/ByteRange.h"

#include <algorithm>

#include "common/Decimal.h"
#include "common/Text.h"

namespace vusk {

ByteRange::Parsed ByteRange::parse(std::optional<std::string_view> header) {
    constexpr std::string_view prefix = "bytes=";
    Parsed parsed;
    if (!header || !header->starts_with(prefix))
        return parsed;
    // Only the first range of a list is honoured.
    const auto pieces = Text::splitOmittingEmpty(header->substr(prefix.size()), ',');
    if (pieces.empty()) {
        parsed.kind = Parse::invalid;
        return parsed;
    }
    const std::string_view piece = pieces.front();
    const auto dash = piece.find('-');
    // Without a dash this takes the whole piece, so "5" means from byte 5 to the end.
    const std::string_view first = piece.substr(0, dash);
    const std::optional<std::string_view> second =
        dash == std::string_view::npos ? std::nullopt
                                       : std::optional<std::string_view>(piece.substr(dash + 1));
    parsed.kind = Parse::parsed;
    if (!first.empty()) {
        parsed.range.start = Decimal::read<std::uint64_t>(first).value_or(0);
        if (second)
            parsed.range.end = Decimal::read<std::uint64_t>(*second);
    } else {
        parsed.range.suffixForm = true;
        parsed.range.suffixLength = second ? Decimal::read<std::uint64_t>(*second).value_or(0) : 0;
    }
    return parsed;
}

ByteRange::Resolved ByteRange::resolve(std::uint64_t size) const {
    // For an empty file, size - 1 would wrap round to the largest 64-bit number.
    const std::uint64_t last = size == 0 ? 0 : size - 1;
    Resolved resolved;
    if (suffixForm) {
        // Of 1000 bytes, "-200" gives 800 to 999 and "-5000" the whole file as a partial reply;
        // "-0" starts at 1000 and is unsatisfiable.
        resolved.start = suffixLength >= size ? 0 : size - suffixLength;
        resolved.end = last;
        if (resolved.start >= size) {
            resolved.fit = Fit::unsatisfiable;
            return resolved;
        }
    } else {
        resolved.start = start;
        resolved.end = std::min(end.value_or(last), last);
        // Of 1000 bytes, "900-5000" is cut to 900 to 999, length 100, while "1000-" and "500-400"
        // are unsatisfiable.
        if (resolved.end < resolved.start || resolved.start >= size) {
            resolved.fit = Fit::unsatisfiable;
            return resolved;
        }
    }
    resolved.fit = Fit::partial;
    resolved.length = resolved.end - resolved.start + 1;
    return resolved;
}

ByteRange::Resolved ByteRange::resolve(const Parsed& parsed, std::uint64_t size) {
    if (parsed.kind == Parse::parsed)
        return parsed.range.resolve(size);
    // A missing and an invalid range both end here, with Fit::whole by default.
    Resolved whole;
    whole.end = size == 0 ? 0 : size - 1;
    whole.length = size;
    return whole;
}

} // namespace vusk

/*
 * Reads where a body's bytes go from the header: "bytes 512-1023/4096" gives start 512 and, with
 * Cut::exact, total "4096".
 */
#include "common/ContentRange.h"

#include "common/Decimal.h"
#include "common/Text.h"

namespace vusk::ContentRange {

std::optional<Read> read(std::string_view header, Cut cut) {
    constexpr std::string_view unit = "bytes ";
    if (!Text::startsWith(header, unit)) {
        return std::nullopt;
    }
    const std::string_view text = header.substr(unit.size());
    Read range;
    std::string_view startText;
    if (cut == Cut::skippingEmpty) {
        const auto spans = Text::splitOmittingEmpty(text, '/');
        // An empty spans has no front(), so it stands in for ends and the one check below covers
        // both cases.
        const auto ends = spans.empty() ? spans : Text::splitOmittingEmpty(spans.front(), '-');
        if (ends.empty()) {
            return std::nullopt;
        }
        startText = ends.front();
    } else {
        const std::size_t slash = text.find('/');
        // Without a "/" or "-", find gives npos and substr keeps the whole text.
        const std::string_view rangeText = text.substr(0, slash);
        startText = rangeText.substr(0, rangeText.find('-'));
        if (slash != std::string_view::npos) {
            // A view into header, valid only as long as the header's bytes are.
            range.total = text.substr(slash + 1);
        }
    }
    const auto start = Decimal::read<std::uint64_t>(startText);
    if (!start) {
        return std::nullopt;
    }
    range.start = *start;
    return range;
}

} // namespace vusk::ContentRange

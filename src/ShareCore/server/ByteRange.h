#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vusk {

// The one byte range a file reply honours: read from the "range" header in one step, then
// resolved against the file's size in another.
struct ByteRange {
    bool suffixForm = false;          // "-n": the last n bytes
    std::uint64_t start = 0;          // "a-b", "a-", "a": a, or 0 when unreadable
    std::optional<std::uint64_t> end; // b when present and readable
    std::uint64_t suffixLength = 0;   // n of "-n", 0 when missing or unreadable

    enum class Parse {
        none,    // no header, or one that does not begin "bytes="
        invalid, // "bytes=" without any range in it: the whole file is sent
        parsed,
    };
    struct Parsed;
    static Parsed parse(std::optional<std::string_view> header);

    enum class Fit { whole, partial, unsatisfiable };
    struct Resolved {
        Fit fit = Fit::whole;
        std::uint64_t start = 0;
        std::uint64_t end = 0; // inclusive; 0 for an empty file's whole reply
        std::uint64_t length = 0;
    };
    Resolved resolve(std::uint64_t size) const;
    static Resolved resolve(const Parsed& parsed, std::uint64_t size);

    bool operator==(const ByteRange&) const = default;
};

struct ByteRange::Parsed {
    Parse kind = Parse::none;
    ByteRange range;
};

} // namespace vusk

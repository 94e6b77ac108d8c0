#pragma once

#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>

// The one reader of decimal numbers in texts that peers and files hand us: headers, query
// pages, record fields, dotted addresses. Strict, so that "12abc", " 12" or an empty text is
// never taken for a number.
namespace vusk::Decimal {

// Digits with an optional leading "+" (or "-" when Int is signed), nothing else, whose value
// fits Int; none otherwise. Leading zeros are allowed.
template <std::integral Int>
requires(!std::same_as<Int, bool>) std::optional<Int> read(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || (negative && std::is_unsigned_v<Int>)) {
        return std::nullopt;
    }
    Int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<Int>(c - '0');
        if (__builtin_mul_overflow(value, Int{10}, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value)
                      : __builtin_add_overflow(value, digit, &value))) {
            return std::nullopt;
        }
    }
    return value;
}

} // namespace vusk::Decimal

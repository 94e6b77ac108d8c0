#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vusk {

// The catalog's copy map: from an image's catalog address to the address of the maker's copy
// of it. A catalog may hold millions of entries of a few bytes each, so every text stands in one
// buffer and an entry is a small record of where its two texts stand there, ordered by address
// for the look-ups: held as a map of strings, each entry cost a hundred bytes besides its texts.
//
// Built in the catalog's order with add() and drop(), then made ready with finish(); only a
// finished map answers.
class CopyMap {
public:
    CopyMap() = default;
    // A finished map of these entries, a later one for an address replacing an earlier one.
    CopyMap(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

    // The address's copy from now on.
    void add(std::string_view address, std::string_view copy);
    // No copy for the address from now on (the catalog gave it a value that is no text).
    void drop(std::string_view address);
    // No entry at all (a later copy map replaces the whole of an earlier one).
    void clear();
    // Keeps each address's last entry, ordered for find(), and gives back the spare memory.
    void finish();

    std::optional<std::string_view> find(std::string_view address) const;
    // The place of the address's entry, for at().
    std::optional<std::size_t> position(std::string_view address) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The entry at a place, in the order of the addresses' bytes.
    std::pair<std::string_view, std::string_view> at(std::size_t i) const;

    bool operator==(const CopyMap& other) const;

private:
    struct Entry {
        std::uint32_t at = 0;   // where the address starts in texts_, its copy right after it
        std::uint32_t size = 0; // the address's bytes
        std::uint32_t copySize = 0;
    };
    static constexpr std::uint32_t dropped = UINT32_MAX;

    std::string_view address(const Entry& e) const { return {texts_.data() + e.at, e.size}; }
    void append(std::string_view address, std::string_view copy, std::uint32_t copySize);

    std::string texts_;
    std::vector<Entry> entries_;
};

} // namespace vusk

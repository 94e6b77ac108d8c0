#include "mirror/CopyMap.h"

#include <algorithm>
#include <limits>

namespace vusk {

CopyMap::CopyMap(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    for (const auto& [address, copy] : entries) {
        add(address, copy);
    }
    finish();
}

void CopyMap::append(std::string_view address, std::string_view copy, std::uint32_t copySize) {
    // Offsets of 32 bits: a catalog is far smaller than 4 GiB, so a map that would outgrow them
    // keeps what it has.
    constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max() - 1;
    if (address.size() > most || copy.size() > most ||
        texts_.size() > most - address.size() - copy.size()) {
        return;
    }
    Entry e;
    e.at = static_cast<std::uint32_t>(texts_.size());
    e.size = static_cast<std::uint32_t>(address.size());
    e.copySize = copySize;
    texts_.append(address);
    texts_.append(copy);
    entries_.push_back(e);
}

void CopyMap::add(std::string_view address, std::string_view copy) {
    append(address, copy, static_cast<std::uint32_t>(copy.size()));
}

void CopyMap::drop(std::string_view address) {
    append(address, {}, dropped);
}

void CopyMap::clear() {
    texts_ = std::string();
    entries_ = std::vector<Entry>();
}

void CopyMap::finish() {
    // Entries of one address keep the order they came in by their place in the buffer, which
    // only grows: the last one is the one that counts. Sorted in place, without a second table.
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        auto x = address(a);
        auto y = address(b);
        return x != y ? x < y : a.at < b.at;
    });
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        bool last = i + 1 == entries_.size() || address(entries_[i + 1]) != address(entries_[i]);
        if (last && entries_[i].copySize != dropped) {
            entries_[out++] = entries_[i];
        }
    }
    entries_.resize(out);
    // The texts of replaced and dropped entries stay in the buffer: it never holds more than
    // the catalog's own text did.
    entries_.shrink_to_fit();
    texts_.shrink_to_fit();
}

std::optional<std::size_t> CopyMap::position(std::string_view key) const {
    auto it =
        std::lower_bound(entries_.begin(), entries_.end(), key,
                         [this](const Entry& e, std::string_view k) { return address(e) < k; });
    if (it == entries_.end() || address(*it) != key) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - entries_.begin());
}

std::optional<std::string_view> CopyMap::find(std::string_view key) const {
    auto i = position(key);
    if (!i) {
        return std::nullopt;
    }
    return at(*i).second;
}

std::pair<std::string_view, std::string_view> CopyMap::at(std::size_t i) const {
    const auto& e = entries_[i];
    return {address(e), std::string_view(texts_.data() + e.at + e.size, e.copySize)};
}

bool CopyMap::operator==(const CopyMap& other) const {
    if (size() != other.size()) {
        return false;
    }
    for (std::size_t i = 0; i < size(); ++i) {
        if (at(i) != other.at(i)) {
            return false;
        }
    }
    return true;
}

} // namespace vusk

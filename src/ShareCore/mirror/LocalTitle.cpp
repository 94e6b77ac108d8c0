/*
 * Reads catalog titles from JSON and keeps the texts of each in one compact block of memory. The
 * block holds a count of its sharers, a word with the number of parts and the entry width, a table
 * of offsets and lengths, and then the characters. Copies of a title share the block through the
 * count, and the last one to let go frees it. A block's texts are not changed after it is built: a
 * setter unpacks all texts, changes one and builds a new block, so other titles that share the old
 * one are not affected.
 */
#include "mirror/LocalTitle.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "common/Text.h"
#include "mirror/LocalCatalog.h"

namespace vusk {

namespace {

// The pointer leads into the object and is valid as long as that is; null means that the key is
// missing.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A value of another type reads as empty, the same as a missing one.
std::string stringOr(const nlohmann::json& object, const char* key) {
    const auto* v = member(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A catalog size: the fraction dropped; a negative number reads as 0.
std::uint64_t sizeOr(const nlohmann::json& object, const char* key) {
    const auto* v = member(object, key);
    if (!v || !v->is_number()) {
        return 0;
    }
    // Asked before the signed case, because the library's is_number_integer is true for unsigned
    // numbers too, and one above the signed range would come out negative and be read as 0.
    if (v->is_number_unsigned()) {
        return v->get<std::uint64_t>();
    }
    if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    double d = std::trunc(v->get<double>());
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(d > 0)) {
        return 0;
    }
    // As a double this limit is 2 to the 64th, the first value that no longer fits. Converting it
    // or anything above would be undefined, so it is capped.
    if (d >= 18446744073709551615.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(d);
}

// A plain true gives 0 and a number gives itself without its fraction, so 0 always means "true,
// without a number". A number that comes to 0 counts as not featured: 3.7 gives 3, while 0.4, 0
// and false give nothing.
std::optional<std::int64_t> featuredOf(const nlohmann::json* v) {
    if (LocalTitle::isTrue(v)) {
        return 0;
    }
    if (!v || !v->is_number()) {
        return std::nullopt;
    }
    std::int64_t n = 0;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        n = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
        n = v->get<std::int64_t>();
    } else {
        double d = std::trunc(v->get<double>());
        if (std::isnan(d)) {
            return std::nullopt;
        }
        // The limit rounds to 2 to the 63rd as a double, so everything below it fits. Both ends
        // are capped, because converting a double out of range is undefined.
        if (d >= 9223372036854775807.0) {
            n = std::numeric_limits<std::int64_t>::max();
        } else if (d <= -9223372036854775808.0) {
            n = std::numeric_limits<std::int64_t>::min();
        } else {
            n = static_cast<std::int64_t>(d);
        }
    }
    if (n == 0) {
        return std::nullopt;
    }
    return n;
}

} // namespace

// Only a JSON true counts; the number 1, the text "true" and a null pointer do not.
bool LocalTitle::isTrue(const nlohmann::json* value) {
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<LocalTitle> LocalTitle::make(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    // Bytes that are not valid UTF-8 are replaced in the raw text; by default the library would
    // throw on them.
    return make(object, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Builds a title, or returns nothing when the name or the address is missing, empty or not a text.
// Other fields that are missing or of the wrong type fall back to empty, 0 or false. raw is stored
// as given, without a check that it matches the object.
std::optional<LocalTitle> LocalTitle::make(const nlohmann::json& object, std::string raw) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    Texts x;
    x.name = stringOr(object, "name");
    x.url = stringOr(object, "url");
    if (x.name.empty() || x.url.empty()) {
        return std::nullopt;
    }
    LocalTitle t;
    x.lname = Text::lower(x.name);
    t.bytes = sizeOr(object, "bytes");
    t.blocks = sizeOr(object, "blocks");
    t.boot = isTrue(member(object, "boot"));
    x.cat = stringOr(object, "cat");
    x.host = stringOr(object, "host");
    t.gsalso = isTrue(member(object, "gsalso"));
    t.featured = featuredOf(member(object, "featured"));
    x.parent = stringOr(object, "in");
    x.cover = stringOr(object, "cover");
    x.file = LocalCatalog::fileName(x.url);
    if (const auto* parts = member(object, "parts"); parts && parts->is_array()) {
        std::vector<Part> list;
        // The list counts as a whole: one entry that is not a text drops all parts, but the title
        // is still made.
        bool allText = true;
        for (const auto& p : *parts) {
            if (!p.is_string()) {
                allText = false;
                break;
            }
            auto url = p.get<std::string>();
            list.push_back({url, LocalCatalog::fileName(url)});
        }
        if (allText) {
            x.parts = std::move(list);
        }
    }
    x.raw = std::move(raw);
    t.setTexts(x);
    return t;
}

namespace {

// The count of the titles that share a block, at its start.
std::atomic_ref<std::uint32_t> sharers(char* block) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block));
}

constexpr std::size_t countBytes = sizeof(std::uint32_t);

} // namespace

LocalTitle::LocalTitle(const LocalTitle& other)
    : bytes(other.bytes), blocks(other.blocks), featured(other.featured), boot(other.boot),
      gsalso(other.gsalso), retired(other.retired), added(other.added), block_(other.block_) {
    if (block_) {
        // Relaxed order is enough for adding: the other title holds its share meanwhile, so the
        // count cannot reach zero.
        sharers(block_).fetch_add(1, std::memory_order_relaxed);
    }
}

// Takes over the block without touching the count. The other title is left with empty texts but
// keeps its numbers and flags.
LocalTitle::LocalTitle(LocalTitle&& other) noexcept
    : bytes(other.bytes), blocks(other.blocks), featured(other.featured), boot(other.boot),
      gsalso(other.gsalso), retired(other.retired), added(other.added),
      block_(std::exchange(other.block_, nullptr)) {}

LocalTitle& LocalTitle::operator=(const LocalTitle& other) {
    if (this != &other) {
        // The new share is taken before the old one is let go, so it also works when both titles
        // already hold the same block.
        LocalTitle copy(other);
        *this = std::move(copy);
    }
    return *this;
}

LocalTitle& LocalTitle::operator=(LocalTitle&& other) noexcept {
    // Without this check, release would give up the very block that is to be taken over.
    if (this != &other) {
        release();
        bytes = other.bytes;
        blocks = other.blocks;
        featured = other.featured;
        boot = other.boot;
        gsalso = other.gsalso;
        retired = other.retired;
        added = other.added;
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

LocalTitle::~LocalTitle() {
    release();
}

// fetch_sub returns the count before the subtraction, so 1 means that this was the last sharer.
// The acquire and release order makes the other sharers' reads end before the block is freed.
// Afterwards the title has no block, so a second call does nothing.
void LocalTitle::release() {
    if (block_ && sharers(block_).fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete[] block_;
    }
    block_ = nullptr;
}

// Lets two titles with the same texts use one block, and so frees the second copy. Returns whether
// they share afterwards; two titles without a block count as sharing.
bool LocalTitle::shareTexts(const LocalTitle& other) {
    if (block_ == other.block_) {
        return true;
    }
    if (!block_ || !other.block_) {
        return false;
    }
    const auto size = blockSize();
    // The count at the start is left out, because it may differ between blocks of equal texts. The
    // sizes are compared first, so that memcmp does not read past the shorter block.
    if (size != other.blockSize() ||
        std::memcmp(block_ + countBytes, other.block_ + countBytes, size - countBytes) != 0) {
        return false;
    }
    release();
    block_ = other.block_;
    sharers(block_).fetch_add(1, std::memory_order_relaxed);
    return true;
}

std::uint32_t LocalTitle::word(std::size_t i) const {
    std::uint32_t w = 0;
    std::memcpy(&w, block_ + countBytes + i * sizeof w, sizeof w);
    return w;
}

// The first word holds the number of parts above its two lowest bits, and the entry width in those
// two. Three parts with entries of two bytes are stored as 3 * 4 + 1 = 13: 13 >> 2 gives 3 again,
// and 1 << (13 & 3) gives 2.
std::size_t LocalTitle::partCount() const {
    return block_ ? word(0) >> 2 : 0;
}

// Reads the block without a check, so the title must have one.
std::size_t LocalTitle::entryBytes() const {
    return std::size_t(1) << (word(0) & 3);
}

// Returns a view into the block, not a copy: it is valid only until the last sharer lets go, which
// a setter on this title can bring about. Each slot has two entries, the offset in the area and
// the length.
std::string_view LocalTitle::text(std::size_t slot) const {
    if (!block_) {
        return {};
    }
    auto w = entryBytes();
    const char* entries = block_ + countBytes + sizeof(std::uint32_t);
    auto at = [&](std::size_t i) -> std::size_t {
        if (w == 1) {
            // Read as unsigned, or an offset of 200 would turn negative where char is signed.
            return static_cast<unsigned char>(entries[i]);
        }
        if (w == sizeof(std::uint16_t)) {
            std::uint16_t v = 0;
            std::memcpy(&v, entries + i * w, w);
            return v;
        }
        std::uint32_t v = 0;
        std::memcpy(&v, entries + i * w, w);
        return v;
    };
    // The area begins right behind the table, so slots() must give the same number as setTexts
    // wrote.
    const char* area = entries + 2 * slots() * w;
    return {area + at(2 * slot), at(2 * slot + 1)};
}

// The size is not stored but worked out from the table. With nine slots of one byte the area
// starts at 4 + 4 + 18 = 26; if the furthest text ends at 60 in it, the block has 86 bytes. The
// title must have a block.
std::size_t LocalTitle::blockSize() const {
    // The texts' area ends with the end of the text that reaches furthest.
    auto n = slots();
    auto w = entryBytes();
    const char* area = block_ + countBytes + sizeof(std::uint32_t) + 2 * n * w;
    std::size_t end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto t = text(i);
        end = std::max<std::size_t>(end, static_cast<std::size_t>(t.data() - area) + t.size());
    }
    return static_cast<std::size_t>(area - block_) + end;
}

// The parts follow the fixed slots in pairs, address and then file name, as setTexts lays them
// out.
LocalTitle::PartView LocalTitle::part(std::size_t i) const {
    return {text(fixedSlots + 2 * i), text(fixedSlots + 2 * i + 1)};
}

// Makes copies that own their characters, so they outlast the block they came from.
LocalTitle::Texts LocalTitle::texts() const {
    Texts x;
    x.name = name();
    x.lname = lname();
    x.cat = cat();
    x.host = host();
    x.parent = parent();
    x.cover = cover();
    x.url = url();
    x.file = file();
    for (auto p : parts()) {
        x.parts.push_back({std::string(p.url), std::string(p.file)});
    }
    x.raw = raw();
    return x;
}

void LocalTitle::setTexts(const Texts& x) {
    // A title with nothing in it holds no block at all, which the readers take as empty texts and
    // no parts.
    if (x.raw == "{}" && x.parts.empty() && x.name.empty() && x.lname.empty() && x.cat.empty() &&
        x.host.empty() && x.parent.empty() && x.cover.empty() && x.url.empty() && x.file.empty()) {
        release();
        return;
    }
    // The order here gives each text its slot number. It must agree with the slots that the
    // readers use, with raw at rawAt and the parts last.
    std::vector<std::string_view> all = {x.name,  x.lname, x.cat,  x.host, x.parent,
                                         x.cover, x.url,   x.file, x.raw};
    for (const auto& p : x.parts) {
        all.push_back(p.url);
        all.push_back(p.file);
    }
    // The texts' area: raw first, then every other text that is not already found in it. A
    // title's texts mostly stand in its raw text as they are (its name, its address and the
    // file name at the end of the address), so each is looked for there, in the area of a
    // title of ordinary size only, so that the search stays short.
    constexpr std::size_t searched = 4096;
    std::string area(x.raw);
    std::vector<std::pair<std::size_t, std::size_t>> where(all.size());
    where[rawAt] = {0, x.raw.size()};
    // With the raw text {"name":"Abc","url":"h/abc.po"}, "Abc" is found at 9, "abc" at 23,
    // "h/abc.po" at 21 and "abc.po" at 23, so nothing is added to its 31 characters. A text not
    // found is appended and can then be found by later ones. Empty texts keep offset 0 and length
    // 0.
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto t = all[i];
        if (i == rawAt || t.empty()) {
            continue;
        }
        if (area.size() <= searched) {
            if (const void* found = ::memmem(area.data(), area.size(), t.data(), t.size())) {
                where[i] = {static_cast<std::size_t>(static_cast<const char*>(found) - area.data()),
                            t.size()};
                continue;
            }
        }
        where[i] = {area.size(), t.size()};
        area += t;
    }
    // Entries as narrow as the area allows: a title of a name and an address takes a byte each.
    std::uint32_t shift = area.size() <= UINT8_MAX ? 0 : area.size() <= UINT16_MAX ? 1 : 2;
    // The shift of 0, 1 or 2 gives entries of 1, 2 or 4 bytes. No offset or length exceeds the
    // area's size, so an area of 300 characters needs two bytes for each entry.
    std::size_t w = std::size_t(1) << shift;
    std::size_t head = countBytes + sizeof(std::uint32_t) + 2 * all.size() * w;
    // Aligned for its count, which is written in place.
    char* block = new char[head + area.size()];
    const std::uint32_t one = 1;
    std::memcpy(block, &one, sizeof one);
    auto first = static_cast<std::uint32_t>((x.parts.size() << 2) | shift);
    std::memcpy(block + countBytes, &first, sizeof first);
    char* entries = block + countBytes + sizeof first;
    // Writes an entry in the form in which text() reads it; the two must be changed together.
    auto put = [&](std::size_t i, std::size_t v) {
        if (w == 1) {
            entries[i] = static_cast<char>(v);
        } else if (w == sizeof(std::uint32_t)) {
            auto n = static_cast<std::uint32_t>(v);
            std::memcpy(entries + i * w, &n, w);
        } else {
            auto n = static_cast<std::uint16_t>(v);
            std::memcpy(entries + i * w, &n, w);
        }
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        put(2 * i, where[i].first);
        put(2 * i + 1, where[i].second);
    }
    std::memcpy(block + head, area.data(), area.size());
    // The old block goes only when the new one is complete, so a failed allocation leaves the
    // title as it was.
    release();
    block_ = block;
}

// Each call copies all texts and builds a new block, so setting several in a row repeats that
// work. The value is already a copy, so it may come from a view into this title's own block.
template <typename Value> void LocalTitle::setOne(Value Texts::*field, Value value) {
    auto x = texts();
    x.*field = std::move(value);
    setTexts(x);
}

// This setter, like the others below, changes its own text alone: the lower-case name and the raw
// text stay as they were, as does the file name when the address changes.
void LocalTitle::setName(std::string_view v) {
    setOne(&Texts::name, std::string(v));
}
void LocalTitle::setLname(std::string_view v) {
    setOne(&Texts::lname, std::string(v));
}
void LocalTitle::setCat(std::string_view v) {
    setOne(&Texts::cat, std::string(v));
}
void LocalTitle::setHost(std::string_view v) {
    setOne(&Texts::host, std::string(v));
}
void LocalTitle::setParent(std::string_view v) {
    setOne(&Texts::parent, std::string(v));
}
void LocalTitle::setCover(std::string_view v) {
    setOne(&Texts::cover, std::string(v));
}
void LocalTitle::setUrl(std::string_view v) {
    setOne(&Texts::url, std::string(v));
}
void LocalTitle::setFile(std::string_view v) {
    setOne(&Texts::file, std::string(v));
}
// Replaces the whole list. The number of parts changes the size of the table, which the rebuilding
// takes care of.
void LocalTitle::setParts(std::vector<Part> v) {
    setOne(&Texts::parts, std::move(v));
}
void LocalTitle::setRaw(std::string_view v) {
    setOne(&Texts::raw, std::string(v));
}

// Compares what the texts say, not how their blocks are laid out. The number of parts is compared
// first, so that the loop goes over the same slots in both titles.
bool LocalTitle::operator==(const LocalTitle& o) const {
    if (bytes != o.bytes || blocks != o.blocks || featured != o.featured || boot != o.boot ||
        gsalso != o.gsalso || retired != o.retired || added != o.added ||
        partCount() != o.partCount()) {
        return false;
    }
    for (std::size_t i = 0; i < slots(); ++i) {
        if (text(i) != o.text(i)) {
            return false;
        }
    }
    return raw() == o.raw();
}

} // namespace vusk

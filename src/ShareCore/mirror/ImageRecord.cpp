/*
 * Keeps image entries as small fixed slots, with their texts packed into large blocks and a hash
 * table of slot numbers leading from a file name to its slot. A look-up hashes the name, probes
 * the table and compares the name in the store; what it finds is then read through the slot's
 * place, which carries the flags too. Replacing or erasing an entry leaves its old texts behind as
 * counted dead bytes, until a compaction copies the live ones to a new store. Slot numbers survive
 * a compaction but views do not. Slots, table, store and the counters beside them must change
 * together.
 */
#include "mirror/ImageRecord.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/Text.h"

namespace vusk {

namespace {

// Seven bits a byte, lowest first, the high bit set while more follow. 300 becomes 0xAC 0x02,
// since its low seven bits are 44 and the rest is 2.
void putLength(char*& out, std::size_t n) {
    while (n >= 0x80) {
        *out++ = static_cast<char>((n & 0x7f) | 0x80);
        n >>= 7;
    }
    *out++ = static_cast<char>(n);
}

// Must agree with putLength byte for byte, as add() reserves room by it: 127 takes one byte, 128
// takes two.
std::size_t lengthBytes(std::size_t n) {
    std::size_t bytes = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++bytes;
    }
    return bytes;
}

// Moves the caller's pointer past the length, so that calls in a row read the three lengths and
// end at the first text. Nothing bounds the loop but a byte below 0x80, so it must start where
// putLength wrote.
std::size_t getLength(const char*& in) {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
        auto b = static_cast<unsigned char>(*in++);
        n |= static_cast<std::size_t>(b & 0x7f) << shift;
        if (b < 0x80) {
            return n;
        }
    }
}

// The record's line format cannot hold a tab or a line end inside a field.
void appendField(std::string& out, std::string_view field) {
    // The search starts where this field begins; from the start of out it would also turn the tabs
    // between earlier fields into spaces.
    auto from = out.size();
    out += field;
    for (auto at = out.find_first_of("\t\r\n", from); at != std::string::npos;
         at = out.find_first_of("\t\r\n", at + 1)) {
        out[at] = ' ';
    }
}

// The order of the fields is the file format: entryOf() in LocalCatalog.cpp reads them back by
// position and takes "yours" and "1" literally.
void appendFields(std::string& out, std::string_view file, std::string_view url,
                  std::uint64_t bytes, std::string_view tag, bool yours, std::int64_t mtime,
                  bool newer) {
    appendField(out, file);
    out.push_back('\t');
    appendField(out, url);
    out.push_back('\t');
    out += std::to_string(bytes);
    out.push_back('\t');
    appendField(out, tag);
    out += yours ? "\tyours\t" : "\tok\t";
    out += std::to_string(mtime);
    out += newer ? "\t1" : "\t0";
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Gives an unsigned value, so that bytes compare the same way here as in std::string, whatever the
// sign of char.
unsigned char lowAscii(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

} // namespace

// Copies the texts, so the result outlives later changes to the record, which the view does not.
LocalImage ImageRecord::View::image() const {
    return {std::string(file), std::string(url), bytes, std::string(tag), yours, mtime, newer};
}

// ---- Store ----

ImageRecord::Store::Store(const Store& other)
    : sizes_(other.sizes_), capacities_(other.capacities_), bytes_(other.bytes_) {
    blocks_.reserve(other.blocks_.size());
    for (std::size_t i = 0; i < other.blocks_.size(); ++i) {
        // The full capacity is allocated, so that add() can go on filling the last block of the
        // copy, but only the bytes in use are copied: the rest were never written.
        auto block = std::make_unique_for_overwrite<char[]>(capacities_[i]);
        std::memcpy(block.get(), other.blocks_[i].get(), sizes_[i]);
        blocks_.push_back(std::move(block));
    }
}

ImageRecord::Store& ImageRecord::Store::operator=(const Store& other) {
    if (this != &other) {
        // The copy is finished before anything here is replaced, so a failed allocation leaves
        // this store as it was.
        Store copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Appends the three lengths and the three texts as one run and returns its place. Blocks never
// move once allocated, so places and views already given out stay good when blocks_ itself grows.
std::uint64_t ImageRecord::Store::add(std::string_view file, std::string_view url,
                                      std::string_view tag) {
    const std::size_t n = lengthBytes(file.size()) + lengthBytes(url.size()) +
                          lengthBytes(tag.size()) + file.size() + url.size() + tag.size();
    // Only the last block is tried. Room left at the end of an earlier one stays unused and is not
    // counted in bytes_.
    if (blocks_.empty() || capacities_.back() - sizes_.back() < n) {
        // A block of its own for texts longer than a block: no text is ever cut.
        const std::size_t capacity = std::max(blockSize, n);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity));
        sizes_.push_back(0);
        capacities_.push_back(static_cast<std::uint32_t>(capacity));
    }
    const std::size_t block = blocks_.size() - 1;
    const std::uint32_t offset = sizes_.back();
    char* out = blocks_.back().get() + offset;
    putLength(out, file.size());
    putLength(out, url.size());
    putLength(out, tag.size());
    for (auto text : {file, url, tag}) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    }
    sizes_.back() += static_cast<std::uint32_t>(n);
    bytes_ += n;
    // Offset 300 in block 2 gives (2 << 32) | 300. The block number has to stay below 2^24,
    // because the slot keeps its flags from bit 56 up.
    return (static_cast<std::uint64_t>(block) << 32) | offset;
}

// Expects a place without flags: callers mask with placeMask first, or the flag bits would be
// taken as part of the block number.
const char* ImageRecord::Store::at(std::uint64_t place) const {
    return blocks_[static_cast<std::size_t>(place >> 32)].get() + (place & 0xffffffffu);
}

void ImageRecord::Store::read(std::uint64_t place, std::string_view& file, std::string_view& url,
                              std::string_view& tag) const {
    const char* in = at(place);
    const auto fileSize = getLength(in);
    const auto urlSize = getLength(in);
    const auto tagSize = getLength(in);
    file = {in, fileSize};
    url = {in + fileSize, urlSize};
    tag = {in + fileSize + urlSize, tagSize};
}

// Counts the length bytes as well as the texts, the same sum add() put into bytes_, so that dead
// bytes and store bytes can be compared.
std::size_t ImageRecord::Store::span(std::uint64_t place) const {
    const char* begin = at(place);
    const char* in = begin;
    const auto fileSize = getLength(in);
    const auto urlSize = getLength(in);
    const auto tagSize = getLength(in);
    return static_cast<std::size_t>(in - begin) + fileSize + urlSize + tagSize;
}

void ImageRecord::Store::clear() {
    *this = Store();
}

// ---- The record ----

std::uint32_t ImageRecord::hashOf(std::string_view file) {
    // Folds both halves of the hash into 32 bits, the part a table cell has room for. Different
    // names may share a hash, so a match is settled by comparing the names.
    const auto h = static_cast<std::uint64_t>(std::hash<std::string_view>{}(file));
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Does not check that the slot is live: a freed slot has place 0 and would show whatever texts
// start the first block.
ImageRecord::View ImageRecord::viewAt(std::size_t slot) const {
    const Slot& s = slots_[slot];
    View v;
    store_.read(s.place & placeMask, v.file, v.url, v.tag);
    v.bytes = s.bytes;
    v.mtime = s.mtime;
    v.since = s.since;
    v.yours = (s.place & yoursFlag) != 0;
    v.newer = (s.place & newerFlag) != 0;
    v.present = (s.place & presentFlag) != 0;
    return v;
}

std::uint32_t ImageRecord::slotOf(std::string_view file) const {
    // An empty table has no mask: size() - 1 would wrap round.
    if (table_.empty()) {
        return none;
    }
    const auto hash = hashOf(file);
    const std::size_t mask = table_.size() - 1;
    // Ends at the name or at an empty cell, and there is an empty cell because grow() keeps a
    // quarter of the table free. The table's size is a power of two, so the mask wraps the probe
    // to the start.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const auto cell = table_[i];
        if (cell == 0) {
            return none;
        }
        // The stored hash is compared first, so the name is read from the store only when it
        // probably matches.
        if (static_cast<std::uint32_t>(cell >> 32) == hash) {
            const auto slot = static_cast<std::uint32_t>(cell & 0xffffffffu) - 1;
            std::string_view f, u, t;
            store_.read(slots_[slot].place & placeMask, f, u, t);
            if (f == file) {
                return slot;
            }
        }
    }
}

// Needs a free cell, so grow() must run first, and does not look for the name, so the caller must
// know it is new.
void ImageRecord::index(std::uint32_t slot, std::uint32_t hash) {
    const std::size_t mask = table_.size() - 1;
    std::size_t i = hash & mask;
    while (table_[i] != 0) {
        i = (i + 1) & mask;
    }
    // The slot is stored plus one, so that slot 0 is not mistaken for an empty cell: slot 0 with
    // hash 5 gives (5 << 32) | 1.
    table_[i] = (static_cast<std::uint64_t>(hash) << 32) | (static_cast<std::uint64_t>(slot) + 1);
}

void ImageRecord::grow() {
    // Kept at most three quarters full.
    if ((live_ + 1) * 4 <= table_.size() * 3) {
        return;
    }
    std::vector<std::uint64_t> old = std::move(table_);
    table_.assign(std::max<std::size_t>(16, old.size() * 2), 0);
    const std::size_t mask = table_.size() - 1;
    for (auto cell : old) {
        if (cell == 0) {
            continue;
        }
        // Each cell carries its hash, so entries find their new cells without their names being
        // read.
        std::size_t i = (cell >> 32) & mask;
        while (table_[i] != 0) {
            i = (i + 1) & mask;
        }
        table_[i] = cell;
    }
}

// The file must be in the table, since the search does not stop at an empty cell. Its slot must
// still hold its place, through which the name is compared.
void ImageRecord::unindex(std::string_view file) {
    const auto hash = hashOf(file);
    const std::size_t mask = table_.size() - 1;
    std::size_t i = hash & mask;
    for (;; i = (i + 1) & mask) {
        const auto cell = table_[i];
        if (static_cast<std::uint32_t>(cell >> 32) == hash) {
            std::string_view f, u, t;
            store_.read(slots_[static_cast<std::uint32_t>(cell & 0xffffffffu) - 1].place &
                            placeMask,
                        f, u, t);
            if (f == file) {
                break;
            }
        }
    }
    // The cells after it that it made move on come back, so that no look-up stops short.
    table_[i] = 0;
    for (std::size_t j = (i + 1) & mask; table_[j] != 0; j = (j + 1) & mask) {
        const std::size_t home = (table_[j] >> 32) & mask;
        // An entry may stay when its home lies after the gap i and up to its cell j, counted round
        // the end of the table. With the gap at 15 and an entry at 0, home 0 stays, while home 15
        // moves back into the gap; its old cell is then the gap to fill.
        const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!between) {
            table_[i] = table_[j];
            table_[j] = 0;
            i = j;
        }
    }
}

std::optional<ImageRecord::View> ImageRecord::view(std::string_view file) const {
    const auto slot = slotOf(file);
    if (slot == none) {
        return std::nullopt;
    }
    return viewAt(slot);
}

std::optional<LocalImage> ImageRecord::find(std::string_view file) const {
    const auto v = view(file);
    if (!v) {
        return std::nullopt;
    }
    return v->image();
}

// On a replacement the slot number, presence and since stay, and the generation does not change;
// only the texts, numbers and other flags are new.
void ImageRecord::put(const LocalImage& image) {
    const auto place = store_.add(image.file, image.url, image.tag);
    auto slot = slotOf(image.file);
    std::uint64_t kept = liveFlag;
    if (slot != none) {
        Slot& s = slots_[slot];
        // Measured while the slot still points to the old texts; the new place overwrites it
        // below.
        deadBytes_ += store_.span(s.place & placeMask);
        kept |= s.place & presentFlag;
    } else {
        grow();
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
            slots_[slot] = Slot{};
        } else {
            slot = static_cast<std::uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        index(slot, hashOf(image.file));
        live_ += 1;
        generation_ += 1;
    }
    Slot& s = slots_[slot];
    s.bytes = image.bytes;
    s.mtime = image.mtime;
    // The slot must hold its new place before compaction runs, which copies only the texts that
    // live slots point to.
    s.place = place | kept | (image.yours ? yoursFlag : 0) | (image.newer ? newerFlag : 0);
    compactIfDue();
}

bool ImageRecord::erase(std::string_view file) {
    const auto slot = slotOf(file);
    if (slot == none) {
        return false;
    }
    Slot& s = slots_[slot];
    deadBytes_ += store_.span(s.place & placeMask);
    present_ -= (s.place & presentFlag) != 0 ? 1 : 0;
    // Comes before the slot is emptied, because unindex() reads the name through it.
    unindex(file);
    s = Slot{};
    free_.push_back(slot);
    live_ -= 1;
    generation_ += 1;
    if (live_ == 0) {
        clear();
    } else {
        compactIfDue();
    }
    return true;
}

void ImageRecord::clear() {
    // Assigning a new record sets the generation back to 0. Carrying the old one on, plus one,
    // keeps places handed out earlier from looking current again.
    const auto generation = generation_ + 1;
    *this = ImageRecord();
    generation_ = generation;
}

void ImageRecord::compactIfDue() {
    // Both limits must be reached, and bytes() includes the dead: with 10 MiB stored, 4 MiB dead
    // waits and 5 MiB is compacted. The first limit spares small records frequent rewriting.
    if (deadBytes_ < 1024 * 1024 || deadBytes_ < store_.bytes() / 2) {
        return;
    }
    Store fresh;
    for (auto& s : slots_) {
        if (!s.live()) {
            continue;
        }
        std::string_view f, u, t;
        store_.read(s.place & placeMask, f, u, t);
        // Only the place bits change; flags and slot number stay, so the table and the generation
        // remain valid. The old store lives until the loop ends, as f, u and t point into it.
        s.place = (s.place & ~placeMask) | fresh.add(f, u, t);
    }
    store_ = std::move(fresh);
    deadBytes_ = 0;
}

// Does not touch present_, so presentFlag must be changed through setPresentAt().
void ImageRecord::setFlag(std::uint32_t slot, std::uint64_t flag, bool on) {
    Slot& s = slots_[slot];
    s.place = on ? (s.place | flag) : (s.place & ~flag);
}

bool ImageRecord::setFlagOf(std::string_view file, std::uint64_t flag, bool on) {
    const auto slot = slotOf(file);
    if (slot == none) {
        return false;
    }
    setFlag(slot, flag, on);
    return true;
}

bool ImageRecord::setYours(std::string_view file, bool yours) {
    return setFlagOf(file, yoursFlag, yours);
}

bool ImageRecord::setNewer(std::string_view file, bool newer) {
    return setFlagOf(file, newerFlag, newer);
}

bool ImageRecord::setPresent(std::string_view file, bool present) {
    const auto slot = slotOf(file);
    if (slot == none) {
        return false;
    }
    setPresentAt(slot, present);
    return true;
}

void ImageRecord::setPresentAt(std::uint32_t slot, bool present) {
    const bool was = (slots_[slot].place & presentFlag) != 0;
    // The count moves only when the flag really changes, so marking an entry present twice counts
    // it once.
    if (was != present) {
        present_ += present ? 1 : 0;
        present_ -= present ? 0 : 1;
        setFlag(slot, presentFlag, present);
    }
}

bool ImageRecord::setSince(std::string_view file, std::uint64_t since) {
    const auto slot = slotOf(file);
    if (slot == none) {
        return false;
    }
    slots_[slot].since = since;
    return true;
}

bool ImageRecord::setTag(std::string_view file, std::string_view tag) {
    const auto v = view(file);
    if (!v) {
        return false;
    }
    // Copied out of the store first, then recorded anew with put(), because texts in the store are
    // never changed in place. The old texts, file and address included, become dead bytes.
    auto image = v->image();
    image.tag = tag;
    put(image);
    return true;
}

bool ImageRecord::present(std::string_view file) const {
    const auto slot = slotOf(file);
    return slot != none && (slots_[slot].place & presentFlag) != 0;
}

void ImageRecord::appendLine(std::string& out, const LocalImage& e) {
    appendFields(out, e.file, e.url, e.bytes, e.tag, e.yours, e.mtime, e.newer);
}

void ImageRecord::appendLine(std::string& out, const View& v) {
    appendFields(out, v.file, v.url, v.bytes, v.tag, v.yours, v.mtime, v.newer);
}

// LocalCatalog::load() takes the time from the "#synced " line and skips the other lines that
// begin with '#'.
std::string ImageRecord::head(std::int64_t syncedAt) {
    return "#vusk-local-images 1\n#synced " + std::to_string(syncedAt) +
           "\n#file\turl\tbytes\ttag\tstate\tmtime\tnewer\n";
}

void ImageRecord::appendLineAt(std::string& out, std::uint32_t place) const {
    appendLine(out, viewAt(place));
    out.push_back('\n');
}

std::vector<std::uint32_t> ImageRecord::order() const {
    // Sorted by a key of the lower-cased name's first eight bytes, which settles nearly every
    // comparison without reading the names; a name that is not ASCII is lower-cased once.
    struct Key {
        std::uint64_t prefix;
        std::uint32_t slot;
        std::uint32_t lowered; // its place in lowered, none for an ASCII name
    };
    std::vector<Key> keys;
    std::vector<std::string> lowered;
    keys.reserve(live_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].live()) {
            continue;
        }
        const auto file = viewAt(i).file;
        // The number none in lowered marks an ASCII name, whose bytes are lower-cased as they are
        // compared.
        Key k{0, static_cast<std::uint32_t>(i), none};
        std::string_view low = file;
        if (!isAscii(file)) {
            lowered.push_back(Text::lower(file));
            k.lowered = static_cast<std::uint32_t>(lowered.size() - 1);
            // This view is used up before the next name is added, which may move the strings in
            // lowered.
            low = lowered.back();
        }
        for (std::size_t b = 0; b < 8; ++b) {
            const unsigned char c =
                b < low.size()
                    ? (k.lowered == none ? lowAscii(low[b]) : static_cast<unsigned char>(low[b]))
                    : 0;
            // The first byte ends up highest and short names are filled with zeros, so comparing
            // numbers compares bytes: "Ab" gives 0x6162000000000000.
            k.prefix = (k.prefix << 8) | c;
        }
        keys.push_back(k);
    }
    const auto before = [&](const Key& a, const Key& b) {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        const auto fa = viewAt(a.slot).file;
        const auto fb = viewAt(b.slot).file;
        // Reached only when the first eight bytes tie. Two ASCII names are compared without
        // building strings; otherwise an ASCII name is lower-cased here on each comparison.
        if (a.lowered == none && b.lowered == none) {
            const auto n = std::min(fa.size(), fb.size());
            for (std::size_t i = 0; i < n; ++i) {
                const auto x = lowAscii(fa[i]);
                const auto y = lowAscii(fb[i]);
                if (x != y) {
                    return x < y;
                }
            }
            if (fa.size() != fb.size()) {
                return fa.size() < fb.size();
            }
        } else {
            const std::string la = a.lowered == none ? Text::lower(fa) : lowered[a.lowered];
            const std::string lb = b.lowered == none ? Text::lower(fb) : lowered[b.lowered];
            if (const int c = la.compare(lb); c != 0) {
                return c < 0;
            }
        }
        // Names equal but for case fall back to their own bytes, "A.png" before "a.png". As no two
        // entries share a name, the order does not depend on the slots.
        return fa < fb;
    };
    std::sort(keys.begin(), keys.end(), before);
    std::vector<std::uint32_t> order;
    order.reserve(keys.size());
    for (const auto& k : keys) {
        order.push_back(k.slot);
    }
    return order;
}

std::string ImageRecord::text(std::int64_t syncedAt) const {
    const auto places = order();
    // An estimate for reserve() alone, with 48 bytes an entry for numbers, state and separators; a
    // low guess costs another allocation, not text.
    std::size_t size = 64;
    for (auto p : places) {
        const auto v = viewAt(p);
        size += v.file.size() + v.url.size() + v.tag.size() + 48;
    }
    std::string out;
    out.reserve(size);
    out += head(syncedAt);
    for (auto p : places) {
        appendLineAt(out, p);
    }
    return out;
}

} // namespace vusk

#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirror/LocalImage.h"

namespace vusk {

// The mirror's record of its image files, as "images.tsv" holds it, with which of them lie in
// "disks" and since when each is the user's. A mirror may record millions of images of a few
// short texts each, so an entry is a small fixed record whose texts stand together in a store
// of large blocks, found by its file name through one table of entry numbers: held as maps of
// strings, an image cost over three hundred bytes besides its texts.
//
// Not thread-safe: the mirror's lock guards it.
class ImageRecord {
public:
    // One entry: views into the record, valid until the record next changes.
    struct View {
        std::string_view file;
        std::string_view url;
        std::string_view tag;
        std::uint64_t bytes = 0;
        std::int64_t mtime = 0;
        bool yours = false;
        bool newer = false;
        bool present = false;    // the file lies in "disks"
        std::uint64_t since = 0; // when it became the user's, 0 when unknown

        LocalImage image() const;
    };

    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    // The entries that lie in "disks".
    std::size_t presentCount() const { return present_; }

    bool contains(std::string_view file) const { return slotOf(file) != none; }
    std::optional<View> view(std::string_view file) const;
    std::optional<LocalImage> find(std::string_view file) const;

    // Records the image, in place of an entry of the same file, whose presence and time of
    // becoming the user's it keeps; a new entry is not present and has no such time.
    void put(const LocalImage& image);
    // False when the file has no entry.
    bool erase(std::string_view file);
    void clear();

    // Each false when the file has no entry.
    bool setYours(std::string_view file, bool yours);
    bool setNewer(std::string_view file, bool newer);
    bool setTag(std::string_view file, std::string_view tag);
    bool setPresent(std::string_view file, bool present);
    bool setSince(std::string_view file, std::uint64_t since);

    bool present(std::string_view file) const;

    // Calls fn with every entry, in no particular order. fn must not change the record.
    template <typename Fn> void forEach(Fn&& fn) const {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].live()) {
                fn(viewAt(i));
            }
        }
    }
    // The same with the place of each entry, by which it is found again without its name for
    // as long as the generation stays the same.
    template <typename Fn> void forEachPlace(Fn&& fn) const {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].live()) {
                fn(static_cast<std::uint32_t>(i), viewAt(i));
            }
        }
    }
    // Changes whenever an entry is added or erased, and only then.
    std::uint64_t generation() const { return generation_; }
    bool presentAt(std::uint32_t place) const { return (slots_[place].place & presentFlag) != 0; }
    void setPresentAt(std::uint32_t place, bool present);

    // The record's text ("images.tsv"): its head, then one line per entry, ordered by the file
    // name lower-cased and then by the name itself.
    std::string text(std::int64_t syncedAt) const;
    // The same in pieces: the head, and the places of the entries in the order of their lines,
    // each line written by appendLineAt() (with its line end) for as long as the generation
    // stays the same.
    static std::string head(std::int64_t syncedAt);
    std::vector<std::uint32_t> order() const;
    void appendLineAt(std::string& out, std::uint32_t place) const;
    // One entry's line without its line end: seven fields separated by tabs, a tab or line end
    // inside a field written as a space.
    static void appendLine(std::string& out, const LocalImage& image);
    static void appendLine(std::string& out, const View& view);

private:
    static constexpr std::uint32_t none = UINT32_MAX;
    // Flags in the top byte of a slot's place.
    static constexpr std::uint64_t liveFlag = 1ull << 56;
    static constexpr std::uint64_t yoursFlag = 1ull << 57;
    static constexpr std::uint64_t newerFlag = 1ull << 58;
    static constexpr std::uint64_t presentFlag = 1ull << 59;
    static constexpr std::uint64_t placeMask = (1ull << 56) - 1;

    struct Slot {
        std::uint64_t bytes = 0;
        std::int64_t mtime = 0;
        std::uint64_t since = 0;
        // Where its texts stand in the store (the block in the high bits, the offset in the
        // low 32), and its flags in the top byte.
        std::uint64_t place = 0;
        bool live() const { return (place & liveFlag) != 0; }
    };

    // The texts of the entries, each entry's three together: their lengths, then the texts.
    class Store {
    public:
        Store() = default;
        Store(const Store& other);
        Store& operator=(const Store& other);
        Store(Store&&) noexcept = default;
        Store& operator=(Store&&) noexcept = default;
        std::uint64_t add(std::string_view file, std::string_view url, std::string_view tag);
        // The three texts at a place.
        void read(std::uint64_t place, std::string_view& file, std::string_view& url,
                  std::string_view& tag) const;
        // The bytes the texts at a place take.
        std::size_t span(std::uint64_t place) const;
        std::size_t bytes() const { return bytes_; }
        void clear();

    private:
        static constexpr std::size_t blockSize = 256 * 1024;
        const char* at(std::uint64_t place) const;
        std::vector<std::unique_ptr<char[]>> blocks_;
        std::vector<std::uint32_t> sizes_; // each block's bytes in use
        std::vector<std::uint32_t> capacities_;
        std::size_t bytes_ = 0;
    };

    View viewAt(std::size_t slot) const;
    std::uint32_t slotOf(std::string_view file) const;
    static std::uint32_t hashOf(std::string_view file);
    void index(std::uint32_t slot, std::uint32_t hash);
    void unindex(std::string_view file);
    void grow();
    // Writes the store again with the live entries' texts alone, once the dead outweigh them.
    void compactIfDue();
    void setFlag(std::uint32_t slot, std::uint64_t flag, bool on);
    // The same for a file's entry; false when the record has none.
    bool setFlagOf(std::string_view file, std::uint64_t flag, bool on);

    std::deque<Slot> slots_;
    std::vector<std::uint32_t> free_; // dead slots, reused first
    // Open addressing with linear probing: each cell the slot number plus one in its low 32
    // bits (0 for an empty cell) and the name's hash in its high 32 bits.
    std::vector<std::uint64_t> table_;
    Store store_;
    std::size_t live_ = 0;
    std::size_t present_ = 0;
    std::size_t deadBytes_ = 0; // store bytes of replaced or erased entries
    std::uint64_t generation_ = 0;
};

} // namespace vusk

#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vusk {

// One title of the maker's online disk catalog as the local mirror keeps it, or one image the
// user added to the mirror's folder.
//
// A catalog near its size bound holds about a million titles, so a title keeps all its texts
// in one block: a small table of where each text stands, then the texts, each kept once (a name
// found in the raw text is not kept again). Reading a text gives a view into the block;
// changing one builds the block again. A block never changes once built: copies of a title
// share it, and so do the titles of two catalogs that are the same (a sync reads the catalog
// again while it still holds the one before).
class LocalTitle {
public:
    struct Part {
        std::string url;
        std::string file;
        bool operator==(const Part&) const = default;
    };
    // One part as the title holds it: views into the title, valid while it is unchanged.
    struct PartView {
        std::string_view url;
        std::string_view file;
    };
    // The title's parts, in order.
    class Parts {
    public:
        class iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = PartView;
            using difference_type = std::ptrdiff_t;
            using reference = PartView;
            using pointer = void;
            iterator() = default;
            iterator(const LocalTitle* t, std::size_t i) : t_(t), i_(i) {}
            PartView operator*() const { return t_->part(i_); }
            iterator& operator++() {
                ++i_;
                return *this;
            }
            iterator operator++(int) {
                auto old = *this;
                ++i_;
                return old;
            }
            bool operator==(const iterator& o) const { return i_ == o.i_; }

        private:
            const LocalTitle* t_ = nullptr;
            std::size_t i_ = 0;
        };
        explicit Parts(const LocalTitle* t) : t_(t) {}
        iterator begin() const { return {t_, 0}; }
        iterator end() const { return {t_, size()}; }
        std::size_t size() const { return t_->partCount(); }
        bool empty() const { return size() == 0; }
        PartView operator[](std::size_t i) const { return t_->part(i); }

    private:
        const LocalTitle* t_;
    };

    // Every text of a title, as plain strings: what a title is built from and taken apart to.
    struct Texts {
        std::string name;
        std::string lname; // name lower-cased; the key of every order of titles
        std::string cat;
        std::string host;   // "gs" or "" means the Apple IIgs only
        std::string parent; // the catalog's "in"
        std::string cover;
        std::string url;
        std::string file; // the local file name of url
        std::vector<Part> parts;
        // The catalog's object as compact JSON text, unknown keys and all: parsed again only
        // for the few titles written back to "kept.json".
        std::string raw = "{}";
        bool operator==(const Texts&) const = default;
    };

    LocalTitle() = default;
    explicit LocalTitle(const Texts& texts) { setTexts(texts); }
    LocalTitle(const LocalTitle& other);
    LocalTitle(LocalTitle&& other) noexcept;
    LocalTitle& operator=(const LocalTitle& other);
    LocalTitle& operator=(LocalTitle&& other) noexcept;
    ~LocalTitle();

    std::string_view name() const { return text(nameAt); }
    std::string_view lname() const { return text(lnameAt); }
    std::string_view cat() const { return text(catAt); }
    std::string_view host() const { return text(hostAt); }
    std::string_view parent() const { return text(parentAt); }
    std::string_view cover() const { return text(coverAt); }
    std::string_view url() const { return text(urlAt); }
    std::string_view file() const { return text(fileAt); }
    std::string_view raw() const { return block_ ? text(rawAt) : std::string_view("{}"); }
    Parts parts() const { return Parts(this); }
    std::size_t partCount() const;
    PartView part(std::size_t i) const;

    Texts texts() const;
    void setTexts(const Texts& texts);
    void setName(std::string_view v);
    void setLname(std::string_view v);
    void setCat(std::string_view v);
    void setHost(std::string_view v);
    void setParent(std::string_view v);
    void setCover(std::string_view v);
    void setUrl(std::string_view v);
    void setFile(std::string_view v);
    void setParts(std::vector<Part> v);
    void setRaw(std::string_view v);

    // A featured title's rank, or none, in one word where an optional takes two: a catalog may
    // hold millions of titles, each in every list of them. The lowest value stands for none, so
    // a rank that low counts as the next one up.
    class Rank {
    public:
        constexpr Rank() = default;
        constexpr Rank(std::nullopt_t) {}
        constexpr Rank(std::int64_t v) : v_(v == none ? none + 1 : v) {}
        constexpr Rank(std::optional<std::int64_t> v) : v_(v ? Rank(*v).v_ : none) {}
        constexpr bool has_value() const { return v_ != none; }
        constexpr explicit operator bool() const { return has_value(); }
        constexpr std::int64_t operator*() const { return v_; }
        constexpr operator std::optional<std::int64_t>() const {
            return has_value() ? std::optional<std::int64_t>(v_) : std::nullopt;
        }
        constexpr bool operator==(const Rank&) const = default;

    private:
        static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();
        std::int64_t v_ = none;
    };

    std::uint64_t bytes = 0;
    std::uint64_t blocks = 0;
    Rank featured;
    bool boot = false;
    bool gsalso = false;
    bool retired = false;
    bool added = false;

    // Runs only on the Apple IIgs.
    bool gsOnly() const { return host().empty() || host() == "gs"; }

    // The title of one catalog object, or none when it lacks a name or an address.
    static std::optional<LocalTitle> make(const nlohmann::json& object);
    // The same from the object's fields that a title reads (any others may be left out) and
    // the object's own text, which becomes raw.
    static std::optional<LocalTitle> make(const nlohmann::json& fields, std::string raw);

    // Only the JSON boolean true is true (a number 1 is not).
    static bool isTrue(const nlohmann::json* value);

    bool operator==(const LocalTitle& other) const;

    // Whether the two have the same texts, and when they have, makes this one share the
    // other's block (its own is let go).
    bool shareTexts(const LocalTitle& other);

private:
    // Sets one of the texts and lays the block out again.
    template <typename Value> void setOne(Value Texts::*field, Value value);

    // The texts in the block, in this order, the parts' addresses and file names after them.
    enum Slot : std::size_t {
        nameAt,
        lnameAt,
        catAt,
        hostAt,
        parentAt,
        coverAt,
        urlAt,
        fileAt,
        rawAt,
        fixedSlots
    };
    // The block: the count of the titles that share it, a word with the number of parts and
    // the width of the entries, where every text starts in the area and its length (an entry
    // each, of one byte while the area is under 256 bytes, two while it is under 64 KiB, else
    // four), then the area of the texts, where one text may stand inside another. None while
    // every text is empty and raw "{}".
    char* block_ = nullptr;

    void release();
    // The block's words after its count.
    std::uint32_t word(std::size_t i) const;
    std::size_t entryBytes() const;
    std::size_t slots() const { return fixedSlots + 2 * partCount(); }
    std::string_view text(std::size_t slot) const;
    std::size_t blockSize() const;
};

} // namespace vusk

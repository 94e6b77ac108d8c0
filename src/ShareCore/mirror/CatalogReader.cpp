#include "mirror/CatalogReader.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "common/Text.h"

namespace vusk {

namespace {

using json = nlohmann::json;

// The keys a title reads (LocalTitle::make); the rest only travel in its text.
bool titleKey(const std::string& key) {
    static const char* const keys[] = {"name", "url",    "bytes",    "blocks", "boot",  "cat",
                                       "host", "gsalso", "featured", "in",     "cover", "parts"};
    for (const char* k : keys) {
        if (key == k) {
            return true;
        }
    }
    return false;
}

// A string as JSON text. Bytes from 0x80 up are already valid UTF-8: the parser refuses
// anything else.
void appendQuoted(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            out += "\\u00";
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 0xf]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// The parser's events, turned into titles as they come. Only the title being read is held as
// JSON (its known fields, a few values); the rest of the document passes through.
class Reader {
public:
    explicit Reader(const std::vector<LocalTitle>* previous) : previous_(previous) {}

    CatalogReader::Read read;
    bool failed = false;
    // Once the document is read: whether its titles are all of previous_, else the titles
    // still only counted become its own.
    void finish() {
        if (same_ && previous_ && samePrefix_ > 0 && samePrefix_ == previous_->size()) {
            read.same = true;
            return;
        }
        differ();
    }

    // The parser's interface.
    bool null() { return scalar(json(nullptr), "null"); }
    bool boolean(bool v) { return scalar(json(v), v ? "true" : "false"); }
    bool number_integer(json::number_integer_t v) { return scalar(json(v), std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v), std::to_string(v)); }
    bool number_float(json::number_float_t v, const std::string& text) {
        return scalar(json(v), text);
    }
    bool string(std::string& v);
    bool binary(json::binary_t&) { return true; } // text JSON has none
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k);
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        failed = true;
        return false;
    }

private:
    enum class Kind : std::uint8_t {
        top,     // the document's object
        volumes, // its "volumes" array
        title,   // one title object
        parts,   // the title's "parts" array
        mirror,  // the document's "mirror" object
        other,   // anything else, inside a title or not
    };
    struct Frame {
        Kind kind;
        bool array;
        bool first = true; // no value (or key) written into the title's text yet
    };

    const std::vector<LocalTitle>* previous_;
    std::size_t samePrefix_ = 0;   // the titles so far, each the one at its place in previous_
    bool same_ = true;             // no title kept yet: all so far are counted in samePrefix_
    std::size_t nextPrevious_ = 0; // where the next title is first looked for in previous_
    // The titles of previous_ by a hash of their texts, made once more than a few were not found
    // where they were looked for first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byText_;
    std::size_t missed_ = 0; // titles not found just after the last one found
    std::vector<Frame> frames_;
    std::string key_;        // the last key, of whatever object holds the next value
    bool volumesOk_ = false; // the last "volumes" is an array of objects so far
    bool inTitle_ = false;
    std::string text_;     // the title's text so far
    bool tooLong_ = false; // the title holds a text longer than maxText: it is left out
    json fields_;          // the title's known fields, null until one comes
    json parts_;           // the title's "parts" being read

    Kind parent() const { return frames_.empty() ? Kind::other : frames_.back().kind; }

    // Before a value inside a title: its separator in the title's text.
    void separate() {
        if (!inTitle_) {
            return;
        }
        auto& f = frames_.back();
        if (f.array) {
            if (!f.first) {
                text_.push_back(',');
            }
            f.first = false;
        }
    }

    void field(json value) {
        if (fields_.is_null()) {
            fields_ = json::object();
        }
        fields_[key_] = std::move(value);
    }

    // A "volumes" that is not an array of objects gives no titles at all.
    void spoilVolumes() {
        volumesOk_ = false;
        forgetTitles();
    }
    void forgetTitles() {
        read.titles.clear();
        read.tooLong.clear();
        nextPrevious_ = 0;
        samePrefix_ = 0;
        same_ = true;
    }

    // While every title so far is the one at its place in previous_, none is kept, only
    // counted: a catalog read again unchanged, the usual case of a sync, takes no room for a
    // list of titles of its own beside the one held.
    bool keepSame(const LocalTitle& t) {
        if (!same_ || !previous_) {
            return false;
        }
        if (samePrefix_ < previous_->size() && t == (*previous_)[samePrefix_]) {
            ++samePrefix_;
            return true;
        }
        differ();
        return false;
    }
    // The titles counted so far are copied from previous_ (sharing their texts); from here on
    // each title is kept.
    void differ() {
        if (!same_) {
            return;
        }
        same_ = false;
        if (samePrefix_ > 0) {
            read.titles.insert(read.titles.end(), previous_->begin(),
                               previous_->begin() + static_cast<std::ptrdiff_t>(samePrefix_));
            nextPrevious_ = samePrefix_;
        }
    }
    // A title the same as one read before shares its texts: a catalog read again while the
    // one before is held takes no more memory for the titles it kept, however it grew, shrank
    // or moved in between. Each is looked for first among the titles just after the last one
    // found (a stretch of them gone is stepped over); only once that has failed for more than a
    // few titles (a catalog that changed in a few places needs no table of millions) are the
    // titles before looked up by their texts.
    void sharePrevious(LocalTitle& t) {
        if (!previous_ || previous_->empty()) {
            return;
        }
        const std::size_t window = byText_.empty() ? 256 : 4;
        const auto end = std::min(previous_->size(), nextPrevious_ + window);
        for (std::size_t k = nextPrevious_; k < end; ++k) {
            if (t.shareTexts((*previous_)[k])) {
                nextPrevious_ = k + 1;
                return;
            }
        }
        constexpr std::size_t unsharedFirst = 64;
        if (byText_.empty()) {
            if (++missed_ <= unsharedFirst) {
                return;
            }
            byText_.reserve(previous_->size());
            for (std::size_t k = 0; k < previous_->size(); ++k) {
                byText_.emplace_back(textHash((*previous_)[k]), static_cast<std::uint32_t>(k));
            }
            std::sort(byText_.begin(), byText_.end());
        }
        const auto hash = textHash(t);
        for (auto it = std::lower_bound(byText_.begin(), byText_.end(), std::pair{hash, 0u});
             it != byText_.end() && it->first == hash; ++it) {
            if (t.shareTexts((*previous_)[it->second])) {
                nextPrevious_ = it->second + 1;
                return;
            }
        }
    }
    // A short hash: two titles of one hash are told apart by their texts.
    static std::uint32_t textHash(const LocalTitle& t) {
        const auto h = std::hash<std::string_view>{}(t.raw()) ^
                       (std::hash<std::string_view>{}(t.lname()) << 1);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }

    // Whether a text of the title's is longer than any catalog needs; the first such text
    // leaves the title out, and the title's own text is no longer kept.
    bool overlong(std::size_t size) {
        if (!inTitle_ || size <= CatalogReader::maxText) {
            return false;
        }
        if (!tooLong_) {
            tooLong_ = true;
            text_ = std::string();
        }
        return true;
    }
    // A string as a field: one too long stands in cut short, enough to tell whether the title
    // has a name and an address and to name it in the log.
    json stringField(const std::string& v) {
        if (v.size() > CatalogReader::maxText) {
            return json(Text::shortened(v, CatalogReader::shownName));
        }
        return json(v);
    }
    void endTitle();

    bool scalar(json value, std::string_view text);
    bool open(bool array);
    bool close();
};

bool Reader::string(std::string& v) {
    if (frames_.empty()) {
        return true;
    }
    overlong(v.size());
    switch (parent()) {
    case Kind::mirror:
        read.mirror.add(key_, v);
        return true;
    case Kind::parts:
        parts_.push_back(stringField(v));
        break;
    case Kind::title:
        if (titleKey(key_)) {
            field(stringField(v));
        }
        break;
    default:
        break;
    }
    if (inTitle_) {
        if (!tooLong_) {
            separate();
            appendQuoted(text_, v);
        }
        return true;
    }
    return scalar(json(nullptr), {});
}

bool Reader::scalar(json value, std::string_view text) {
    if (frames_.empty()) {
        return true; // a document that is a lone value: no catalog
    }
    switch (parent()) {
    case Kind::top:
        if (key_ == "volumes") {
            spoilVolumes();
        } else if (key_ == "mirror") {
            read.mirror.clear();
        }
        return true;
    case Kind::volumes:
        spoilVolumes();
        return true;
    case Kind::mirror:
        if (!value.is_string()) {
            read.mirror.drop(key_);
        }
        return true;
    case Kind::title:
        if (titleKey(key_)) {
            field(std::move(value));
        }
        break;
    case Kind::parts:
        // Any element but a string makes the whole list count as absent.
        parts_.push_back(nullptr);
        break;
    default:
        break;
    }
    if (inTitle_ && !text.empty() && !overlong(text.size()) && !tooLong_) {
        separate();
        text_ += text;
    }
    return true;
}

bool Reader::open(bool array) {
    Kind kind = Kind::other;
    switch (frames_.empty() ? Kind::top : parent()) {
    case Kind::top:
        if (frames_.empty()) {
            kind = array ? Kind::other : Kind::top;
            if (!array) {
                frames_.push_back({Kind::top, false});
                return true;
            }
        } else if (key_ == "volumes") {
            forgetTitles();
            volumesOk_ = array;
            kind = array ? Kind::volumes : Kind::other;
        } else if (key_ == "mirror") {
            read.mirror.clear();
            kind = array ? Kind::other : Kind::mirror;
        }
        break;
    case Kind::volumes:
        if (array) {
            spoilVolumes();
        } else if (volumesOk_) {
            inTitle_ = true;
            tooLong_ = false;
            text_.assign("{");
            fields_ = nullptr;
            frames_.push_back({Kind::title, false});
            return true;
        }
        break;
    case Kind::mirror:
        read.mirror.drop(key_);
        break;
    case Kind::title:
        if (key_ == "parts" && array) {
            kind = Kind::parts;
            parts_ = json::array();
        } else if (titleKey(key_)) {
            field(nullptr); // of no type a title reads here
        }
        break;
    case Kind::parts:
        parts_.push_back(nullptr);
        break;
    case Kind::other:
        break;
    }
    if (inTitle_ && !tooLong_) {
        separate();
        text_.push_back(array ? '[' : '{');
    }
    frames_.push_back({kind, array});
    return true;
}

bool Reader::close() {
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.kind == Kind::title) {
        endTitle();
        return true;
    }
    if (inTitle_ && !tooLong_) {
        text_.push_back(f.array ? ']' : '}');
    }
    if (f.kind == Kind::parts) {
        key_ = "parts";
        field(std::move(parts_));
        parts_ = nullptr;
    }
    return true;
}

void Reader::endTitle() {
    inTitle_ = false;
    if (fields_.is_object()) {
        if (tooLong_) {
            // Left out, and named when it would have been a title.
            auto name = fields_.find("name");
            auto url = fields_.find("url");
            if (name != fields_.end() && name->is_string() &&
                !name->get_ref<const std::string&>().empty() && url != fields_.end() &&
                url->is_string() && !url->get_ref<const std::string&>().empty()) {
                read.tooLong.push_back(
                    Text::shortened(name->get_ref<const std::string&>(), CatalogReader::shownName));
            }
        } else {
            text_.push_back('}');
            if (auto t = LocalTitle::make(fields_, std::move(text_)); t && !keepSame(*t)) {
                sharePrevious(*t);
                read.titles.push_back(std::move(*t));
            }
        }
    }
    text_ = std::string();
    fields_ = nullptr;
    tooLong_ = false;
}

bool Reader::key(std::string& k) {
    // Taken over rather than copied: a key may be as long as the catalog.
    key_.swap(k);
    if (overlong(key_.size()) || tooLong_) {
        return true;
    }
    if (inTitle_) {
        auto& f = frames_.back();
        if (!f.first) {
            text_.push_back(',');
        }
        f.first = false;
        appendQuoted(text_, key_);
        text_.push_back(':');
    }
    return true;
}

} // namespace

CatalogReader::Read CatalogReader::read(std::string_view text,
                                        const std::vector<LocalTitle>* previous) {
    Reader reader(previous);
    // Room for as many titles as the text could hold at most, taken at once: pages of it that
    // no title fills are never touched, so they take no memory, where a list grown by doubling
    // holds up to twice its titles, and half as many again while it moves them.
    constexpr std::size_t smallestTitle = sizeof(R"({"name":"n","url":"u"},)") - 1;
    reader.read.titles.reserve(
        std::min<std::size_t>(static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')),
                              text.size() / smallestTitle + 1));
    bool ok = json::sax_parse(text.begin(), text.end(), &reader);
    if (!ok || reader.failed) {
        return {};
    }
    reader.finish();
    reader.read.mirror.finish();
    return std::move(reader.read);
}

} // namespace vusk

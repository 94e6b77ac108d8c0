#pragma once

// The large documents that the share builds from its state and keeps once built (the status
// page): every connection that sends one shares the same bytes, and a crowd asking for it costs
// one build and one copy. What is kept counts in the share's budget for replies held in memory
// for as long as it is kept, as if it were a reply being sent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vusk {

class ShareDocuments {
public:
    using Text = std::shared_ptr<const std::string>;
    using Clock = std::chrono::steady_clock;
    // Builds a document, or gives none when it would be longer than the room it is given.
    using Build = std::function<std::optional<std::string>(std::uint64_t room)>;

    // The budget that kept documents count in, as the share keeps it.
    struct Budget {
        // What replies held in memory may still take, beyond what they hold.
        std::function<std::uint64_t()> free;
        // Counts a document as held, once however many hold it; and lets it go.
        std::function<void(const std::string&)> hold;
        std::function<void(const std::string&)> release;
        // A document up to this size may always be built and kept: such replies always go out.
        std::uint64_t small = 0;
    };

    // The keys hold what the share cannot see change otherwise (the files folder's entries, the
    // mirror's counts); what they miss, a document of the files folder rewritten in place by
    // hand, shows after this long at most.
    static constexpr auto maxAge = std::chrono::seconds(5);
    // Keys hold the Host header a peer sent: only the most recently used few are kept.
    static constexpr std::size_t maxEntries = 8;

    // Without a budget nothing binds the documents. Tests may age documents sooner.
    ShareDocuments() = default;
    explicit ShareDocuments(Budget budget, Clock::duration ageLimit = maxAge)
        : budget_(std::move(budget)), ageLimit_(ageLimit) {}
    // The budget may be gone by now: what is kept is dropped without telling it.
    ~ShareDocuments() = default;
    ShareDocuments(const ShareDocuments&) = delete;
    ShareDocuments& operator=(const ShareDocuments&) = delete;

    // The most a document built for one reply, and not kept, may take now: what the budget
    // leaves, and what the kept documents that nobody is sending would give back.
    std::uint64_t room() const;
    // Drops kept documents that nobody is sending, the least recently used first, until the
    // budget leaves bytes free or there are none left to drop.
    void makeRoom(std::uint64_t bytes);

    // The document kept under the key, or the one that build makes when there is none, it is
    // older than maxAge or the share's state has changed since. A new document is built only
    // within room(), kept and counted from the moment it is built, with room made for it.
    // When it does not fit: the aged document kept under the key, if any (it is still being
    // sent, or there would have been room), else none.
    Text get(const std::string& key, const Build& build);
    // The share's state has changed: every document is built anew.
    void changed();

private:
    struct Entry {
        Text text;
        Clock::time_point built;
        std::uint64_t used = 0;
    };
    using Entries = std::map<std::string, Entry>;

    std::uint64_t free() const;
    // Whether dropping the entry gives its bytes back: no connection is sending it.
    static bool idle(const Entry& entry) { return entry.text.use_count() == 1; }
    // What dropping every idle entry would give back.
    std::uint64_t spare() const;
    void drop(Entries::iterator entry);

    Budget budget_;
    Clock::duration ageLimit_ = maxAge;
    Entries entries_;
    std::uint64_t uses_ = 0;
};

} // namespace vusk

#pragma once

// The large documents that the share builds from its state and keeps once built (the status
// page): every connection that sends one shares the same bytes, and a crowd asking for it costs
// one build and one copy, which may run off the share's queue while the queue answers others.
// What is kept counts in the share's budget for replies held in memory from the moment it is
// built and for as long as it is kept, as if it were a reply being sent.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    // Builds a document off the share's queue, or gives none when it would be longer than the
    // room it is given or stopping turns true (the share is going) before it is done.
    using Work = std::function<std::optional<std::string>(std::uint64_t room,
                                                          const std::atomic<bool>& stopping)>;
    // Runs the build somewhere else and hands its outcome to done, back on the share's queue
    // (or never, when the share has gone).
    using Runner = std::function<void(
        std::function<std::optional<std::string>(const std::atomic<bool>&)> build,
        std::function<void(std::optional<std::string>)> done)>;
    // Receives the document asked for, or none when it does not fit.
    using Deliver = std::function<void(Text)>;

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
    // As get(), but a document to be built is built by the runner, and the document reaches
    // deliver once it is there (at once when it is kept). Those who ask for a key while its
    // document is being built wait for that build: one build, one copy, for all of them. A
    // document whose build began before the share's state changed goes to those who asked for
    // it then, and is not kept.
    void fetch(const std::string& key, Work build, Deliver deliver);
    // Where fetch() builds; without a runner it builds at once, where it is asked.
    void setRunner(Runner runner) { runner_ = std::move(runner); }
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
    // Keeps what a build of the key's document gave, within the budget, and gives what goes
    // out: the new document, the one kept before, or none.
    Text settle(const std::string& key, std::optional<std::string> built);
    void finish(const std::string& key, std::optional<std::string> built);

    // A build under way for a key, with who waits for it.
    struct Flight {
        std::vector<Deliver> waiting;
        std::uint64_t generation = 0; // of the share's state when it began
    };

    Budget budget_;
    Runner runner_;
    std::map<std::string, Flight> flights_;
    std::uint64_t generation_ = 0; // counts the changes of the share's state
    Clock::duration ageLimit_ = maxAge;
    Entries entries_;
    std::uint64_t uses_ = 0;
};

} // namespace vusk

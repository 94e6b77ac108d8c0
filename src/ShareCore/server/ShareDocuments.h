#pragma once

// The large documents that the share builds from its state for a request (the status page).
// Nothing is kept once it has been sent: each is built anew, for the request that asks and for
// those that ask for the same document while that build is under way, who share its one build
// and its one copy. A build may run off the share's queue while the queue answers others.

#include <atomic>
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

    // What a document built for a reply may take.
    struct Budget {
        // What a reply held in memory for the peer of the address asking may take, beyond what
        // replies hold.
        std::function<std::uint64_t(const std::string& asker)> free;
        // A document up to this size may always be built: such replies always go out.
        std::uint64_t small = 0;
    };

    // Builds a document, or gives none when it would be longer than the room it is given or
    // stopping turns true (the share is going) before it is done.
    using Work = std::function<std::optional<std::string>(std::uint64_t room,
                                                          const std::atomic<bool>& stopping)>;
    // Runs the build somewhere else and hands its outcome to done, back on the share's queue
    // (or never, when the share has gone).
    using Runner = std::function<void(
        std::function<std::optional<std::string>(const std::atomic<bool>&)> build,
        std::function<void(std::optional<std::string>)> done)>;
    // Receives the document asked for, or none when it does not fit.
    using Deliver = std::function<void(Text)>;
    // Runs work later on the share's queue, after what waits there already.
    using Post = std::function<void(std::function<void()>)>;

    // Without a budget nothing binds the documents.
    ShareDocuments() = default;
    explicit ShareDocuments(Budget budget) : budget_(std::move(budget)) {}
    ShareDocuments(const ShareDocuments&) = delete;
    ShareDocuments& operator=(const ShareDocuments&) = delete;

    // The most a document built for one reply to a peer of the address may take now.
    std::uint64_t room(const std::string& asker = {}) const;

    // Builds the document of the key with build, and hands it to deliver once it is there.
    // Those who ask for the key while its build is under way wait for that build: one build,
    // one copy, for all of them. A build that has ended serves nobody who asks after it. The
    // build is given the room of the peer it was begun for, of the address asker; one who asks
    // with more room than that begins a build of its own, which those after it join.
    void fetch(const std::string& key, Work build, Deliver deliver, const std::string& asker = {});
    // Where fetch() builds; without a runner it builds at once, where it is asked.
    void setRunner(Runner runner) { runner_ = std::move(runner); }
    // A built document is handed to those who waited for it one at a time, each hand-over a
    // step of its own on the queue: each sends what its peer's socket takes, which for a large
    // document and hundreds of waiting peers would hold the queue for a long while, and the
    // queue answers others between them. Without it they are all handed it at once.
    void setPost(Post post) { post_ = std::move(post); }
    // The share's state has changed: those who ask from now on get a document built anew, and
    // the builds under way go only to those who asked before.
    void changed();
    // The builds under way.
    std::size_t building() const { return flights_.size(); }

private:
    // A build under way, with who waits for it.
    struct Flight {
        std::string key;
        std::uint64_t room = 0; // given to the build
        std::vector<Deliver> waiting;
    };

    // Those still to be handed a document, and the next one's place.
    struct HandOver {
        std::vector<Deliver> waiting;
        Text text;
        std::size_t next = 0;
    };

    void finish(std::uint64_t id, std::optional<std::string> built);
    // Hands the document to the next who waited, then leaves the rest to a later step.
    static void handOver(const Post& post, const std::shared_ptr<HandOver>& rest);

    Budget budget_;
    Runner runner_;
    Post post_;
    std::map<std::uint64_t, Flight> flights_;
    // The build that a newcomer asking for the key joins: one begun since the last change.
    std::map<std::string, std::uint64_t> joinable_;
    std::uint64_t nextId_ = 0;
};

} // namespace vusk

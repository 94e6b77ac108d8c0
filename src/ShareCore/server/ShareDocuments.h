#pragma once

// The large documents that the share builds from its state (the status page, the files
// listings), kept once built: every connection that sends one shares the same bytes, and a
// crowd asking for it costs one build and one copy.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vusk {

class ShareDocuments {
public:
    using Text = std::shared_ptr<const std::string>;
    using Clock = std::chrono::steady_clock;

    // The keys hold what the share cannot see change otherwise (the files folder's entries, the
    // mirror's counts); what they miss, a document of the files folder rewritten in place by
    // hand, shows after this long at most.
    static constexpr auto maxAge = std::chrono::seconds(5);
    // Keys hold the Host header a peer sent: only the most recently used few are kept.
    static constexpr std::size_t maxEntries = 8;

    // The document kept under the key, or the one that build makes when there is none, it is
    // older than maxAge or the share's state has changed since.
    Text get(const std::string& key, const std::function<std::string()>& build);
    // The share's state has changed: every document is built anew.
    void changed() { entries_.clear(); }

private:
    struct Entry {
        Text text;
        Clock::time_point built;
        std::uint64_t used = 0;
    };
    std::map<std::string, Entry> entries_;
    std::uint64_t uses_ = 0;
};

} // namespace vusk

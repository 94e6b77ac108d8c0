#include "server/ShareDocuments.h"

#include <algorithm>

namespace vusk {

ShareDocuments::Text ShareDocuments::get(const std::string& key,
                                         const std::function<std::string()>& build) {
    const auto now = Clock::now();
    auto found = entries_.find(key);
    if (found != entries_.end() && now - found->second.built < maxAge) {
        found->second.used = ++uses_;
        return found->second.text;
    }
    // Connections still sending a document that is replaced keep theirs until they are done.
    auto text = std::make_shared<const std::string>(build());
    if (found == entries_.end()) {
        if (entries_.size() >= maxEntries)
            entries_.erase(std::min_element(
                entries_.begin(), entries_.end(),
                [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
        found = entries_.emplace(key, Entry{}).first;
    }
    found->second = Entry{text, now, ++uses_};
    return text;
}

} // namespace vusk

#include "server/ShareDocuments.h"

#include <algorithm>

namespace vusk {

ShareDocuments::Text ShareDocuments::get(const std::string& key,
                                         const std::function<std::string()>& build) {
    auto found = entries_.find(key);
    if (found != entries_.end() && Clock::now() - found->second.built < maxAge) {
        found->second.used = ++uses_;
        return found->second.text;
    }
    auto built = build();
    // Built again unchanged, the document stays the one that connections may still be sending,
    // so that it is not held twice. One that did change is a new document; connections that
    // still send the old one keep it until they are done.
    Text text = found != entries_.end() && *found->second.text == built
                    ? found->second.text
                    : std::make_shared<const std::string>(std::move(built));
    const auto now = Clock::now();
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

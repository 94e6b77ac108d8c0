#include "server/ShareDocuments.h"

#include <algorithm>

namespace vusk {

std::uint64_t ShareDocuments::free() const {
    return budget_.free ? budget_.free() : UINT64_MAX;
}

std::uint64_t ShareDocuments::spare() const {
    std::uint64_t bytes = 0;
    for (const auto& [key, entry] : entries_)
        if (idle(entry))
            bytes += entry.text->size();
    return bytes;
}

std::uint64_t ShareDocuments::room() const {
    const auto available = free();
    const auto giveBack = spare();
    return std::max(budget_.small,
                    available > UINT64_MAX - giveBack ? UINT64_MAX : available + giveBack);
}

void ShareDocuments::makeRoom(std::uint64_t bytes) {
    while (free() < bytes) {
        auto oldest = entries_.end();
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry)
            if (idle(entry->second) &&
                (oldest == entries_.end() || entry->second.used < oldest->second.used))
                oldest = entry;
        if (oldest == entries_.end())
            return;
        drop(oldest);
    }
}

void ShareDocuments::drop(Entries::iterator entry) {
    if (budget_.release)
        budget_.release(*entry->second.text);
    entries_.erase(entry);
}

void ShareDocuments::changed() {
    while (!entries_.empty())
        drop(entries_.begin());
}

ShareDocuments::Text ShareDocuments::get(const std::string& key, const Build& build) {
    auto found = entries_.find(key);
    if (found != entries_.end() && Clock::now() - found->second.built < ageLimit_) {
        found->second.used = ++uses_;
        return found->second.text;
    }
    auto built = build(room());
    // Aged, but still being sent while the share has no room for another: the same bytes go out
    // once more, and the next request tries again.
    if (!built)
        return found != entries_.end() ? found->second.text : nullptr;
    // Built again unchanged, the document stays the one that connections may still be sending,
    // so that it is not held twice.
    if (found != entries_.end() && *found->second.text == *built) {
        found->second.built = Clock::now();
        found->second.used = ++uses_;
        return found->second.text;
    }
    // A changed one is a new document; connections that still send the old one keep it until
    // they are done, and it counts until then.
    if (found != entries_.end())
        drop(found);
    if (built->size() > budget_.small) {
        makeRoom(built->size());
        if (built->size() > free())
            return nullptr;
    }
    if (entries_.size() >= maxEntries)
        drop(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.used < b.second.used;
        }));
    Text text = std::make_shared<const std::string>(std::move(*built));
    if (budget_.hold)
        budget_.hold(*text);
    entries_.emplace(key, Entry{text, Clock::now(), ++uses_});
    return text;
}

} // namespace vusk

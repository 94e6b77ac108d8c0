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
    generation_ += 1;
    while (!entries_.empty())
        drop(entries_.begin());
}

ShareDocuments::Text ShareDocuments::get(const std::string& key, const Build& build) {
    auto found = entries_.find(key);
    if (found != entries_.end() && Clock::now() - found->second.built < ageLimit_) {
        found->second.used = ++uses_;
        return found->second.text;
    }
    return settle(key, build(room()));
}

void ShareDocuments::fetch(const std::string& key, Work build, Deliver deliver) {
    auto found = entries_.find(key);
    if (found != entries_.end() && Clock::now() - found->second.built < ageLimit_) {
        found->second.used = ++uses_;
        deliver(found->second.text);
        return;
    }
    auto& flight = flights_[key];
    flight.waiting.push_back(std::move(deliver));
    if (flight.waiting.size() > 1)
        return; // its build is under way
    flight.generation = generation_;
    const auto room = this->room();
    auto done = [this, key](std::optional<std::string> built) {
        finish(key, std::move(built));
    };
    if (!runner_) {
        static const std::atomic<bool> going{false};
        done(build(room, going));
        return;
    }
    runner_([build = std::move(build),
             room](const std::atomic<bool>& stopping) { return build(room, stopping); },
            std::move(done));
}

void ShareDocuments::finish(const std::string& key, std::optional<std::string> built) {
    auto node = flights_.extract(key);
    if (node.empty())
        return;
    auto& flight = node.mapped();
    Text text;
    if (flight.generation == generation_)
        text = settle(key, std::move(built));
    else if (built)
        // Built from the state as it was when they asked: theirs, but not kept for others.
        text = std::make_shared<const std::string>(std::move(*built));
    for (auto& deliver : flight.waiting)
        deliver(text);
}

ShareDocuments::Text ShareDocuments::settle(const std::string& key,
                                            std::optional<std::string> built) {
    auto found = entries_.find(key);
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

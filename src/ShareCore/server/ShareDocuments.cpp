#include "server/ShareDocuments.h"

#include <algorithm>

namespace vusk {

std::uint64_t ShareDocuments::room(const std::string& asker) const {
    if (!budget_.free)
        return UINT64_MAX;
    return std::max(budget_.small, budget_.free(asker));
}

void ShareDocuments::changed() {
    joinable_.clear();
}

void ShareDocuments::fetch(const std::string& key, Work build, Deliver deliver,
                           const std::string& asker) {
    const auto room = this->room(asker);
    // A build begun with less room may give up a document that this asker could take.
    if (const auto joined = joinable_.find(key);
        joined != joinable_.end() && flights_.at(joined->second).room >= room) {
        flights_.at(joined->second).waiting.push_back(std::move(deliver));
        return;
    }
    const auto id = nextId_++;
    auto& flight = flights_[id];
    flight.key = key;
    flight.room = room;
    flight.waiting.push_back(std::move(deliver));
    joinable_[key] = id;
    auto done = [this, id](std::optional<std::string> built) {
        finish(id, std::move(built));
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

void ShareDocuments::finish(std::uint64_t id, std::optional<std::string> built) {
    auto node = flights_.extract(id);
    if (node.empty())
        return;
    auto& flight = node.mapped();
    if (const auto joined = joinable_.find(flight.key);
        joined != joinable_.end() && joined->second == id)
        joinable_.erase(joined);
    Text text;
    if (built)
        text = std::make_shared<const std::string>(std::move(*built));
    if (!post_) {
        for (auto& deliver : flight.waiting)
            deliver(text);
        return;
    }
    handOver(post_,
             std::make_shared<HandOver>(HandOver{std::move(flight.waiting), std::move(text), 0}));
}

void ShareDocuments::handOver(const Post& post, const std::shared_ptr<HandOver>& rest) {
    // The steps hold the post they were given, not the documents: a step that runs once the
    // share has let go of its documents still reaches its peer, whose connection has ended.
    const auto at = rest->next++;
    if (rest->next < rest->waiting.size())
        post([post, rest] { handOver(post, rest); });
    rest->waiting[at](rest->text);
}

} // namespace vusk

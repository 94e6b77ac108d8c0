// What the large replies held in memory for slow readers may hold, shared among the peers'
// addresses.

#include <algorithm>
#include <chrono>
#include <utility>

#include "server/ShareServerConnection.h"

namespace vusk {

// Bodies are known by the address of their string, not by content, so the same string object must
// stay put and unchanged until each hold has had its releaseReply.
void ShareTransport::holdReply(const std::string& address, const std::string& body) {
    if (body.size() <= ShareServer::smallReply)
        return;
    // A body sent over several connections is in memory once and counts once in the total, but
    // once for each peer address as well: 10 MB going to two connections of A and one of B adds 10
    // MB to the total, to A and to B.
    if (replySenders[&body]++ == 0)
        replyHeld += body.size();
    auto& peer = peers[address];
    if (peer.replies[&body]++ == 0)
        peer.replyHeld += body.size();
}

void ShareTransport::releaseReply(const std::string& address, const std::string& body) {
    // Looked up with find, since a small reply was never entered by holdReply and must not create
    // or lower a count.
    if (const auto sender = replySenders.find(&body);
        sender != replySenders.end() && --sender->second == 0) {
        replyHeld -= body.size();
        replySenders.erase(sender);
    }
    const auto peer = peers.find(address);
    if (peer == peers.end())
        return;
    auto& replies = peer->second.replies;
    if (const auto held = replies.find(&body); held != replies.end() && --held->second == 0) {
        peer->second.replyHeld -= body.size();
        replies.erase(held);
    }
}

std::uint64_t ShareTransport::replyShare(const std::string& address) const {
    std::uint64_t holding = 0;
    bool counted = false;
    for (const auto& [peerAddress, peer] : peers) {
        if (peer.replyHeld == 0)
            continue;
        holding += 1;
        counted = counted || peerAddress == address;
    }
    // An asker that holds nothing yet is counted too, so its part is the one it would have once
    // served, and the divisor is never zero: with a budget of 90 and two other addresses holding,
    // the part is 30.
    if (!counted)
        holding += 1;
    return limits.replyBudget / holding;
}

// Only chooses, slowest first, and changes no count; freed may fall short of need, which the
// caller has to check.
ShareTransport::Cuts ShareTransport::repliesToCut(const std::string& address,
                                                  std::uint64_t need) const {
    Cuts cuts;
    const auto share = replyShare(address);
    // What would be held once the cuts so far were made: by each address, by each address of
    // each body, and of each body in all.
    std::map<std::string, std::uint64_t> heldBy;
    std::map<std::pair<std::string, const std::string*>, std::size_t> sendersOf;
    std::map<const std::string*, std::size_t> senders;
    std::vector<std::pair<double, std::shared_ptr<ShareConnection>>> candidates;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [id, conn] : live) {
        const auto* body = conn->heldReply();
        if (!body || conn->address() == address)
            continue;
        const auto peer = peers.find(conn->address());
        if (peer == peers.end() || peer->second.replyHeld <= share)
            continue;
        heldBy[conn->address()] = peer->second.replyHeld;
        sendersOf[{conn->address(), body}] = peer->second.replies.at(body);
        senders[body] = replySenders.at(body);
        candidates.emplace_back(conn->replyPace(now), conn);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [pace, conn] : candidates) {
        if (cuts.freed >= need)
            break;
        auto& held = heldBy[conn->address()];
        // An address back within its part keeps the rest of its replies.
        if (held <= share)
            continue;
        const auto* body = conn->heldReply();
        if (--sendersOf[{conn->address(), body}] == 0)
            held -= body->size();
        // Memory comes free only with a body's last sender: of two connections sharing a body,
        // cutting the first frees nothing and cutting the second frees its whole size.
        if (--senders[body] == 0)
            cuts.freed += body->size();
        cuts.replies.push_back(conn);
    }
    return cuts;
}

std::uint64_t ShareTransport::replyRoom(const std::string& address) const {
    const auto free = replyHeld < limits.replyBudget ? limits.replyBudget - replyHeld : 0;
    const auto share = replyShare(address);
    const auto found = peers.find(address);
    const auto held = found == peers.end() ? 0 : found->second.replyHeld;
    if (held >= share)
        return free;
    const auto cuttable = repliesToCut(address, UINT64_MAX).freed;
    // With a budget of 100, another address holding two replies of 40 and an asker holding none,
    // 20 is free, the part is 50 and one reply can be cut: min(50, 20 + 40) gives 50.
    return std::max(free, std::min(share - held, free + cuttable));
}

bool ShareTransport::roomForReply(const std::string& address, const std::string& body) {
    // A body already being sent to someone takes no further memory, whoever asks for it.
    if (body.size() <= ShareServer::smallReply || replySenders.contains(&body))
        return true;
    const auto free = replyHeld < limits.replyBudget ? limits.replyBudget - replyHeld : 0;
    if (body.size() <= free)
        return true;
    // Others hold the room. An address within its part of the budget, this reply counted, takes
    // it from the addresses past theirs: the replies that move slowest go first.
    const auto share = replyShare(address);
    const auto found = peers.find(address);
    const auto held = found == peers.end() ? 0 : found->second.replyHeld;
    // The first test keeps share - held from wrapping below zero.
    if (held > share || body.size() > share - held)
        return false;
    const auto cuts = repliesToCut(address, body.size() - free);
    // Checked before cancelling, so that no reader loses its reply when the cuts would still not
    // make enough room.
    if (cuts.freed < body.size() - free)
        return false;
    for (const auto& conn : cuts.replies)
        conn->cancel();
    return true;
}

} // namespace vusk

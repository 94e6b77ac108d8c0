/*
 * Keeps two tables by host, the misses in a row and the time it was set aside; an answer resets
 * both.
 */
#include "mirror/HostBackoff.h"

namespace vusk {

bool HostBackoff::missed(const std::string& host, double now) {
    // Further misses do not move the time, so the rest runs from when the host was set aside.
    if (aside_.count(host)) {
        return false;
    }
    if (++misses_[host] < missesToAside) {
        return false;
    }
    aside_[host] = now;
    return true;
}

bool HostBackoff::answered(const std::string& host) {
    misses_[host] = 0;
    return aside_.erase(host) > 0;
}

bool HostBackoff::isAside(const std::string& host) const {
    return aside_.count(host) > 0;
}

bool HostBackoff::isAside(const std::string& host, double now, double rest) const {
    auto since = asideSince(host);
    // With a rest of 60, a host set aside at 100 rests at 159 but not at 160.
    return since && now - *since < rest;
}

std::optional<double> HostBackoff::asideSince(const std::string& host) const {
    auto it = aside_.find(host);
    if (it == aside_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::int64_t HostBackoff::misses(const std::string& host) const {
    auto it = misses_.find(host);
    return it == misses_.end() ? 0 : it->second;
}

void HostBackoff::clear() {
    misses_.clear();
    aside_.clear();
}

} // namespace vusk

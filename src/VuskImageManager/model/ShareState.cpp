/*
 * Keeps the values the sharing views show and signals when they change. Setters compare first,
 * store every value of their group, then emit, so a slot reads a consistent state; appendLine()
 * has nothing to compare and emits each time. The activity lights are worked out on request from
 * the stored times and now_, not from the system clock, so a light goes out only once
 * setActivity() or setNow() has moved now_.
 */
#include "model/ShareState.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vusk {

namespace {

// Keep this at least one tick (1 s) below ShareModel's three-second activityWindow: a tick then
// still moves now_ when an access is between two and three seconds old, which puts its light out.
constexpr auto lightTime = std::chrono::seconds(2);

// Accessed less than two seconds before the clock; a time after it counts too.
bool fresh(const std::map<std::string, Date>& times, const std::string& key, Date now) {
    const auto found = times.find(key);
    return found != times.end() && now - found->second < lightTime;
}

// How many lines left the start of `before` so that its rest begins `after`: the server's log
// is a window that moves on by the lines it gained. None when `after` is no such continuation.
std::optional<std::size_t> shiftOf(const std::vector<std::string>& before,
                                   const std::vector<std::string>& after) {
    // The smallest drop is tried first, so the longest overlap wins: from a, b, c to b, c, d the
    // answer is 1. At the last step nothing is kept, which matches whatever the new log holds.
    for (std::size_t dropped = 0; dropped <= before.size(); ++dropped) {
        const std::size_t kept = before.size() - dropped;
        if (kept > after.size())
            continue;
        if (std::equal(before.begin() + static_cast<std::ptrdiff_t>(dropped), before.end(),
                       after.begin()))
            return dropped;
    }
    return std::nullopt;
}

} // namespace

ShareState::Activity ShareState::activityFor(const std::string& key) const {
    // Writes are looked up first, so a key both read and written within the time shows as a write.
    if (fresh(lastWrite_, key, now_))
        return Activity::write;
    if (fresh(lastRead_, key, now_))
        return Activity::read;
    return Activity::none;
}

ShareState::Activity ShareState::readActivityFor(const std::string& key) const {
    return fresh(lastRead_, key, now_) ? Activity::read : Activity::none;
}

ShareState::Activity ShareState::activityForAudio(const std::string& fileName) const {
    return readActivityFor("audio/" + fileName);
}

ShareState::Activity ShareState::activityForPicture(const std::string& fileName) const {
    return readActivityFor("pictures/" + fileName);
}

void ShareState::setRunning(bool sharing, bool starting) {
    if (sharing == sharing_ && starting == starting_)
        return;
    sharing_ = sharing;
    starting_ = starting;
    Q_EMIT runningChanged();
}

void ShareState::setCounters(std::uint64_t requests, std::uint64_t bytesServed,
                             std::int64_t files) {
    if (requests == requests_ && bytesServed == bytesServed_ && files == filesCount_)
        return;
    requests_ = requests;
    bytesServed_ = bytesServed;
    filesCount_ = files;
    Q_EMIT countersChanged();
}

void ShareState::setLog(std::vector<std::string> lines) {
    if (lines.size() > logCap)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(logCap));
    if (lines == logLines_)
        return;
    const auto shift = shiftOf(logLines_, lines);
    const std::size_t dropped = shift ? *shift : logLines_.size();
    // Lines gained are the new log less the overlap: a, b, c becoming b, c, d drops 1 and adds 3 -
    // (3 - 1) = 1. With no overlap, three old lines and three new ones give 3 and 3.
    const std::size_t added = lines.size() - (logLines_.size() - dropped);
    logLines_ = std::move(lines);
    Q_EMIT logChanged(dropped, added);
}

void ShareState::appendLine(std::string line) {
    logLines_.push_back(std::move(line));
    // Counted after the new line is in: a log already at 200 lines reaches 201 and drops 1.
    const std::size_t dropped = logLines_.size() > logCap ? logLines_.size() - logCap : 0;
    logLines_.erase(logLines_.begin(), logLines_.begin() + static_cast<std::ptrdiff_t>(dropped));
    Q_EMIT logChanged(dropped, 1);
}

void ShareState::setError(std::optional<std::string> error) {
    if (error == lastError_)
        return;
    lastError_ = std::move(error);
    Q_EMIT errorChanged();
}

void ShareState::setActivity(std::map<std::string, Date> reads, std::map<std::string, Date> writes,
                             Date now) {
    // A later `now` alone is a change, since it can put out a light though no time in the maps
    // moved.
    if (now == now_ && reads == lastRead_ && writes == lastWrite_)
        return;
    lastRead_ = std::move(reads);
    lastWrite_ = std::move(writes);
    now_ = now;
    Q_EMIT activityChanged();
}

void ShareState::setNow(Date now) {
    if (now == now_)
        return;
    now_ = now;
    Q_EMIT activityChanged();
}

void ShareState::setShownURL(std::string url) {
    // ShareModel's tick may hand over the same address every second; this test keeps that from
    // signalling.
    if (url == shownURL_)
        return;
    shownURL_ = std::move(url);
    Q_EMIT addressChanged();
}

void ShareState::setCopiedPulse(bool on) {
    if (on == copiedPulse_)
        return;
    copiedPulse_ = on;
    Q_EMIT addressChanged();
}

} // namespace vusk

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vusk {

// Which hosts of a sync are not answering. A host that misses twice in a row is set aside: its
// images wait until the rest are done, and it is asked again once it has rested. One answer
// clears its misses and takes it back. Not thread-safe: the owner guards it.
class HostBackoff {
public:
    // Misses in a row that set a host aside.
    static constexpr std::int64_t missesToAside = 2;

    // A request to the host got no reply at the time now. True when this miss set it aside;
    // a host already aside stays as it is.
    bool missed(const std::string& host, double now);
    // The host replied. True when it was aside.
    bool answered(const std::string& host);

    bool isAside(const std::string& host) const;
    // Whether the host is aside and still resting at the time now, when a host set aside
    // rests for so many seconds before it is asked again.
    bool isAside(const std::string& host, double now, double rest) const;
    // When the host was set aside; none when it is not aside.
    std::optional<double> asideSince(const std::string& host) const;
    // Its misses in a row.
    std::int64_t misses(const std::string& host) const;

    // Forgets every host, for the next sync.
    void clear();

private:
    std::map<std::string, std::int64_t> misses_;
    std::map<std::string, double> aside_;
};

} // namespace vusk

#include "model/StatusSlot.h"

#include <utility>

namespace vusk {

bool StatusSlot::put(std::uint64_t serial, const ShareServer::Status& status) {
    const std::lock_guard lock(mutex_);
    // Assigning over the report held reuses its lines' storage: the server thread does not
    // allocate 200 new strings for each request.
    latest_[serial] = status;
    return !std::exchange(hopQueued_, true);
}

std::map<std::uint64_t, ShareServer::Status> StatusSlot::take() {
    const std::lock_guard lock(mutex_);
    hopQueued_ = false;
    return std::exchange(latest_, {});
}

bool StatusSlot::waiting() const {
    const std::lock_guard lock(mutex_);
    return hopQueued_;
}

} // namespace vusk

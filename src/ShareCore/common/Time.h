#pragma once

#include <chrono>

namespace vusk {

using Date = std::chrono::system_clock::time_point;

// Stands for "no date known": a file system that keeps no creation date, a missing attribute.
inline constexpr Date distantPast = Date::min();

} // namespace vusk

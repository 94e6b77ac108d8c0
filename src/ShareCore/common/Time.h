#pragma once

#include <chrono>
#include <string>

namespace vusk {

using Date = std::chrono::system_clock::time_point;

// Stands for "no date known": a file system that keeps no creation date, a missing attribute.
inline constexpr Date distantPast = Date::min();

// The time of day of a moment in the local time zone, "HH:mm:ss" (24-hour): how the share's
// and the application's log lines are stamped.
std::string timeOfDay(Date when);

} // namespace vusk

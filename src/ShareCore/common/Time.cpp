/*
 * Formats a moment as local time through localtime_r, which fills the caller's own tm, not a
 * shared buffer.
 */
#include "common/Time.h"

#include <ctime>

namespace vusk {

std::string timeOfDay(Date when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

} // namespace vusk

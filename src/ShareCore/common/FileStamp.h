#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "common/Time.h"

// A file's creation and modification dates and their short text.
namespace vusk::FileStamp {

struct Dates {
    Date created = distantPast;
    Date modified = distantPast;
};

// The last whole second a Date can hold (April 2262): the date of every file dated later.
inline constexpr Date latest =
    Date(std::chrono::floor<std::chrono::seconds>(Date::max().time_since_epoch()));
// The first whole second after distantPast (September 1677): the date of every file dated
// earlier, so that no file reads as having no date.
inline constexpr Date earliest =
    Date(std::chrono::ceil<std::chrono::seconds>(Date::min().time_since_epoch()));

// A file time (seconds and nanoseconds since 1970 as the system keeps them) as a Date, held
// within earliest and latest: file systems keep dates that a Date cannot.
Date fileTime(std::int64_t seconds, std::int64_t nanoseconds);
// The same for a time as stat (timespec) and statx (statx_timestamp) give it.
template <typename Stamp>
requires requires(const Stamp& t) {
    t.tv_sec;
    t.tv_nsec;
}
Date fileTime(const Stamp& stamp) {
    return fileTime(stamp.tv_sec, stamp.tv_nsec);
}

// Birth time where the file system keeps it (statx), else distantPast; never fails.
Dates of(const std::string& path);

// The dates within attributes already read with statx (asked for STATX_BTIME | STATX_MTIME).
Dates of(const struct ::statx& attributes);

// "M/d/yy" in the local time zone; "-" for distantPast.
std::string shortText(Date date);

} // namespace vusk::FileStamp

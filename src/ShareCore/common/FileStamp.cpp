/*
 * Reads a file's dates with statx, holds them within what a Date can represent and writes them as
 * short text. A date that could not be read stays distantPast, which shortText shows as "-".
 */
#include "common/FileStamp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <fcntl.h>

namespace vusk::FileStamp {

Date fileTime(std::int64_t seconds, std::int64_t nanoseconds) {
    using std::chrono::duration_cast;
    constexpr auto first = duration_cast<std::chrono::seconds>(earliest.time_since_epoch()).count();
    constexpr auto last = duration_cast<std::chrono::seconds>(latest.time_since_epoch()).count();
    // Equality counts as well: latest is a whole second, and a fraction added to it could pass the
    // end of Date's range.
    if (seconds >= last) {
        return latest;
    }
    if (seconds < first) {
        return earliest;
    }
    // Within these bounds the sum cannot overflow: the second before latest plus less than a
    // second.
    nanoseconds = std::clamp<std::int64_t>(nanoseconds, 0, 999999999);
    // The nanoseconds count forward even before 1970: -1 second and 500000000 nanoseconds is half
    // a second before it.
    return Date(duration_cast<Date::duration>(std::chrono::seconds(seconds)) +
                duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

Dates of(const std::string& path) {
    struct ::statx attributes {};
    // The attributes of the item itself, as the file manager of the library's origin reads them.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME,
                &attributes) != 0) {
        return {};
    }
    return of(attributes);
}

Dates of(const struct ::statx& attributes) {
    Dates dates;
    // The mask tells which fields the file system really filled in; one without birth times leaves
    // created at distantPast.
    if ((attributes.stx_mask & STATX_BTIME) != 0) {
        dates.created = fileTime(attributes.stx_btime);
    }
    if ((attributes.stx_mask & STATX_MTIME) != 0) {
        dates.modified = fileTime(attributes.stx_mtime);
    }
    return dates;
}

std::string shortText(Date date) {
    if (date == distantPast) {
        return "-";
    }
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) {
        return "-";
    }
    // Adding 100 before the second remainder keeps the result from 0 to 99 even for a negative
    // year; 2005 gives 5, printed as "05".
    int year = ((local.tm_year + 1900) % 100 + 100) % 100;
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d/%02d", local.tm_mon + 1, local.tm_mday, year);
    return text;
}

} // namespace vusk::FileStamp

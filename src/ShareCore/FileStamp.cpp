/*
 * Reads file times through statx into Dates, where a time that could not be had stays distantPast,
 * and renders a date as short text that shows "-" for that value.
 */
#include "FileStamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <fcntl.h>

namespace vusk::FileStamp {
namespace {

Date toDate(const struct ::statx_timestamp& t) {
    using namespace std::chrono;
    return Date(duration_cast<Date::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
}

} // namespace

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
    // The mask tells which fields were really filled in; a file system without birth times leaves
    // this bit clear, and created then keeps its default.
    if ((attributes.stx_mask & STATX_BTIME) != 0) {
        dates.created = toDate(attributes.stx_btime);
    }
    if ((attributes.stx_mask & STATX_MTIME) != 0) {
        dates.modified = toDate(attributes.stx_mtime);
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
    // The second remainder keeps the result within 0 to 99 even for negative years: 2024 gives 24,
    // and -5 gives 95.
    int year = ((local.tm_year + 1900) % 100 + 100) % 100;
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d/%02d", local.tm_mon + 1, local.tm_mday, year);
    return text;
}

} // namespace vusk::FileStamp

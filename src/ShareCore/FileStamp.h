#pragma once

#include <string>
#include <utility>

#include <sys/stat.h>

#include "Time.h"

// A file's creation and modification dates and their short text.
namespace vusk::FileStamp {

struct Dates {
    Date created = distantPast;
    Date modified = distantPast;
};

// Birth time where the file system keeps it (statx), else distantPast; never fails.
Dates of(const std::string& path);

// The dates within attributes already read with statx (asked for STATX_BTIME | STATX_MTIME).
Dates of(const struct ::statx& attributes);

// "M/d/yy" in the local time zone; "-" for distantPast.
std::string shortText(Date date);

} // namespace vusk::FileStamp

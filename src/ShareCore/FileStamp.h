#pragma once

#include <string>
#include <utility>

#include "Time.h"

// A file's creation and modification dates and their short text.
namespace vusk::FileStamp {

struct Dates {
    Date created = distantPast;
    Date modified = distantPast;
};

// Birth time where the file system keeps it (statx), else distantPast; never fails.
Dates of(const std::string& path);

// "M/d/yy" in the local time zone; "-" for distantPast.
std::string shortText(Date date);

} // namespace vusk::FileStamp

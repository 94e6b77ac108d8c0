#pragma once

#include <filesystem>
#include <string>

namespace vusk {

// A folder's path as the window shows it: the home folder written as "~", and no separator at
// the end (a folder named with one, "/a/b/", shows as "/a/b"; the root stays "/").
std::string homeAbbreviated(const std::filesystem::path& path);

// The same with another home folder, for the callers that know it.
std::string homeAbbreviated(const std::filesystem::path& path, const std::string& home);

} // namespace vusk

#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/CardText.h"
#include "library/WalkedFile.h"

// The one place that looks at the library folder as a tree of files.
namespace vusk::FolderWalk {

// Every shareable regular file below the library (hidden items, packages, symbolic links,
// names that are not UTF-8 and the top-level "files" folder left out), sorted by relPath in
// the localized order.
std::vector<WalkedFile> files(const std::filesystem::path& under);

// Calls visit(at, name, index) for each walked file, folder by folder, with the file's folder
// open as at and name its last component, so that opening the file costs the system no lookup of
// the folders above it. The folder is reached from the library folder one name at a time, never
// through a symbolic link: a folder swapped for a link since the walk leads nowhere, and its
// files are passed over, as are those whose folder is gone. A file whose URL is not its library
// folder, its folder and its name, as the walk makes them, is visited as (AT_FDCWD, its path).
// Once visited, a file's URL and folder are not looked at again: the visit may take them over.
void inFolders(const std::vector<WalkedFile>& files,
               const std::function<void(int at, const char* name, std::size_t index)>& visit);

// The file's folder relative to root ("" directly in it), or none when it is not below root.
std::optional<std::string> relativeFolder(const std::filesystem::path& of,
                                          const std::filesystem::path& root);
std::optional<std::string> relPath(const std::filesystem::path& of,
                                   const std::filesystem::path& root);

// A relative path percent-encoded part by part for a URL (no leading "/").
inline std::string encodePath(std::string_view relPath) {
    return CardText::encodePath(relPath);
}

// An existing non-folder file inside the library named by an already-decoded request path,
// or none; never leads outside the library.
std::optional<std::filesystem::path> resolve(std::string_view requestPath,
                                             const std::filesystem::path& under);

// Every folder named and all its ancestors, once each, sorted.
std::vector<std::string> folders(const std::vector<std::string>& fromDirs);
std::vector<std::string> folders(const std::vector<WalkedFile>& in);

// The path with every link, "." and ".." resolved, or the path unchanged when it can't be.
std::string realPath(const std::string& path);

} // namespace vusk::FolderWalk

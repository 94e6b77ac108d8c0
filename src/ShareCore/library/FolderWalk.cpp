#include "library/FolderWalk.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Text.h"

namespace vusk::FolderWalk {
namespace {

// The top-level folder of documents the card uploads; never part of a catalog.
constexpr std::string_view filesFolder = "files";

// Folders that macOS presents as single documents; a library copied from a Mac keeps them,
// and nothing inside one is a file of its own for the card.
bool isPackage(std::string_view name) {
    static constexpr std::array<std::string_view, 7> packageExtensions{
        "app", "bundle", "framework", "plugin", "kext", "pkg", "photoslibrary"};
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string ext = Text::lower(name.substr(dot + 1));
    for (auto p : packageExtensions) {
        if (ext == p) {
            return true;
        }
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Opens a folder for listing; below the library folder a symbolic link is never entered.
std::unique_ptr<DIR, DirCloser> openFolder(const std::filesystem::path& path, bool followLink) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
    }
    return std::unique_ptr<DIR, DirCloser>(dir);
}

// The components of a path after resolving "." and ".." by text alone; "/" comes first for an
// absolute path and a trailing "/" leaves no empty component.
std::vector<std::string> standardComponents(const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p.lexically_normal()) {
        if (!c.empty()) {
            out.push_back(c.string());
        }
    }
    return out;
}

// The fully resolved path, or none when the system can't work it out.
std::optional<std::string> resolvedPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return std::nullopt; // the system call would see only the text before the zero
    }
    std::unique_ptr<char, decltype(&std::free)> buffer(::realpath(path.c_str(), nullptr),
                                                       &std::free);
    if (!buffer) {
        return std::nullopt;
    }
    return Text::fromUtf8Lossy(buffer.get());
}

} // namespace

std::vector<WalkedFile> files(const std::filesystem::path& under) {
    std::vector<WalkedFile> found;
    // Our own walk rather than a recursive iterator: an unreadable folder or item is passed over
    // and the walk goes on, and the type of an entry comes from the listing itself, so most
    // items cost no extra stat.
    std::vector<std::string> pending{""}; // folders to list, relative to the library
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        const std::filesystem::path folderPath = folder.empty() ? under : under / folder;
        auto dir = openFolder(folderPath, folder.empty());
        if (!dir) {
            continue;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name.empty() || name.front() == '.') {
                continue; // hidden, "." and ".." included
            }
            // A name that is not UTF-8 has no URL the card could ask for it by nor a text for
            // the catalogs: the item, and everything in a folder so named, is left out rather
            // than listed and never found.
            if (!Text::isValidUtf8(name)) {
                continue;
            }
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;
                }
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                if (isPackage(name) || (folder.empty() && name == filesFolder)) {
                    continue;
                }
                pending.push_back(folder.empty() ? std::string(name)
                                                 : folder + "/" + std::string(name));
            } else if (type == DT_REG) {
                found.push_back(WalkedFile{folderPath / name, folder});
            }
        }
    }
    Text::sortLocalized(found, [](const WalkedFile& f) { return f.relPath(); });
    return found;
}

std::optional<std::string> relativeFolder(const std::filesystem::path& of,
                                          const std::filesystem::path& root) {
    auto file = standardComponents(of);
    auto base = standardComponents(root);
    if (file.size() <= base.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (file[i] != base[i]) {
            return std::nullopt;
        }
    }
    std::vector<std::string> between(file.begin() + static_cast<std::ptrdiff_t>(base.size()),
                                     file.end() - 1);
    return Text::join(between, "/");
}

std::optional<std::string> relPath(const std::filesystem::path& of,
                                   const std::filesystem::path& root) {
    auto folder = relativeFolder(of, root);
    if (!folder) {
        return std::nullopt;
    }
    std::string name = standardComponents(of).back();
    return folder->empty() ? name : *folder + "/" + name;
}

std::optional<std::filesystem::path> resolve(std::string_view requestPath,
                                             const std::filesystem::path& under) {
    auto parts = Text::split(requestPath, '/', true);
    if (parts.empty()) {
        return std::nullopt;
    }
    std::filesystem::path candidate = under;
    for (const auto& part : parts) {
        if (part.front() == '.' || part.find('\\') != std::string::npos ||
            part.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        candidate /= part;
    }
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    // Both sides must be resolved: comparing an unresolved text would let a link through.
    auto real = resolvedPath(candidate.string());
    auto root = resolvedPath(under.string());
    if (!real || !root || !Text::startsWith(*real, *root + "/")) {
        return std::nullopt;
    }
    return candidate;
}

std::vector<std::string> folders(const std::vector<std::string>& fromDirs) {
    std::set<std::string> all;
    for (const auto& dir : fromDirs) {
        auto parts = Text::split(dir, '/', true);
        while (!parts.empty()) {
            all.insert(Text::join(parts, "/"));
            parts.pop_back();
        }
    }
    std::vector<std::string> out(all.begin(), all.end());
    Text::sortLocalized(out, [](const std::string& s) -> const std::string& { return s; });
    return out;
}

std::vector<std::string> folders(const std::vector<WalkedFile>& in) {
    std::vector<std::string> dirs;
    dirs.reserve(in.size());
    for (const auto& f : in) {
        dirs.push_back(f.folder);
    }
    return folders(dirs);
}

std::string realPath(const std::string& path) {
    return resolvedPath(path).value_or(path);
}

} // namespace vusk::FolderWalk

#include "library/FolderWalk.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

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

// A folder's names from the library folder down, or none when one of them is a name the walk
// never enters ("", ".", "..", hidden).
std::optional<std::vector<std::string_view>> walkableComponents(std::string_view folder) {
    std::vector<std::string_view> components;
    if (folder.empty()) {
        return components;
    }
    for (std::size_t start = 0;;) {
        const auto slash = folder.find('/', start);
        const auto component = folder.substr(start, slash - start);
        if (component.empty() || component.front() == '.') {
            return std::nullopt;
        }
        components.push_back(component);
        if (slash == std::string_view::npos) {
            return components;
        }
        start = slash + 1;
    }
}

// The library folder of a file found in dir under folder: dir without folder at its end.
std::optional<std::string_view> libraryOf(std::string_view dir, std::string_view folder) {
    if (!folder.empty()) {
        if (dir.size() <= folder.size() || !dir.ends_with(folder) ||
            dir[dir.size() - folder.size() - 1] != '/') {
            return std::nullopt;
        }
        dir.remove_suffix(folder.size() + 1);
    }
    return dir.empty() ? std::string_view("/") : dir;
}

// Folders below one library folder, each opened from the one above it without following a
// link. The folders on the way to the last one reached stay open, so that the next folder,
// most often a neighbour, costs a lookup of its own name only. Owns every descriptor it holds,
// the library folder's included.
class FolderChain {
public:
    explicit FolderChain(int library) : library_(library) {}
    ~FolderChain() {
        closeFrom(0);
        ::close(library_);
    }
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    // The folder, open for lookups of its names only, or -1 when it can't be reached.
    int reach(const std::vector<std::string>& components) {
        std::size_t shared = 0;
        while (shared < open_.size() && shared < components.size() &&
               open_[shared].first == components[shared]) {
            ++shared;
        }
        closeFrom(shared);
        for (std::size_t i = shared; i < components.size(); ++i) {
            const int parent = open_.empty() ? library_ : open_.back().second;
            const std::string name(components[i]);
            const int fd =
                ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                return -1;
            }
            open_.emplace_back(components[i], fd);
        }
        return open_.empty() ? library_ : open_.back().second;
    }

private:
    void closeFrom(std::size_t kept) {
        while (open_.size() > kept) {
            ::close(open_.back().second);
            open_.pop_back();
        }
    }

    int library_;
    std::vector<std::pair<std::string_view, int>> open_;
};

} // namespace

void inFolders(const std::vector<WalkedFile>& files,
               const std::function<void(int at, const char* name, std::size_t index)>& visit) {
    // A group keeps texts of its own, since a visit may take over its files' URLs and folders.
    struct Group {
        std::string library;
        std::string folder;
        std::vector<std::string> components;
        std::vector<std::size_t> members;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string_view, std::size_t> groupOfDir;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& url = files[i].url.native();
        const std::string_view folder = files[i].folder;
        const auto slash = url.rfind('/');
        if (slash == std::string::npos || slash + 1 == url.size()) {
            visit(AT_FDCWD, url.c_str(), i);
            continue;
        }
        const std::string_view dir(url.data(), slash);
        auto [at, added] = groupOfDir.try_emplace(dir, groups.size());
        if (added) {
            auto library = libraryOf(dir, folder);
            auto components = walkableComponents(folder);
            if (!library || !components) {
                groupOfDir.erase(at);
                visit(AT_FDCWD, url.c_str(), i);
                continue;
            }
            groups.push_back(Group{std::string(*library),
                                   std::string(folder),
                                   std::vector<std::string>(components->begin(), components->end()),
                                   {}});
        } else if (groups[at->second].folder != folder) {
            visit(AT_FDCWD, url.c_str(), i);
            continue;
        }
        groups[at->second].members.push_back(i);
    }
    // In the order of their paths, so that neighbouring folders follow each other.
    std::vector<std::size_t> order(groups.size());
    for (std::size_t g = 0; g < order.size(); ++g) {
        order[g] = g;
    }
    std::sort(order.begin(), order.end(), [&groups](std::size_t a, std::size_t b) {
        const Group& x = groups[a];
        const Group& y = groups[b];
        if (x.library != y.library) {
            return x.library < y.library;
        }
        return std::lexicographical_compare(x.components.begin(), x.components.end(),
                                            y.components.begin(), y.components.end());
    });
    std::optional<std::string_view> library; // the group's, which outlives the loop
    std::optional<FolderChain> chain;
    for (const std::size_t g : order) {
        const Group& group = groups[g];
        if (library != group.library) {
            chain.reset();
            library = group.library;
            // The library folder itself may be a link, as the walk allows.
            const int libraryFd =
                ::open(std::string(group.library).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (libraryFd >= 0) {
                chain.emplace(libraryFd);
            }
        }
        const int folderFd = chain ? chain->reach(group.components) : -1;
        if (folderFd < 0) {
            continue;
        }
        for (const std::size_t i : group.members) {
            const std::string& url = files[i].url.native();
            visit(folderFd, url.c_str() + url.rfind('/') + 1, i);
        }
    }
}

std::vector<WalkedFile> files(const std::filesystem::path& under) {
    std::vector<WalkedFile> found;
    // Each file's key in the order is worked out as it is found, from its relative path built in
    // one buffer: a file costs the sort no strings of its own.
    Text::SortKeys keys;
    std::string relPath;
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
        // What folderPath / name gives, as text: the folder and a separator where it needs one.
        // A file's path is made from it in one step rather than by copying folderPath's parts.
        const std::string base = (folderPath / "").native();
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
                std::string path;
                path.reserve(base.size() + name.size());
                path.append(base).append(name);
                found.push_back(WalkedFile{std::filesystem::path(std::move(path)), folder});
                relPath.assign(folder);
                if (!folder.empty()) {
                    relPath += '/';
                }
                relPath += name;
                keys.add(relPath);
            }
        }
    }
    // Sorted by relPath in the localized order, as Text::sortLocalized sorts, in place: each
    // cycle of the order is followed once, the files moving along it.
    std::vector<std::uint32_t> order = keys.order();
    for (std::uint32_t k = 0; k < order.size(); ++k) {
        if (order[k] == k) {
            continue;
        }
        WalkedFile held = std::move(found[k]);
        std::uint32_t at = k;
        while (order[at] != k) {
            const std::uint32_t from = order[at];
            found[at] = std::move(found[from]);
            order[at] = at;
            at = from;
        }
        found[at] = std::move(held);
        order[at] = at;
    }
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

#include "library/DiskImage.h"

#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileStamp.h"
#include "common/Text.h"

namespace vusk {
namespace {

constexpr std::size_t blockSize = 512;
constexpr std::size_t headSize = 16384;
constexpr std::uint64_t twoImgHeaderSize = 64;
constexpr std::size_t twoImgDataOffsetField = 24;
constexpr std::uint16_t volumeDirectoryKeyBlock = 2;
constexpr std::size_t entriesPerBlock = 13;
constexpr std::size_t entryLength = 39;
constexpr unsigned volumeHeaderStorageType = 0xF;
constexpr unsigned char systemFileType = 0xFF;
constexpr std::size_t maxProdosNameLength = 15;

// A volume header's name as ProDOS allows it: a letter, then letters, digits and periods.
// Other boot blocks begin with 0x01 too (a DOS 3.3 boot sector does), and their bytes where
// ProDOS keeps its directory would otherwise come out as a name made of code.
bool isProdosName(std::string_view name) {
    const auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    const auto digit = [](char c) {
        return c >= '0' && c <= '9';
    };
    if (name.empty() || name.size() > maxProdosNameLength || !letter(name.front())) {
        return false;
    }
    for (const char c : name) {
        if (!letter(c) && !digit(c) && c != '.') {
            return false;
        }
    }
    return true;
}

// Up to the first 16 KiB of the open file in one read (more only if the system hands back less
// than asked while the file has more); 0 when it can't be read.
std::size_t readHead(int fd, std::uint64_t size, char* head) {
    const std::size_t want = size < headSize ? static_cast<std::size_t>(size) : headSize;
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, head + got, headSize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return 0; // a failed read leaves no head, as if the file could not be read at all
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The last component of a path as the file system reads it, without copying.
std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension after the last dot of a name, as std::filesystem::path::extension finds it: a
// name that begins with its only dot, "." and ".." have none.
std::string_view extensionOf(std::string_view name) {
    if (name == "." || name == "..") {
        return {};
    }
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot + 1);
}

// Upper-cases ASCII letters only; for names of plain ASCII that is all the case mapping does.
bool equalsUpperAscii(std::string_view name, std::string_view upper) {
    if (name.size() != upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != upper[i]) {
            return false;
        }
    }
    return true;
}

bool isAscii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Runs of spaces made one and spaces at both ends dropped, in place.
void collapseSpaces(std::string& name) {
    std::size_t out = 0;
    bool pendingSpace = false;
    for (const char c : name) {
        if (c == ' ') {
            pendingSpace = out > 0;
            continue;
        }
        if (pendingSpace) {
            name[out++] = ' ';
            pendingSpace = false;
        }
        name[out++] = c;
    }
    name.resize(out);
}

std::uint64_t dataOffset(std::string_view head, std::uint64_t size) {
    if (head.size() < twoImgHeaderSize || head.substr(0, 4) != "2IMG") {
        return 0;
    }
    std::uint64_t offset = readLE32(head, twoImgDataOffsetField);
    return offset < twoImgHeaderSize || offset >= size ? twoImgHeaderSize : offset;
}

// The image made from the file named at (at, name) but for its URL and folder; false when the
// file is not a shareable image.
bool probeFile(std::string_view fileName, int at, const char* name, DiskImage& image) {
    // Only ASCII letters need lower-casing, since no other character lower-cases into one of
    // the accepted extensions.
    const std::string_view extension = extensionOf(fileName);
    if (extension.empty() || DiskImage::extensions().count(Text::lowerAscii(extension)) == 0) {
        return false;
    }
    // Opened first and its attributes read from the open file, so that size, dates and head
    // all come from one file. Never waits on a pipe put in the file's place since the walk,
    // and never follows a link put there: the head would come from wherever it leads, even
    // from outside the library.
    const int fd = ::openat(at, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    constexpr unsigned wanted = STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME;
    struct ::statx attributes {};
    const int stated = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, wanted, &attributes)
                               : ::statx(at, name, AT_SYMLINK_NOFOLLOW, wanted, &attributes);
    // A link put in the file's place since the walk is not the file the walk found.
    const bool link = (attributes.stx_mask & STATX_TYPE) != 0 && S_ISLNK(attributes.stx_mode);
    if (stated != 0 || link || (attributes.stx_mask & STATX_SIZE) == 0 ||
        attributes.stx_size < blockSize) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    const std::uint64_t size = attributes.stx_size;
    // Left as it is: only the bytes read are looked at.
    char buffer[headSize];
    std::size_t length = 0;
    if (fd >= 0) {
        if ((attributes.stx_mask & STATX_TYPE) != 0 && S_ISREG(attributes.stx_mode)) {
            length = readHead(fd, size, buffer);
        }
        ::close(fd);
    }
    const std::string_view head(buffer, length);
    const std::uint64_t offset = dataOffset(head, size);
    DiskImage::BootInfo boot = DiskImage::bootProbe(head, offset);
    const FileStamp::Dates dates = FileStamp::of(attributes);

    image.fileName = std::string(fileName);
    image.displayName = DiskImage::cleanName(fileName);
    image.bytes = size;
    image.blocks = (size - offset) / blockSize;
    image.bootable = boot.bootable;
    image.volumeName = std::move(boot.volumeName);
    image.created = dates.created;
    image.modified = dates.modified;
    return true;
}

} // namespace

const std::set<std::string>& DiskImage::extensions() {
    static const std::set<std::string> set{"po", "hdv", "2mg"};
    return set;
}

const std::set<std::string>& DiskImage::rejectedExtensions() {
    static const std::set<std::string> set{"dsk", "do", "woz", "nib"};
    return set;
}

std::optional<DiskImage> DiskImage::probe(const std::filesystem::path& url,
                                          const std::string& folder) {
    return probe(url, folder, AT_FDCWD, url.c_str());
}

std::optional<DiskImage> DiskImage::probe(const std::filesystem::path& url,
                                          const std::string& folder, int at, const char* name) {
    std::optional<DiskImage> image(std::in_place);
    if (!probeFile(lastComponent(url.native()), at, name, *image)) {
        return std::nullopt;
    }
    image->url = url;
    image->folder = folder;
    return image;
}

std::optional<DiskImage> DiskImage::probe(std::filesystem::path&& url, std::string&& folder, int at,
                                          const char* name) {
    std::optional<DiskImage> image(std::in_place);
    // Everything that reads the file or its name is done before the URL is taken over: name
    // may point into it.
    if (!probeFile(lastComponent(url.native()), at, name, *image)) {
        return std::nullopt;
    }
    image->url = std::move(url);
    image->folder = std::move(folder);
    return image;
}

DiskImage::BootInfo DiskImage::bootProbe(std::string_view head, std::uint64_t dataOffset) {
    if (head.size() < blockSize || dataOffset > head.size() - blockSize) {
        return {};
    }
    const std::string_view data = head.substr(static_cast<std::size_t>(dataOffset));
    if (static_cast<unsigned char>(data[0]) != 0x01) {
        return {}; // no ProDOS boot code: neither booting nor a volume name is looked for
    }
    bool hasProdos = false;
    bool hasSystemFile = false;
    BootInfo info;
    // Only blocks inside the data are ever visited; those of a head as the probe reads it are
    // marked without an allocation.
    const std::size_t blocks = data.size() / blockSize;
    std::array<bool, headSize / blockSize> few{};
    std::vector<bool> many(blocks > few.size() ? blocks : 0);
    const auto visited = [&](std::size_t b) {
        return blocks > few.size() ? static_cast<bool>(many[b]) : few[b];
    };
    const auto visit = [&](std::size_t b) {
        if (blocks > few.size()) {
            many[b] = true;
        } else {
            few[b] = true;
        }
    };
    std::uint16_t block = volumeDirectoryKeyBlock;
    while (data.size() >= blockSize * (std::size_t{block} + 1) && !visited(block)) {
        visit(block);
        const std::string_view bytes = data.substr(blockSize * block, blockSize);
        const auto next = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2]) |
                                                     static_cast<unsigned char>(bytes[3]) << 8);
        for (std::size_t i = 0; i < entriesPerBlock; ++i) {
            const std::string_view entry = bytes.substr(4 + entryLength * i, entryLength);
            const auto first = static_cast<unsigned char>(entry[0]);
            const std::size_t nameLength = first & 0x0F;
            const unsigned storageType = first >> 4;
            if (nameLength == 0 || storageType == 0) {
                continue;
            }
            const std::string_view rawName = entry.substr(1, nameLength);
            if (storageType == volumeHeaderStorageType) {
                info.volumeName = isProdosName(rawName)
                                      ? std::optional<std::string>(Text::upper(rawName))
                                      : std::nullopt;
                continue;
            }
            const bool systemType = static_cast<unsigned char>(entry[16]) == systemFileType;
            if (isAscii(rawName)) {
                // Most names: compared without the copy that case mapping would make.
                constexpr std::string_view suffix = ".SYSTEM";
                hasProdos = hasProdos || equalsUpperAscii(rawName, "PRODOS");
                hasSystemFile =
                    hasSystemFile ||
                    (systemType && rawName.size() >= suffix.size() &&
                     equalsUpperAscii(rawName.substr(rawName.size() - suffix.size()), suffix));
                continue;
            }
            std::string name = Text::upper(Text::fromUtf8Lossy(rawName));
            if (name == "PRODOS") {
                hasProdos = true;
            }
            if (systemType && Text::endsWith(name, ".SYSTEM")) {
                hasSystemFile = true;
            }
        }
        if (next == 0) {
            break;
        }
        block = next;
    }
    info.bootable = hasProdos || hasSystemFile;
    return info;
}

std::string DiskImage::cleanName(std::string_view fileName) {
    std::string name(fileName);
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
        name.erase(dot);
    }
    for (char& c : name) {
        if (c == '_') {
            c = ' ';
        }
    }
    if (name.find('.') != std::string::npos) {
        // A dot stays only between two numbers ("2.5"); elsewhere it separates words.
        bool ascii = true;
        for (char c : name) {
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        if (ascii) {
            // Every ASCII character is a user-perceived character of its own as far as this
            // rule can tell (CR LF joins two, neither of them a number), so bytes will do.
            auto isDigit = [](char c) {
                return c >= '0' && c <= '9';
            };
            std::string out = name;
            for (std::size_t i = 0; i < name.size(); ++i) {
                if (name[i] == '.' && !(i > 0 && i + 1 < name.size() && isDigit(name[i - 1]) &&
                                        isDigit(name[i + 1]))) {
                    out[i] = ' ';
                }
            }
            name = std::move(out);
        } else {
            auto chars = Text::graphemes(name);
            std::string out;
            for (std::size_t i = 0; i < chars.size(); ++i) {
                if (chars[i] == "." &&
                    !(i > 0 && i + 1 < chars.size() && Text::isNumeric(chars[i - 1]) &&
                      Text::isNumeric(chars[i + 1]))) {
                    out += ' ';
                } else {
                    out += chars[i];
                }
            }
            name = std::move(out);
        }
    }
    collapseSpaces(name);
    return name.empty() ? std::string(fileName) : name;
}

std::uint32_t readLE32(std::string_view bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) {
        return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

} // namespace vusk

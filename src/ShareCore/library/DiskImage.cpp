#include "library/DiskImage.h"

#include <cerrno>
#include <string_view>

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

// Up to the first 16 KiB of the file in one read (more only if the system hands back less
// than asked while the file has more); empty when it can't be opened or read.
std::string readHead(const std::filesystem::path& url, std::uint64_t size) {
    std::string head;
    // Never waits on a pipe put in the file's place since it was looked at.
    int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat attributes {};
    if (fd >= 0 && (::fstat(fd, &attributes) != 0 || !S_ISREG(attributes.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        return head;
    }
    const std::size_t want = size < headSize ? static_cast<std::size_t>(size) : headSize;
    head.resize(headSize);
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, head.data() + got, headSize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            got = 0; // a failed read leaves no head, as if the file could not be read at all
            break;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    return head;
}

std::uint64_t dataOffset(std::string_view head, std::uint64_t size) {
    if (head.size() < twoImgHeaderSize || head.substr(0, 4) != "2IMG") {
        return 0;
    }
    std::uint64_t offset = readLE32(head, twoImgDataOffsetField);
    return offset < twoImgHeaderSize || offset >= size ? twoImgHeaderSize : offset;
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
    // The extension without its dot; only ASCII letters need lower-casing, since no other
    // character lower-cases into one of the accepted extensions.
    std::string extension = url.extension().string();
    if (extension.empty() || extensions().count(Text::lowerAscii(extension.substr(1))) == 0) {
        return std::nullopt;
    }
    struct ::statx attributes {};
    if (::statx(AT_FDCWD, url.c_str(), AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_BTIME | STATX_MTIME,
                &attributes) != 0 ||
        (attributes.stx_mask & STATX_SIZE) == 0 || attributes.stx_size < blockSize) {
        return std::nullopt;
    }
    const std::uint64_t size = attributes.stx_size;
    const FileStamp::Dates dates = FileStamp::of(attributes);
    const std::string head = readHead(url, size);
    const std::uint64_t offset = dataOffset(head, size);
    const BootInfo boot = bootProbe(head, offset);

    DiskImage image;
    image.url = url;
    image.folder = folder;
    image.fileName = url.filename().string();
    image.displayName = cleanName(image.fileName);
    image.bytes = size;
    image.blocks = (size - offset) / blockSize;
    image.bootable = boot.bootable;
    image.volumeName = boot.volumeName;
    image.created = dates.created;
    image.modified = dates.modified;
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
    std::set<std::uint16_t> visited;
    std::uint16_t block = volumeDirectoryKeyBlock;
    while (visited.count(block) == 0 && data.size() >= blockSize * (std::size_t{block} + 1)) {
        visited.insert(block);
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
            std::string name = Text::upper(Text::fromUtf8Lossy(rawName));
            if (name == "PRODOS") {
                hasProdos = true;
            }
            if (static_cast<unsigned char>(entry[16]) == systemFileType &&
                Text::endsWith(name, ".SYSTEM")) {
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
    std::string joined = Text::join(Text::split(name, ' ', true), " ");
    return joined.empty() ? std::string(fileName) : joined;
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

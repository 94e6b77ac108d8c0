#pragma once

// Helpers shared by the source files of LocalCatalog; not part of its interface.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace vusk::localcatalog {

// A whole file's bytes, or none when it cannot be read. With status given, it receives the
// status of the file that was read.
std::optional<std::string> readFile(const std::filesystem::path& path,
                                    struct stat* status = nullptr);

// Writes the bytes to a uniquely named temporary file beside the target and renames it onto
// the target, so that a reader sees the old or the new file, never a part. False on failure.
// With written given, it receives the status of the file as written.
bool writeAtomically(const std::filesystem::path& target, std::string_view bytes,
                     struct stat* written = nullptr);

// The same for a file written a piece at a time: the target changes only at commit(), and a
// write that is never committed leaves nothing behind.
class AtomicWrite {
public:
    explicit AtomicWrite(const std::filesystem::path& target);
    ~AtomicWrite();
    AtomicWrite(const AtomicWrite&) = delete;
    AtomicWrite& operator=(const AtomicWrite&) = delete;
    // False once anything failed.
    bool write(std::string_view bytes);
    bool commit(struct stat* written = nullptr);

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool ok_ = false;
};

// The record's journal beside "images.tsv", and the first words of its head line.
inline constexpr const char* journalName = "images.journal";
inline constexpr std::string_view journalHead = "#vusk-local-journal 1 ";

// Whether the text holds a control character: an ASCII one (NUL, TAB, LF, CR, DEL and the
// rest) or a C1 one (U+0080-U+009F, such as NEL or a terminal's CSI), which UTF-8 writes as
// the byte C2 and a byte from 80 to 9F.
inline bool hasControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u == 0x7f) {
            return true;
        }
        if (u == 0xc2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                return true;
            }
        }
    }
    return false;
}

// A name that the folder and the record keep as it is. A NUL would cut the name short in every
// system call and so name another file (the user's "mine.po" for "mine.po" and a NUL); a tab
// or a line end cannot stand in a record line. Such a name never becomes a file name.
inline bool keepableName(std::string_view name) {
    return !name.empty() && !hasControl(name);
}

// A record name that may be deleted inside "disks": no path of its own, no climbing out.
inline bool safeName(const std::string& name) {
    return keepableName(name) && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

// The deepest nesting of arrays and objects read from a catalog web site or from the record
// files written from it. A real catalog nests four levels (its object, "volumes", a title, its
// "parts"); every later step on the titles (copies, "kept.json") recurses by this depth, so
// a value nested deeper is refused before it is parsed at all.
inline constexpr std::size_t maxNesting = 64;

// Whether the JSON text opens more than levels arrays and objects inside one another. Text in
// strings does not count; a text that is no JSON may be judged either way, as the parser
// refuses it then anyway.
bool nestedDeeper(std::string_view json, std::size_t levels);

} // namespace vusk::localcatalog

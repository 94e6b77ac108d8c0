#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/SharedFile.h"

// The "files" folder inside the library, where Apple II programs keep documents: its listings,
// the ProDOS aliases the card sees, and uploads whole or in pieces. The folder on disk is the
// only state, read anew by every call: nothing of a listing is kept between calls.
namespace vusk::FilesFolder {

inline constexpr std::string_view sub = "files";
inline constexpr std::size_t maxName = 64;         // characters (grapheme clusters)
inline constexpr std::uint64_t maxBytes = 4194304; // the largest document and upload body

// The outcome of one upload.
struct PutResult {
    enum class Kind { status, created, replaced, piece };
    Kind kind = Kind::status;
    int code = 0; // the HTTP status of a refusal: 400, 409, 413, 416 or 500

    static PutResult status(int code) { return {Kind::status, code}; }
    static PutResult created() { return {Kind::created, 0}; }
    static PutResult replaced() { return {Kind::replaced, 0}; }
    static PutResult piece() { return {Kind::piece, 0}; }

    bool operator==(const PutResult&) const = default;
};

std::filesystem::path dir(const std::filesystem::path& under);

// The regular files of the folder in the localized order, hidden names and part files left out,
// each with its alias.
std::vector<SharedFile> list(const std::filesystem::path& under);

// The ProDOS name for a file name: at most 15 of "A"-"Z", "0"-"9" and ".", beginning with a
// letter, numbered so that it is not one of taken.
std::string prodosAlias(std::string_view name, const std::set<std::string>& taken);

// The last path component of a requested name, trimmed; none when it is empty, hidden, longer
// than maxName or holds a control character or ":".
std::optional<std::string> safeName(std::string_view name);

// The document by exact name, else by alias or by name in any letter case.
std::optional<SharedFile> find(std::string_view name, const std::filesystem::path& under);

// One line per document: alias, tab, name, tab, size.
std::string listingTXT(const std::filesystem::path& under);
// The card's JSON listing; base is the share's base URL ending in "/".
std::string listingJSON(const std::filesystem::path& under, std::string_view base, bool writable);
// The same listings, or none when they would be longer than maxBytes: what they would have
// been is never held, only its length counted.
std::optional<std::string> listingTXT(const std::filesystem::path& under, std::uint64_t maxBytes);
std::optional<std::string> listingJSON(const std::filesystem::path& under, std::string_view base,
                                       bool writable, std::uint64_t maxBytes);

// Stores an upload, or one piece of it when contentRange ("bytes START-END/TOTAL") says so;
// a contentRange that is present but cannot be read is refused with 400. The pieces of each
// peer (the uploader's address) collect in a part file of their own, so that two cards sending
// the same name at once never mix their bytes. The name handed back is the one the document is
// or will be kept under (for a refused name, the requested name unchanged).
std::pair<PutResult, std::string> put(std::string_view name, std::string_view body,
                                      const std::optional<std::string>& contentRange,
                                      const std::filesystem::path& under, std::string_view peer);

// Where a peer's pieces of the document finalName collect until the upload is complete: the
// final name, ".", 16 hexadecimal digits that stand for the peer, and ".part".
std::filesystem::path partFile(const std::filesystem::path& under, std::string_view finalName,
                               std::string_view peer);

// A part file that has not been written for this long belongs to an abandoned upload: it is
// removed when an upload of the same name starts or completes.
inline constexpr std::chrono::seconds abandonedAfter{3600};

} // namespace vusk::FilesFolder

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/SharedFile.h"

// The "files" folder inside the library, where Apple II programs keep documents: its listings,
// the ProDOS aliases the card sees, and uploads whole or in pieces. The folder on disk is read
// anew by every call: nothing of a listing is kept between calls. Only what has arrived of
// uploads in pieces is kept, by the caller (Pieces).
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

// What has arrived of each upload in pieces under way: the runs of bytes written into its part
// file, and where its document ends. Pieces come in any order and may overlap; a document is
// complete only once every byte below its end has arrived, so that no part of it the card has
// not sent is ever published. Kept in memory by the share alone: a later piece of an upload
// begun before the share started finds nothing here and is refused with 409, and the card
// starts that upload over. What a peer can make it hold is bounded by the counts below.
class Pieces {
public:
    // The most separate runs one upload may have received: a piece that would leave more gaps
    // between them is refused with 503, and may be sent again once the gaps around it are filled.
    static constexpr std::size_t maxRuns = 1024;
    // The most uploads under way that one peer and all peers together may have. A new upload
    // past either count makes the share forget the one least recently written to, of that peer,
    // or of the peer with the most uploads under way: its next piece is refused with 409.
    static constexpr std::size_t maxUploadsPerPeer = 16;
    static constexpr std::size_t maxUploads = 256;

    // A run of bytes received, from first up to (not including) end.
    struct Run {
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        bool operator==(const Run&) const = default;
    };
    struct Upload {
        std::string peer;
        std::vector<Run> runs;     // in order, apart from one another
        std::uint64_t end = 0;     // the document's length
        std::uint64_t written = 0; // when it was last written to, in this object's own count
    };

    // The upload whose pieces collect in the part file, if one is under way.
    Upload* find(const std::filesystem::path& part);
    // An upload starts (over) with its first piece.
    Upload& begin(const std::filesystem::path& part, std::string_view peer);
    void forget(const std::filesystem::path& part);
    // Marks the upload as written to now.
    void touch(Upload& upload) { upload.written = ++clock_; }
    // The runs with the bytes from first to end added; none when that makes more than maxRuns.
    static std::optional<std::vector<Run>> with(const std::vector<Run>& runs, std::uint64_t first,
                                                std::uint64_t end);
    // Whether the runs hold every byte below end.
    static bool covers(const std::vector<Run>& runs, std::uint64_t end);

    std::size_t uploads() const { return uploads_.size(); }

private:
    // Makes room for one more upload of the peer.
    void makeRoom(std::string_view peer);
    void forgetOldest(const std::function<bool(const Upload&)>& among);

    std::map<std::string, Upload> uploads_; // by part file
    std::uint64_t clock_ = 0;
};

// Stores an upload, or one piece of it when contentRange ("bytes START-END/TOTAL") says so;
// a contentRange that is present but cannot be read is refused with 400. The pieces of each
// peer (the uploader's address) collect in a part file of their own, so that two cards sending
// the same name at once never mix their bytes; pieces tells what has arrived of each. The name
// handed back is the one the document is or will be kept under (for a refused name, the
// requested name unchanged). Every file and folder that the upload created, wrote, moved or
// removed is added to changed, by its path relative to under.
std::pair<PutResult, std::string> put(std::string_view name, std::string_view body,
                                      const std::optional<std::string>& contentRange,
                                      const std::filesystem::path& under, std::string_view peer,
                                      Pieces& pieces,
                                      std::vector<std::filesystem::path>* changed = nullptr);

// Where a peer's pieces of the document finalName collect until the upload is complete: the
// final name, ".", 16 hexadecimal digits that stand for the peer, and ".part".
std::filesystem::path partFile(const std::filesystem::path& under, std::string_view finalName,
                               std::string_view peer);

// A part file that has not been written for this long belongs to an abandoned upload: it is
// removed when an upload of the same name starts or completes.
inline constexpr std::chrono::seconds abandonedAfter{3600};

} // namespace vusk::FilesFolder

#include "library/FilesFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/FileStamp.h"

namespace vusk::FilesFolder {
void PrintTo(const PutResult& r, std::ostream* os) {
    static const char* const kinds[] = {"status", "created", "replaced", "piece"};
    *os << kinds[static_cast<int>(r.kind)];
    if (r.kind == PutResult::Kind::status) {
        *os << "(" << r.code << ")";
    }
}
} // namespace vusk::FilesFolder

namespace vusk {
void PrintTo(const SharedFile& f, std::ostream* os) {
    *os << "{" << f.alias << ", " << f.name << ", " << f.url << ", " << f.bytes << ", "
        << f.mtime.time_since_epoch().count() << "}";
}
} // namespace vusk

using namespace vusk;
namespace fs = std::filesystem;
using FilesFolder::PutResult;
using Range = std::optional<std::string>;

namespace {

constexpr std::uint64_t MaxBytes = FilesFolder::maxBytes;

class FilesFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               ("vusk-files-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(root);
        library = root / "library";
        fs::create_directories(library / "files");
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path files() const { return library / "files"; }

    void write(const fs::path& path, const std::string& contents) const {
        std::ofstream(path, std::ios::binary) << contents;
    }
    void writeDoc(const std::string& name, const std::string& contents) const {
        write(files() / name, contents);
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::string doc(const std::string& name) const { return read(files() / name); }

    static void setMtime(const fs::path& path, time_t seconds, long nanoseconds) {
        timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const SharedFile& f : FilesFolder::list(library)) {
            out.push_back(f.name);
        }
        return out;
    }
    std::vector<std::string> aliases() const {
        std::vector<std::string> out;
        for (const SharedFile& f : FilesFolder::list(library)) {
            out.push_back(f.alias);
        }
        return out;
    }

    // Every item below the root with what it holds, to show that a refusal changed nothing.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string key = entry.path().lexically_relative(root).string();
            if (entry.is_symlink()) {
                out[key] = "-> " + fs::read_symlink(entry.path()).string();
            } else if (entry.is_fifo()) {
                out[key] = "|";
            } else if (entry.is_directory()) {
                out[key] = "/";
            } else {
                out[key] = read(entry.path());
            }
        }
        return out;
    }

    std::pair<PutResult, std::string> put(const std::string& name, const std::string& body,
                                          const Range& range = std::nullopt,
                                          const std::string& peer = card) const {
        return FilesFolder::put(name, body, range, library, peer, pieces);
    }
    // Where a peer's pieces of a document collect.
    fs::path part(const std::string& finalName, const std::string& peer = card) const {
        return FilesFolder::partFile(library, finalName, peer);
    }

    // Puts the folder's last change well in the past, as for a folder left alone for a while;
    // a different time each call, as a change gives.
    void settleFolder() {
        settled += 1;
        setMtime(files(), settled, 0);
    }
    time_t settled = 1000000000;

    static constexpr const char* card = "192.168.1.20";

    fs::path root;
    fs::path library;
    // What the share keeps of the uploads in pieces under way.
    mutable FilesFolder::Pieces pieces;
};

std::string bytes(std::size_t count, char fill = 'x') {
    return std::string(count, fill);
}

} // namespace

TEST_F(FilesFolderTest, FolderAndLimits) {
    EXPECT_EQ(FilesFolder::dir(library), library / "files" / "");
    EXPECT_EQ(FilesFolder::sub, "files");
    EXPECT_EQ(FilesFolder::maxName, 64u);
    EXPECT_EQ(FilesFolder::maxBytes, 0x400000u);
}

TEST_F(FilesFolderTest, ListsRegularFilesInLocalizedOrderWithTheirAttributes) {
    writeDoc("Zeta.txt", "zz");
    writeDoc("alpha.txt", "a");
    writeDoc("beta.doc", "bbbb");
    setMtime(files() / "alpha.txt", 75, 900000000);
    // None of these is a document.
    writeDoc(".DS_Store", "x");
    writeDoc("draft.txt.part", "x");
    fs::create_directory(files() / "sub");
    fs::create_symlink(files() / "beta.doc", files() / "link.doc");
    write(root / "outside.txt", "outside");
    fs::create_symlink(root / "outside.txt", files() / "outside.txt");
    fs::create_symlink(root, files() / "up");
    ASSERT_EQ(::mkfifo((files() / "pipe").c_str(), 0600), 0);

    const std::vector<SharedFile> listed = FilesFolder::list(library);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha.txt", "beta.doc", "Zeta.txt"}));
    EXPECT_EQ(listed[0], (SharedFile{"ALPHA.TXT", "alpha.txt", files() / "alpha.txt", 1,
                                     Date(std::chrono::nanoseconds(75900000000))}));
    EXPECT_EQ(listed[1].alias, "BETA.DOC");
    EXPECT_EQ(listed[1].bytes, 4u);
    EXPECT_EQ(listed[2].url, files() / "Zeta.txt");
}

TEST_F(FilesFolderTest, MissingFolderListsNothing) {
    fs::remove_all(files());
    EXPECT_TRUE(FilesFolder::list(library).empty());
    EXPECT_EQ(FilesFolder::find("anything", library), std::nullopt);
    EXPECT_EQ(FilesFolder::listingTXT(library), "");
    EXPECT_EQ(FilesFolder::listingJSON(library, "http://h/", false),
              "{\n  \"writable\": false,\n  \"files\": [\n  ]\n}\n");
}

TEST(FilesFolderAlias, NamesBecomeProdosNames) {
    struct Case {
        const char* name;
        const char* alias;
    };
    const Case cases[] = {
        {"letter to mom.txt", "LETTERTOMOM.TXT"},
        {"2024 report.doc", "F2024REPORT.DOC"},
        {"archive.tar.gz", "ARCHIVE.TAR.GZ"},
        {"notes", "NOTES"},
        {"\u00dcbersicht.text", "BERSICHT.TEX"},
        {"my document with a long name.txt", "MYDOCUMENTW.TXT"},
        {"a.txt", "A.TXT"},
        {"a.text", "A.TEX"},
        {"a.t.x.t", "A.T.X.T"},
        {"12.txt", "F12.TXT"},
        {"\u65e5\u672c.txt", "F.TXT"},
        {"stra\u00dfe.t\u00df", "STRASSE.TSS"}, // upper-cased before the letters are kept
        {"..dots..in..base...txt", "DOTS..IN..B.TXT"},
        {"report.t-x_t!", "REPORT.TXT"},
        {"name.", "NAME"},
        {"a very long name without extension", "AVERYLONGNAMEWI"},
        {"", "F"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilesFolder::prodosAlias(c.name, {}), c.alias) << c.name;
    }
}

TEST(FilesFolderAlias, TakenAliasesAreNumbered) {
    std::set<std::string> taken;
    std::vector<std::string> given;
    for (int i = 0; i < 12; ++i) {
        given.push_back(FilesFolder::prodosAlias("my document with a long name.txt", taken));
        taken.insert(given.back());
    }
    EXPECT_EQ(given[0], "MYDOCUMENTW.TXT");
    EXPECT_EQ(given[1], "MYDOCUMENT1.TXT");
    EXPECT_EQ(given[2], "MYDOCUMENT2.TXT");
    EXPECT_EQ(given[9], "MYDOCUMENT9.TXT");
    EXPECT_EQ(given[10], "MYDOCUMEN10.TXT");
    EXPECT_EQ(given[11], "MYDOCUMEN11.TXT");
    EXPECT_EQ(FilesFolder::prodosAlias("notes", {"NOTES", "NOTES1"}), "NOTES2");
}

TEST_F(FilesFolderTest, AliasesFollowTheListingAndShiftWhenADocumentGoes) {
    writeDoc("readme.txt", "2");
    writeDoc("read me.txt", "1");
    EXPECT_EQ(names(), (std::vector<std::string>{"read me.txt", "readme.txt"}));
    EXPECT_EQ(aliases(), (std::vector<std::string>{"README.TXT", "README1.TXT"}));
    fs::remove(files() / "read me.txt");
    EXPECT_EQ(aliases(), (std::vector<std::string>{"README.TXT"}));
}

TEST(FilesFolderSafeName, CleansOrRefuses) {
    struct Case {
        std::string requested;
        std::optional<std::string> safe;
    };
    const std::string longest = bytes(63, 'a') + "\u00e9"; // 64 characters, 65 bytes
    const Case cases[] = {
        {"letter.txt", "letter.txt"},
        {"docs/letter.txt", "letter.txt"},
        {"C:\\letters\\letter.txt", "letter.txt"},
        {"  letter.txt\t", "letter.txt"},
        {"notes/../x.txt", "x.txt"},
        {"a/b/", "b"},
        {"caf\u00e9 menu.txt", "caf\u00e9 menu.txt"},
        {"\u00a0spaced\u00a0", "spaced"},
        {longest, longest},
        {std::string(64, 'e') + "\u0301", std::string(64, 'e') + "\u0301"}, // one character
        {bytes(65, 'a'), std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"   ", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {".hidden", std::nullopt},
        {"docs/ .hidden", std::nullopt},
        {"a:b", std::nullopt},
        {"line\nbreak", std::nullopt},
        {"letter.txt\n", std::nullopt},
        {std::string("nul\0.txt", 8), std::nullopt},
        {"tab\tinside", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilesFolder::safeName(c.requested), c.safe) << c.requested;
    }
}

TEST_F(FilesFolderTest, FindsByNameAliasOrAnyLetterCase) {
    writeDoc("letter.txt", "L");
    writeDoc("my notes.txt", "1");
    writeDoc("MYNOTES.TXT", "2"); // sorts after "my notes.txt", so its alias is MYNOTES1.TXT
    writeDoc("caf\u00e9.txt", "C");
    struct Case {
        const char* asked;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"letter.txt", "letter.txt"},
        {"LETTER.TXT", "letter.txt"},
        {"Letter.Txt", "letter.txt"},
        {"MYNOTES.TXT", "MYNOTES.TXT"}, // the exact name beats the alias of "my notes.txt"
        {"mynotes.txt", "my notes.txt"},
        {"mynotes1.txt", "MYNOTES.TXT"},
        {"My Notes.TXT", "my notes.txt"},
        {"cafe\u0301.txt", "caf\u00e9.txt"}, // canonically equal
        {"CAF\u00c9.TXT", "caf\u00e9.txt"},
        {"CAF.TXT", "caf\u00e9.txt"},
        {"nothing.txt", std::nullopt},
        {"letter", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<SharedFile> found = FilesFolder::find(c.asked, library);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.found) << c.asked;
    }
    EXPECT_EQ(FilesFolder::find("letter.txt", library), FilesFolder::list(library)[1]);
}

TEST_F(FilesFolderTest, TextAndJsonListings) {
    writeDoc("notes.txt", bytes(120));
    setMtime(files() / "notes.txt", 75, 900000000);
    writeDoc("say \"hi\" \u00e9.txt", "abc");
    setMtime(files() / "say \"hi\" \u00e9.txt", 1700000000, 0);
    writeDoc("empty", "");
    setMtime(files() / "empty", 0, 0);

    EXPECT_EQ(FilesFolder::listingTXT(library), "EMPTY\tempty\t0\n"
                                                "NOTES.TXT\tnotes.txt\t120\n"
                                                "SAYHI.TXT\tsay \"hi\" \u00e9.txt\t3\n");
    EXPECT_EQ(FilesFolder::listingJSON(library, "http://10.0.0.2:8080/", true),
              "{\n"
              "  \"writable\": true,\n"
              "  \"files\": [\n"
              "    {\"name\": \"empty\", \"a2\": \"EMPTY\", \"bytes\": 0, \"mtime\": 0, "
              "\"url\": \"http://10.0.0.2:8080/files/empty\"},\n"
              "    {\"name\": \"notes.txt\", \"a2\": \"NOTES.TXT\", \"bytes\": 120, \"mtime\": 75, "
              "\"url\": \"http://10.0.0.2:8080/files/notes.txt\"},\n"
              "    {\"name\": \"say \\\"hi\\\" \u00e9.txt\", \"a2\": \"SAYHI.TXT\", \"bytes\": 3, "
              "\"mtime\": 1700000000, "
              "\"url\": \"http://10.0.0.2:8080/files/say%20%22hi%22%20%C3%A9.txt\"}\n"
              "  ]\n"
              "}\n");
}

TEST_F(FilesFolderTest, WholeUploadCreatesThenReplaces) {
    EXPECT_EQ(put("doc.txt", "0123456789"),
              std::pair(PutResult::created(), std::string("doc.txt")));
    EXPECT_EQ(doc("doc.txt"), "0123456789");
    EXPECT_FALSE(fs::exists(part("doc.txt")));
    EXPECT_EQ(put("doc.txt", "new"), std::pair(PutResult::replaced(), std::string("doc.txt")));
    EXPECT_EQ(doc("doc.txt"), "new");
    // By another letter case or by alias the upload goes to the document already listed.
    EXPECT_EQ(put("DOC.TXT", "upper").second, "doc.txt");
    EXPECT_EQ(doc("doc.txt"), "upper");
    EXPECT_EQ(put(" docs/Doc.Txt ", "alias"),
              std::pair(PutResult::replaced(), std::string("doc.txt")));
    EXPECT_EQ(names(), std::vector<std::string>{"doc.txt"});
    EXPECT_EQ(put("empty.txt", ""), std::pair(PutResult::created(), std::string("empty.txt")));
    EXPECT_EQ(fs::file_size(files() / "empty.txt"), 0u);
}

TEST_F(FilesFolderTest, UploadInPieces) {
    EXPECT_EQ(put("doc.txt", "01234", "bytes 0-4/10"),
              std::pair(PutResult::piece(), std::string("doc.txt")));
    EXPECT_EQ(read(part("doc.txt")), "01234");
    EXPECT_FALSE(fs::exists(files() / "doc.txt"));
    EXPECT_TRUE(FilesFolder::list(library).empty());
    EXPECT_EQ(put("doc.txt", "56789", "bytes 5-9/10").first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), "0123456789");
    EXPECT_FALSE(fs::exists(part("doc.txt")));

    // A listed document gets replaced; overlapping pieces are fine; the range's end is not read.
    EXPECT_EQ(put("doc.txt", "abcdef", "bytes 0-5/12").first, PutResult::piece());
    EXPECT_EQ(doc("doc.txt"), "0123456789");
    EXPECT_EQ(put("doc.txt", "DEFGH", "bytes 3-99/12").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", "IJKL", "bytes +8-/+12").first, PutResult::replaced());
    EXPECT_EQ(doc("doc.txt"), "abcDEFGHIJKL");

    // Without a total every piece completes at once.
    EXPECT_EQ(put("star.txt", "01234", "bytes 0-4/*").first, PutResult::created());
    EXPECT_EQ(put("star.txt", "56789", "bytes 5-9/*").first, PutResult::status(409));
    EXPECT_EQ(put("open.txt", "01234", "bytes 0-4/10").first, PutResult::piece());
    EXPECT_EQ(put("open.txt", "567", "bytes 5-7").first, PutResult::created());
    EXPECT_EQ(doc("open.txt"), "01234567");
    EXPECT_EQ(put("neg.txt", "0123456789", "bytes 0-9/-1").first, PutResult::created());
}

TEST_F(FilesFolderTest, AnUploadStartingAgainRewritesThePartFile) {
    EXPECT_EQ(put("doc.txt", bytes(8, 'a'), "bytes 0-7/20").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", "01234", "bytes 0-4/10").first, PutResult::piece());
    EXPECT_EQ(read(part("doc.txt")), "01234");
    EXPECT_EQ(put("doc.txt", "56789", "bytes 5-9/10").first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), "0123456789");
}

TEST_F(FilesFolderTest, RefusalsChangeNothing) {
    writeDoc("doc.txt", "kept");
    write(part("short.txt"), "abc");
    write(part("near.txt"), bytes(MaxBytes - 5));
    struct Case {
        const char* name;
        std::size_t length;
        Range range;
        int code;
    };
    const Case cases[] = {
        {"new.txt", 5, "bytes ", 400},
        // Present but not a range of bytes: only a request without the header is whole.
        {"doc.txt", 5, "bytes", 400},
        {"doc.txt", 5, "", 400},
        {"doc.txt", 5, "Bytes 0-4/5", 400},
        {"doc.txt", 5, "items 0-4/5", 400},
        {"doc.txt", 5, " bytes 0-4/5", 400},
        {"doc.txt", 5, "bytes\t0-4/5", 400},
        {"new.txt", 5, "bytes /", 400},
        {"new.txt", 5, "bytes -", 400},
        {"new.txt", 5, "bytes -5-9/10", 400},
        {"new.txt", 5, "bytes x-9/10", 400},
        {"new.txt", 5, "bytes +-4/10", 400},
        {"new.txt", 5, "bytes 0-9/abc", 400},
        {"new.txt", 5, "bytes 0-9/", 400},
        {"new.txt", 5, "bytes 0-9/10 ", 400},
        {"new.txt", 5, "bytes 18446744073709551616-/20", 400},
        {"new.txt", 5, "bytes 0-4/9223372036854775808", 400},
        {"doc.txt", 5, "bytes 0-4/x", 400},
        {"new.txt", 6, "bytes 0-3/4", 416},
        {"new.txt", 1, "bytes 18446744073709551615-/9223372036854775807", 416},
        {"new.txt", 10, "bytes 9223372036854775800-/9223372036854775807", 416},
        {"new.txt", 10, "bytes 0-9/-0", 416},
        {"new.txt", 10, "bytes 0-9/5000000", 413},
        {"new.txt", MaxBytes + 1, std::nullopt, 413},
        {"new.txt", MaxBytes + 1, "bytes 0-/*", 413},
        {"near.txt", 10, "bytes 4194299-", 413},
        {"new.txt", 1, "bytes 18446744073709551615-/*", 413},
        {"new.txt", 5, "bytes 5-9/10", 409},
        {"new.txt", 5, "bytes 5-9/*", 409},
        // A part file that no first piece began since the share started (as after a
        // restart): what it holds is not known.
        {"short.txt", 5, "bytes 4-8/10", 409},
        {"short.txt", 5, "bytes 1-5/10", 409},
        {"doc.txt", 5, "bytes 5-9/10", 409},
    };
    const auto before = snapshot();
    for (const Case& c : cases) {
        const auto [result, stored] = put(c.name, bytes(c.length), c.range);
        EXPECT_EQ(result, PutResult::status(c.code)) << c.name << " " << c.range.value_or("-");
        EXPECT_EQ(stored, c.name);
        EXPECT_EQ(snapshot(), before) << c.name << " " << c.range.value_or("-");
    }
}

TEST_F(FilesFolderTest, TheLargestDocumentIsAccepted) {
    EXPECT_EQ(put("big.bin", bytes(MaxBytes)).first, PutResult::created());
    EXPECT_EQ(fs::file_size(files() / "big.bin"), MaxBytes);
    EXPECT_EQ(put("near.bin", bytes(MaxBytes - 5), "bytes 0-/*").first, PutResult::created());
}

TEST_F(FilesFolderTest, RefusedNamesAreHandedBackUnchanged) {
    const auto before = snapshot();
    for (const char* name : {"", "a:b", ".hidden", "x/..", "line\nbreak",
                             // Part files are named after the document, so such a name
                             // could collide with another upload's part file.
                             "a.part", "notes.txt.part", "A.PART", "x.Part"}) {
        EXPECT_EQ(put(name, "body"), std::pair(PutResult::status(400), std::string(name)));
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(put("notes/../x.txt", "x"), std::pair(PutResult::created(), std::string("x.txt")));
}

TEST_F(FilesFolderTest, AnUploadDoesNotOverwriteAnotherDocumentThroughItsPartFile) {
    ASSERT_EQ(put("x.txt", "part", "bytes 0-3/8").first, PutResult::piece());
    EXPECT_EQ(put("x.txt.part", "doc").first, PutResult::status(400));
    EXPECT_EQ(read(part("x.txt")), "part");
    // A document linked to the name of a part file is left alone when an upload starts over.
    writeDoc("other.txt", "other");
    fs::remove(part("x.txt"));
    fs::create_hard_link(files() / "other.txt", part("x.txt"));
    EXPECT_EQ(put("x.txt", "fresh", "bytes 0-4/10").first, PutResult::piece());
    EXPECT_EQ(doc("other.txt"), "other");
}

TEST_F(FilesFolderTest, MakesOnlyTheFilesFolderAndOnlyInAnExistingLibrary) {
    fs::remove_all(files());
    EXPECT_EQ(put("doc.txt", "abc", "bytes 0-2/6").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", "def", "bytes 3-5/6").first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), "abcdef");

    const fs::path gone = root / "gone" / "library";
    EXPECT_EQ(FilesFolder::put("doc.txt", "abc", std::nullopt, gone, card, pieces),
              std::pair(PutResult::status(500), std::string("doc.txt")));
    EXPECT_FALSE(fs::exists(root / "gone"));
}

// Nothing here is opened: a pipe opened for writing would wait for a reader for ever.
TEST_F(FilesFolderTest, FoldersLinksAndPipesUnderTheNameAreNotReplaced) {
    write(root / "outside.txt", "outside");
    fs::create_directory(files() / "folder.txt");
    write(files() / "folder.txt" / "inside", "inside");
    fs::create_symlink(root / "outside.txt", files() / "link.txt");
    fs::create_symlink(root / "outside.txt", part("linked.txt"));
    fs::create_directory(part("dir.txt"));
    fs::create_symlink(root / "nowhere", files() / "dangling.txt");
    ASSERT_EQ(::mkfifo((files() / "pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(part("piped.txt").c_str(), 0600), 0);
    const auto before = snapshot();
    struct Case {
        const char* name;
        Range range;
    };
    const Case cases[] = {
        {"folder.txt", std::nullopt},  {"folder.txt", "bytes 0-2/6"},
        {"link.txt", std::nullopt},    {"dangling.txt", std::nullopt},
        {"linked.txt", std::nullopt},  {"linked.txt", "bytes 0-2/6"},
        {"linked.txt", "bytes 3-5/6"}, {"dir.txt", std::nullopt},
        {"dir.txt", "bytes 3-5/6"},    {"pipe.txt", std::nullopt},
        {"pipe.txt", "bytes 0-2/6"},   {"piped.txt", "bytes 0-2/6"},
        {"piped.txt", "bytes 3-5/6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(put(c.name, "abc", c.range),
                  std::pair(PutResult::status(409), std::string(c.name)))
            << c.name << " " << c.range.value_or("-");
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FilesFolderTest, BytesOfAnAbandonedLongerUploadDoNotTrailTheDocument) {
    EXPECT_EQ(put("doc.txt", bytes(20, 'o'), "bytes 0-19/40").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", "56789", "bytes 5-9/10").first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), "ooooo56789");
}

namespace {

// The bytes of a document that the card sends in pieces: each byte tells where it belongs.
std::string pattern(std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
    }
    return out;
}

// A piece of a document of total bytes: its Content-Range and its bytes.
struct Piece {
    std::size_t first;
    std::size_t end;
    bool withTotal = true;
};

} // namespace

// Pieces arrive in any order after the first, may overlap and may come twice: the document
// appears once every byte below its total has arrived, never before, and holds every byte where
// it belongs. The piece that completes it may be any of them.
TEST_F(FilesFolderTest, PiecesInAnyOrderCompleteTheDocumentOnceAllHaveArrived) {
    const std::size_t total = 15;
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"in order", {{0, 5}, {5, 10}, {10, 15}}},
        {"the last before the middle", {{0, 5}, {10, 15}, {5, 10}}},
        {"the last twice before the middle", {{0, 5}, {10, 15}, {10, 15}, {5, 10}}},
        {"overlapping", {{0, 6}, {9, 15}, {4, 11}}},
        {"one inside another", {{0, 3}, {2, 13}, {5, 8}, {12, 15}}},
        {"single bytes backwards",
         {{0, 1},
          {14, 15},
          {13, 14},
          {12, 13},
          {11, 12},
          {10, 11},
          {9, 10},
          {8, 9},
          {7, 8},
          {6, 7},
          {5, 6},
          {4, 5},
          {3, 4},
          {2, 3},
          {1, 2}}},
        {"shuffled", {{0, 2}, {9, 12}, {4, 7}, {12, 15}, {2, 4}, {7, 9}}},
        {"the first covering all", {{0, 15}}},
        {"empty pieces too", {{0, 0}, {3, 3}, {0, 15}}},
        {"the last without a total, before the middle", {{0, 5}, {10, 15, false}, {5, 10}}},
    };
    const std::string bytes = pattern(total);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(files());
        fs::create_directories(files());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const Piece& p = c.pieces[i];
            const std::string range = "bytes " + std::to_string(p.first) + "-" +
                                      std::to_string(p.end == 0 ? 0 : p.end - 1) + "/" +
                                      (p.withTotal ? std::to_string(total) : "*");
            const bool last = i + 1 == c.pieces.size();
            EXPECT_EQ(
                put("doc.txt", bytes.substr(p.first, p.end - p.first), range),
                std::pair(last ? PutResult::created() : PutResult::piece(), std::string("doc.txt")))
                << range;
            if (!last) {
                EXPECT_TRUE(FilesFolder::list(library).empty()) << range;
                EXPECT_FALSE(fs::exists(files() / "doc.txt")) << range;
            }
        }
        EXPECT_EQ(doc("doc.txt"), bytes);
        EXPECT_FALSE(fs::exists(part("doc.txt")));
        EXPECT_EQ(pieces.uploads(), 0u);
    }
}

// The sequence that was refused: a piece past the bytes received so far is kept at its place,
// and the document is made only when the hole before it is filled. The same pieces sent again
// after that find no upload under way: the document is whole and stays as it is.
TEST_F(FilesFolderTest, APieceAfterAHoleWaitsForTheHoleToBeFilled) {
    const std::string bytes = pattern(15);
    EXPECT_EQ(put("doc.txt", bytes.substr(0, 5), "bytes 0-4/15").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", bytes.substr(10, 5), "bytes 10-14/15").first, PutResult::piece());
    // Not published with zeros in the hole, in any of the ways a piece can end the upload.
    EXPECT_EQ(put("doc.txt", bytes.substr(10, 5), "bytes 10-14/*").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", bytes.substr(10, 5), "bytes 10-14").first, PutResult::piece());
    EXPECT_TRUE(FilesFolder::list(library).empty());
    EXPECT_EQ(FilesFolder::listingTXT(library), "");
    EXPECT_EQ(fs::file_size(part("doc.txt")), 15u);

    EXPECT_EQ(put("doc.txt", bytes.substr(5, 5), "bytes 5-9/15").first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), bytes);
    EXPECT_EQ(put("doc.txt", bytes.substr(10, 5), "bytes 10-14/15").first, PutResult::status(409));
    EXPECT_EQ(doc("doc.txt"), bytes);

    // A document already listed is replaced only once the new one is whole.
    const std::string newer = pattern(20).substr(5);
    EXPECT_EQ(put("doc.txt", newer.substr(0, 5), "bytes 0-4/15").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", newer.substr(10, 5), "bytes 10-14/15").first, PutResult::piece());
    EXPECT_EQ(doc("doc.txt"), bytes);
    EXPECT_EQ(put("doc.txt", newer.substr(5, 5), "bytes 5-9/15").first, PutResult::replaced());
    EXPECT_EQ(doc("doc.txt"), newer);
}

// Pieces of one upload may disagree on the total: the last one said holds, and what lies past
// it is cut off.
TEST_F(FilesFolderTest, TheLastTotalSaidHolds) {
    const std::string bytes = pattern(20);
    EXPECT_EQ(put("doc.txt", bytes.substr(0, 5), "bytes 0-4/20").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", bytes.substr(15, 5), "bytes 15-19/20").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", bytes.substr(5, 5), "bytes 5-9/12").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", bytes.substr(10, 2), "bytes 10-11/12").first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), bytes.substr(0, 12));
}

// What has arrived is kept by the share, not on disk: a share started anew knows nothing of an
// upload begun before, whose later pieces are refused until the card starts it over.
TEST_F(FilesFolderTest, AfterARestartAnUploadStartsOver) {
    const std::string bytes = pattern(15);
    EXPECT_EQ(put("doc.txt", bytes.substr(0, 5), "bytes 0-4/15").first, PutResult::piece());
    pieces = FilesFolder::Pieces();
    EXPECT_EQ(put("doc.txt", bytes.substr(5, 5), "bytes 5-9/15").first, PutResult::status(409));
    EXPECT_EQ(put("doc.txt", bytes.substr(5, 10), "bytes 5-14/*").first, PutResult::status(409));
    EXPECT_EQ(read(part("doc.txt")), bytes.substr(0, 5));
    EXPECT_EQ(put("doc.txt", bytes.substr(0, 5), "bytes 0-4/15").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", bytes.substr(5, 10), "bytes 5-14/15").first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), bytes);

    // A part file removed by someone else ends the upload too.
    EXPECT_EQ(put("gone.txt", "01234", "bytes 0-4/10").first, PutResult::piece());
    fs::remove(part("gone.txt"));
    EXPECT_EQ(put("gone.txt", "56789", "bytes 5-9/10").first, PutResult::status(409));
    EXPECT_FALSE(fs::exists(part("gone.txt")));
    EXPECT_EQ(pieces.uploads(), 0u);
}

// A hostile peer's many tiny pieces with gaps between them: what is kept of one upload is
// bounded, a piece that would leave one gap more is refused without a byte written, and pieces
// that fill gaps still go in and complete the document.
TEST_F(FilesFolderTest, TheGapsOfOneUploadAreBounded) {
    const std::size_t runs = FilesFolder::Pieces::maxRuns;
    const std::size_t total = 2 * runs + 2;
    const std::string bytes = pattern(total);
    auto send = [&](std::size_t first, std::size_t length) {
        return put("doc.txt", bytes.substr(first, length),
                   "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) +
                       "/" + std::to_string(total))
            .first;
    };
    // Single bytes at 0, 2, 4...: as many separate runs as may be kept.
    for (std::size_t at = 0; at < 2 * runs; at += 2) {
        ASSERT_EQ(send(at, 1), PutResult::piece()) << at;
    }
    const std::string kept = read(part("doc.txt"));
    EXPECT_EQ(send(2 * runs + 1, 1), PutResult::status(503));
    EXPECT_EQ(read(part("doc.txt")), kept);
    // A piece joined to a run keeps their number; one that fills a gap makes room for another.
    EXPECT_EQ(send(2 * runs - 1, 1), PutResult::piece());
    EXPECT_EQ(send(2 * runs + 1, 1), PutResult::status(503));
    EXPECT_EQ(send(1, 1), PutResult::piece());
    EXPECT_EQ(send(2 * runs + 1, 1), PutResult::piece());
    for (std::size_t at = 3; at < 2 * runs; at += 2) {
        ASSERT_EQ(send(at, 1), PutResult::piece()) << at;
    }
    EXPECT_EQ(send(2 * runs, 1), PutResult::created());
    EXPECT_EQ(doc("doc.txt"), bytes);
}

// How many uploads the share keeps under way is bounded for each peer and for all: a peer past
// its count gives up its own oldest, and a crowd that fills the share gives up the oldest of the
// peer holding the most, never a peer's only upload while another holds more.
TEST_F(FilesFolderTest, TheUploadsUnderWayAreBoundedForEachPeerAndForAll) {
    using FilesFolder::Pieces;
    auto begin = [&](const std::string& name, const std::string& peer) {
        return put(name, "01234", "bytes 0-4/10", peer).first;
    };
    auto finish = [&](const std::string& name, const std::string& peer) {
        return put(name, "56789", "bytes 5-9/10", peer).first;
    };
    const std::string lone = "10.0.0.1";
    ASSERT_EQ(begin("lone.txt", lone), PutResult::piece());
    for (std::size_t i = 0; i <= Pieces::maxUploadsPerPeer; ++i) {
        ASSERT_EQ(begin("own" + std::to_string(i) + ".txt", card), PutResult::piece());
    }
    EXPECT_EQ(pieces.uploads(), 1 + Pieces::maxUploadsPerPeer);
    EXPECT_EQ(finish("own0.txt", card), PutResult::status(409)); // its oldest, forgotten
    EXPECT_EQ(finish("own1.txt", card), PutResult::created());
    EXPECT_EQ(finish("own1.txt", card), PutResult::status(409));

    // A crowd of peers fills what the share keeps; the lone peer's upload, the oldest of all,
    // stays, and the newest of the crowd's peers keeps what it sent.
    std::size_t peers = 0;
    std::string newest;
    while (pieces.uploads() < Pieces::maxUploads) {
        const std::string peer = "10.1.0." + std::to_string(++peers);
        for (std::size_t i = 0;
             i < Pieces::maxUploadsPerPeer && pieces.uploads() < Pieces::maxUploads; ++i) {
            ASSERT_EQ(begin("crowd" + std::to_string(i) + ".txt", peer), PutResult::piece());
            newest = peer;
        }
    }
    ASSERT_EQ(begin("late.txt", "10.2.0.1"), PutResult::piece());
    EXPECT_EQ(pieces.uploads(), Pieces::maxUploads);
    EXPECT_EQ(finish("lone.txt", lone), PutResult::created());
    EXPECT_EQ(finish("late.txt", "10.2.0.1"), PutResult::created());
    EXPECT_EQ(finish("crowd0.txt", "10.1.0.1"), PutResult::status(409));
    EXPECT_EQ(finish("crowd1.txt", "10.1.0.1"), PutResult::created());
    EXPECT_EQ(finish("crowd0.txt", newest), PutResult::created());
}

// Every file and folder an upload touches is told, so that the window can take them for the
// share's own changes.
TEST_F(FilesFolderTest, AnUploadTellsWhatItChanged) {
    fs::remove_all(files());
    const std::string partName = part("doc.txt").filename().string();
    std::vector<fs::path> changed;
    auto sent = [&](const std::string& body, const Range& range) {
        changed.clear();
        return FilesFolder::put("doc.txt", body, range, library, card, pieces, &changed).first;
    };
    EXPECT_EQ(sent("01234", "bytes 0-4/15"), PutResult::piece());
    EXPECT_EQ(changed, (std::vector<fs::path>{"files", fs::path("files") / partName}));
    EXPECT_EQ(sent("abcde", "bytes 10-14/15"), PutResult::piece());
    EXPECT_EQ(changed, std::vector<fs::path>{fs::path("files") / partName});
    EXPECT_EQ(sent("56789", "bytes 5-9/15"), PutResult::created());
    EXPECT_EQ(changed, (std::vector<fs::path>{fs::path("files") / partName, "files/doc.txt"}));
    EXPECT_EQ(sent("x", "bytes 3-3/15"), PutResult::status(409));
    EXPECT_TRUE(changed.empty());
}

// Names that differ only in characters an alias drops, numbered in the order of the listing:
// numbers run into other documents' own first choices ("AB1.txt", "F1.TXT", "MYDOCUMENT2.TXT"),
// two digits eat into the base, and a base without an extension meets one with it ("a.b.").
TEST_F(FilesFolderTest, LookAlikeNamesAreNumberedInListingOrder) {
    struct Listed {
        const char* name;
        const char* alias;
    };
    const std::string longName = "my document with a long name";
    // In listing order (the C locale's collation puts punctuation first).
    const std::vector<Listed> expected = {
        {"_1.txt", "F1.TXT"},
        {"-1.txt", "F11.TXT"},
        {"1.txt", "F12.TXT"},
        {"11.txt", "F111.TXT"},
        {"a b.txt", "AB.TXT"},
        {"a_b.txt", "AB1.TXT"},
        {"a-b.txt", "AB2.TXT"},
        {"a!b", "AB"},
        {"a.b", "A.B"},
        {"a.b.", "A.B1"},
        {"a.b.txt", "A.B.TXT"},
        {"ab,.txt", "AB3.TXT"},
        {"ab;.txt", "AB4.TXT"},
        {"ab!.txt", "AB5.TXT"},
        {"ab.txt", "AB6.TXT"},
        {"ab(.txt", "AB7.TXT"},
        {"ab).txt", "AB8.TXT"},
        {"ab@.txt", "AB9.TXT"},
        {"ab&.txt", "AB10.TXT"},
        {"ab#.txt", "AB11.TXT"},
        {"ab%.txt", "AB12.TXT"},
        {"ab+.txt", "AB13.TXT"},
        {"ab=.txt", "AB14.TXT"},
        {"ab$.txt", "AB15.TXT"},
        {"AB1.txt", "AB16.TXT"},
        {"AB10.TXT", "AB101.TXT"},
        {"F1.TXT", "F13.TXT"},
        {"my document with a long name,.txt", "MYDOCUMENTW.TXT"},
        {"my document with a long name;.txt", "MYDOCUMENT1.TXT"},
        {"my document with a long name!.txt", "MYDOCUMENT2.TXT"},
        {"my document with a long name.txt", "MYDOCUMENT3.TXT"},
        {"my document with a long name(.txt", "MYDOCUMENT4.TXT"},
        {"my document with a long name).txt", "MYDOCUMENT5.TXT"},
        {"my document with a long name&.txt", "MYDOCUMENT6.TXT"},
        {"my document with a long name#.txt", "MYDOCUMENT7.TXT"},
        {"my document with a long name%.txt", "MYDOCUMENT8.TXT"},
        {"my document with a long name+.txt", "MYDOCUMENT9.TXT"},
        {"my document with a long name$.txt", "MYDOCUMEN10.TXT"},
        {"my_document with a long name.txt", "MYDOCUMEN11.TXT"},
        {"my-document with a long name.txt", "MYDOCUMEN12.TXT"},
        {"MYDOCUMENT2.TXT", "MYDOCUMEN13.TXT"},
    };
    // Written in reverse, so that the directory's own order is not the listing's.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
        writeDoc(it->name, "x");
    }
    const std::vector<SharedFile> listed = FilesFolder::list(library);
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(listed[i].name, expected[i].name) << i;
        EXPECT_EQ(listed[i].alias, expected[i].alias) << listed[i].name;
    }
}

// Every listing hands out aliases as one prodosAlias call per document would, in listing order,
// also for thousands of look-alike names.
TEST_F(FilesFolderTest, ManyLookAlikeNamesGetTheAliasesOfOneByOneNumbering) {
    const std::string marks = " !#$%&()+,;=@[]^_`{}~-";
    std::vector<std::string> written;
    for (std::size_t i = 0; i < 1200; ++i) {
        std::string name = "re";
        for (std::size_t n = i; n != 0; n /= marks.size()) {
            name += marks[n % marks.size()];
        }
        name += i % 3 == 0 ? "port.txt" : i % 3 == 1 ? "port" : "port.text";
        written.push_back(name);
    }
    for (const char* own : {"REPORT1.TXT", "REPORT12", "REPORT1", "REPOR100.TXT", "R.T"}) {
        written.emplace_back(own);
    }
    for (const std::string& name : written) {
        writeDoc(name, "");
    }
    const std::vector<SharedFile> listed = FilesFolder::list(library);
    ASSERT_EQ(listed.size(), written.size());
    std::set<std::string> taken;
    for (const SharedFile& file : listed) {
        const std::string alias = FilesFolder::prodosAlias(file.name, taken);
        ASSERT_EQ(file.alias, alias) << file.name;
        taken.insert(alias);
    }
}

// Two cards sending pieces of one name at once: each completes its own document, never one
// made of both.
TEST_F(FilesFolderTest, TwoPeersUploadingOneNameKeepTheirPiecesApart) {
    const std::string other = "fe80::1c2d:3e4f%eth0";
    EXPECT_EQ(put("doc.txt", "AAAAA", "bytes 0-4/10", card).first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", "BBBBB", "bytes 0-4/10", other).first, PutResult::piece());
    EXPECT_EQ(read(part("doc.txt", card)), "AAAAA");
    EXPECT_EQ(read(part("doc.txt", other)), "BBBBB");
    EXPECT_EQ(put("doc.txt", "aaaaa", "bytes 5-9/10", card).first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), "AAAAAaaaaa");
    EXPECT_EQ(put("doc.txt", "bbbbb", "bytes 5-9/10", other).first, PutResult::replaced());
    EXPECT_EQ(doc("doc.txt"), "BBBBBbbbbb");
    // A third card's later piece has no first piece of its own to continue.
    EXPECT_EQ(put("doc.txt", "ccccc", "bytes 5-9/10", "192.168.1.30").first,
              PutResult::status(409));
    EXPECT_EQ(names(), std::vector<std::string>{"doc.txt"});
    EXPECT_EQ(std::distance(fs::directory_iterator(files()), fs::directory_iterator()), 1);
}

TEST_F(FilesFolderTest, EachPeerHasAPartFileNameOfItsOwn) {
    const fs::path ipv4 = part("doc.txt", "192.168.1.20");
    const fs::path ipv6 = part("doc.txt", "fe80::1c2d:3e4f%eth0");
    EXPECT_EQ(ipv4, part("doc.txt", "192.168.1.20"));
    EXPECT_NE(ipv4, ipv6);
    EXPECT_NE(ipv4, part("doc.txt", "192.168.1.21"));
    EXPECT_NE(ipv4, part("doc.txt", ""));
    for (const fs::path& p : {ipv4, ipv6}) {
        const std::string name = p.filename().string();
        EXPECT_EQ(p.parent_path(), files());
        ASSERT_EQ(name.size(), std::string("doc.txt.").size() + 16 + 5) << name;
        EXPECT_TRUE(name.starts_with("doc.txt.") && name.ends_with(".part")) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 8), name.size() - 5) << name;
    }
    // Never listed, and never a document's own name.
    writeDoc("doc.txt", "doc");
    write(ipv6, "pieces");
    EXPECT_EQ(names(), std::vector<std::string>{"doc.txt"});
    EXPECT_EQ(put(ipv6.filename().string(), "x").first, PutResult::status(400));
}

// An upload that its card gave up (perhaps from an address it no longer has) leaves a part
// file that goes when the same name is uploaded again, while one still being written stays.
TEST_F(FilesFolderTest, AbandonedPartFilesGoWhenTheirNameIsUploadedAgain) {
    const time_t longAgo = ::time(nullptr) - 2 * FilesFolder::abandonedAfter.count();
    const fs::path gone = part("doc.txt", "192.168.1.99");
    const fs::path sending = part("doc.txt", "192.168.1.98");
    const fs::path older = files() / "doc.txt.part"; // a part file named as before peers
    const fs::path otherName = part("doc.txt2", "192.168.1.99");
    const fs::path lookAlike = part("doc.txt.0123456789abcdef", "192.168.1.99");
    const fs::path shorter = files() / "doc.part"; // the part file of "doc"
    for (const fs::path& p : {gone, sending, older, otherName, lookAlike, shorter}) {
        write(p, "old");
    }
    for (const fs::path& p : {gone, older, otherName, lookAlike, shorter}) {
        setMtime(p, longAgo, 0);
    }

    EXPECT_EQ(put("doc.txt", "01234", "bytes 0-4/10").first, PutResult::piece());
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(sending));
    EXPECT_TRUE(fs::exists(otherName));
    EXPECT_TRUE(fs::exists(lookAlike));
    EXPECT_TRUE(fs::exists(shorter));
    EXPECT_EQ(put("doc.pa", "x").first, PutResult::created()); // "doc.part" is not its part
    EXPECT_TRUE(fs::exists(shorter));

    // Completion clears what was abandoned meanwhile.
    setMtime(sending, longAgo, 0);
    EXPECT_EQ(put("doc.txt", "56789", "bytes 5-9/10").first, PutResult::created());
    EXPECT_FALSE(fs::exists(sending));
    EXPECT_FALSE(fs::exists(part("doc.txt")));
    EXPECT_TRUE(fs::exists(otherName));
    EXPECT_EQ(doc("doc.txt"), "0123456789");
}

// A name that is not UTF-8 could not be asked for: it is not listed at all.
TEST_F(FilesFolderTest, NamesThatAreNotUtf8AreLeftOut) {
    writeDoc("caf\xE9.txt", "latin-1");
    writeDoc("caf\xC3\xA9.txt", "utf-8");
    EXPECT_EQ(names(), std::vector<std::string>{"caf\u00e9.txt"});
    EXPECT_EQ(aliases(), std::vector<std::string>{"CAF.TXT"});
    EXPECT_EQ(FilesFolder::find("caf\xE9.txt", library), std::nullopt);
    EXPECT_EQ(FilesFolder::listingTXT(library), "CAF.TXT\tcaf\u00e9.txt\t5\n");
    EXPECT_EQ(FilesFolder::listingJSON(library, "http://h/", true).find("\xEF\xBF\xBD"),
              std::string::npos);
}

// A date past what the clock type holds reads as the latest it can, not a wrapped-around one.
TEST_F(FilesFolderTest, DatesPastThe23rdCenturyAreHeldAtTheLatest) {
    writeDoc("future.txt", "x");
    const time_t year2400 = 13569465600; // 2400-01-01 00:00 UTC
    setMtime(files() / "future.txt", year2400, 500000000);
    const std::vector<SharedFile> listed = FilesFolder::list(library);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].mtime, FileStamp::latest);
    EXPECT_NE(FilesFolder::listingJSON(library, "http://h/", true).find("\"mtime\": 9223372036,"),
              std::string::npos);
}

// Every change of the folder shows at once, whatever its times say.
TEST_F(FilesFolderTest, TheListingFollowsEveryChangeOfTheFolder) {
    writeDoc("read me.txt", "1");
    writeDoc("readme.txt", "22");
    settleFolder();
    EXPECT_EQ(aliases(), (std::vector<std::string>{"README.TXT", "README1.TXT"}));

    // Written in place: the folder is as it was, the size and date are new.
    writeDoc("readme.txt", "333");
    setMtime(files() / "readme.txt", 1700000000, 0);
    const std::vector<SharedFile> rewritten = FilesFolder::list(library);
    EXPECT_EQ(rewritten[1].bytes, 3u);
    EXPECT_EQ(rewritten[1].mtime, Date(std::chrono::seconds(1700000000)));
    EXPECT_EQ(FilesFolder::find("README1.TXT", library)->bytes, 3u);

    // Removed from outside.
    fs::remove(files() / "read me.txt");
    settleFolder();
    EXPECT_EQ(aliases(), (std::vector<std::string>{"README.TXT"}));
    EXPECT_EQ(FilesFolder::find("README.TXT", library)->name, "readme.txt");

    // Added from outside.
    writeDoc("a read me.txt", "4");
    settleFolder();
    EXPECT_EQ(names(), (std::vector<std::string>{"a read me.txt", "readme.txt"}));
    EXPECT_EQ(aliases(), (std::vector<std::string>{"AREADME.TXT", "README.TXT"}));

    // Our own uploads, whole and in pieces.
    EXPECT_EQ(put("Read.Me.txt", "5").first, PutResult::created());
    EXPECT_EQ(names(), (std::vector<std::string>{"a read me.txt", "Read.Me.txt", "readme.txt"}));
    EXPECT_EQ(aliases(), (std::vector<std::string>{"AREADME.TXT", "READ.ME.TXT", "README.TXT"}));
    settleFolder();
    EXPECT_EQ(put("readme", "66", "bytes 0-1/4").first, PutResult::piece());
    EXPECT_EQ(names().size(), 3u);
    EXPECT_EQ(put("readme", "66", "bytes 2-3/4").first, PutResult::created());
    EXPECT_EQ(FilesFolder::find("README", library)->bytes, 4u);

    // The folder removed and made again.
    fs::remove_all(files());
    EXPECT_TRUE(FilesFolder::list(library).empty());
    fs::create_directory(files());
    writeDoc("new.txt", "7");
    settleFolder();
    EXPECT_EQ(names(), std::vector<std::string>{"new.txt"});
}

// A document added while the folder's times stay as they were (as on a file system whose clock
// ticks in seconds or more), and one rewritten in place, show in the next listing.
TEST_F(FilesFolderTest, ChangesShowWhenTheFolderTimesStayAsTheyWere) {
    writeDoc("a.txt", "1");
    settleFolder();
    EXPECT_EQ(FilesFolder::listingTXT(library), "A.TXT\ta.txt\t1\n");
    writeDoc("b.txt", "22");
    writeDoc("a.txt", "333");
    setMtime(files(), settled, 0);
    EXPECT_EQ(FilesFolder::listingTXT(library), "A.TXT\ta.txt\t3\nB.TXT\tb.txt\t2\n");
    EXPECT_EQ(FilesFolder::find("B.TXT", library)->bytes, 2u);
}

// The bounded listings are the listings when they fit, and nothing at all when they do not.
TEST_F(FilesFolderTest, ListingsLongerThanTheirBoundAreNotMade) {
    const std::string longBase = "http://" + bytes(5000, 'h') + "/";
    struct Case {
        std::string label;
        std::function<std::string()> whole;
        std::function<std::optional<std::string>(std::uint64_t)> bounded;
    };
    const std::vector<Case> cases = {
        {"txt", [&] { return FilesFolder::listingTXT(library); },
         [&](std::uint64_t most) {
             return FilesFolder::listingTXT(library, most);
         }},
        {"json", [&] { return FilesFolder::listingJSON(library, "http://h/", true); },
         [&](std::uint64_t most) {
             return FilesFolder::listingJSON(library, "http://h/", true, most);
         }},
        {"json with a long base",
         [&] { return FilesFolder::listingJSON(library, longBase, false); },
         [&](std::uint64_t most) {
             return FilesFolder::listingJSON(library, longBase, false, most);
         }},
    };
    for (const int documents : {0, 1, 40}) {
        for (int i = 0; i < documents; ++i) {
            writeDoc("document " + std::to_string(i) + ".txt", bytes(static_cast<std::size_t>(i)));
        }
        for (const auto& c : cases) {
            const std::string whole = c.whole();
            EXPECT_EQ(c.bounded(whole.size()), whole) << c.label << ", " << documents;
            EXPECT_EQ(c.bounded(UINT64_MAX), whole) << c.label << ", " << documents;
            if (!whole.empty()) {
                EXPECT_EQ(c.bounded(whole.size() - 1), std::nullopt)
                    << c.label << ", " << documents;
                EXPECT_EQ(c.bounded(0), std::nullopt) << c.label << ", " << documents;
            }
        }
    }
    EXPECT_GT(FilesFolder::listingJSON(library, longBase, false).size(), 40u * 5000u);
}

// The "files" folder in the library's place for documents may be a link: it is followed to a
// folder inside the library, never to one outside it, which takes no upload and lists nothing.
TEST_F(FilesFolderTest, AFilesFolderLinkedOutsideTheLibraryTakesNoUploadAndListsNothing) {
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    write(outside / "secret.txt", "outside");
    fs::create_directories(library / "Docs");
    fs::remove_all(files());
    struct Case {
        fs::path target;
        bool inside;
    };
    const Case cases[] = {
        {outside, false},
        {fs::path("..") / "outside", false},
        {library / "Docs", true},
        {"Docs", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        fs::remove(files());
        fs::create_directory_symlink(c.target, files());
        if (c.inside) {
            EXPECT_EQ(put("new.txt", "hello").first, PutResult::created());
            EXPECT_EQ(put("big.txt", "01234", "bytes 0-4/10").first, PutResult::piece());
            EXPECT_EQ(put("big.txt", "56789", "bytes 5-9/10").first, PutResult::created());
            EXPECT_EQ(read(library / "Docs" / "big.txt"), "0123456789");
            EXPECT_EQ(names(), (std::vector<std::string>{"big.txt", "new.txt"}));
            fs::remove(library / "Docs" / "new.txt");
            fs::remove(library / "Docs" / "big.txt");
        } else {
            EXPECT_EQ(put("new.txt", "hello").first, PutResult::status(409));
            EXPECT_EQ(put("secret.txt", "over").first, PutResult::status(409));
            EXPECT_EQ(put("big.txt", "01234", "bytes 0-4/10").first, PutResult::status(409));
            EXPECT_EQ(put("big.txt", "56789", "bytes 5-9/10").first, PutResult::status(409));
            EXPECT_TRUE(names().empty());
            EXPECT_FALSE(FilesFolder::find("secret.txt", library));
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        EXPECT_EQ(read(outside / "secret.txt"), "outside");
    }
}

// A local process swapping the folder for a link to an outside folder while uploads arrive:
// each upload's steps are taken in the folder it opened, so nothing is ever made, written or
// renamed outside the library, whatever the moment of the swap.
TEST_F(FilesFolderTest, AFilesFolderSwappedForALinkMeanwhileWritesNothingOutside) {
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    write(outside / "doc.txt", "outside");
    struct stat before {};
    ASSERT_EQ(::stat((outside / "doc.txt").c_str(), &before), 0);
    const fs::path link = library / ".flip";
    fs::create_directory_symlink(outside, link);

    std::atomic<bool> stop{false};
    std::atomic<int> flipError{0};
    std::thread flipper([&] {
        while (!stop.load()) {
            if (::renameat2(AT_FDCWD, files().c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) !=
                0) {
                flipError = errno;
                return;
            }
        }
    });
    // Both sides of the swap must be met: uploads taken and uploads refused.
    int taken = 0;
    int refused = 0;
    for (int round = 0; round < 200000 && (taken < 50 || refused < 50); ++round) {
        const auto result = round % 2 == 0 ? put("doc.txt", "inside").first
                                           : put("doc.txt", "in", "bytes 0-1/4").first;
        if (result == PutResult::status(409))
            ++refused;
        else if (result.kind != PutResult::Kind::status)
            ++taken;
    }
    stop = true;
    flipper.join();
    ASSERT_EQ(flipError.load(), 0);
    EXPECT_GE(taken, 50);
    EXPECT_GE(refused, 50);
    // The outside folder holds only its own document, as it was.
    std::vector<std::string> there;
    for (const auto& entry : fs::directory_iterator(outside))
        there.push_back(entry.path().filename().string());
    EXPECT_EQ(there, std::vector<std::string>{"doc.txt"});
    struct stat after {};
    ASSERT_EQ(::stat((outside / "doc.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read(outside / "doc.txt"), "outside");
}

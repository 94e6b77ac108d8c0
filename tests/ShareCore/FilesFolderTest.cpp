#include "FilesFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
            } else if (entry.is_directory()) {
                out[key] = "/";
            } else {
                out[key] = read(entry.path());
            }
        }
        return out;
    }

    std::pair<PutResult, std::string> put(const std::string& name, const std::string& body,
                                          const Range& range = std::nullopt) const {
        return FilesFolder::put(name, body, range, library);
    }

    fs::path root;
    fs::path library;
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
    EXPECT_FALSE(fs::exists(files() / "doc.txt.part"));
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
    EXPECT_EQ(read(files() / "doc.txt.part"), "01234");
    EXPECT_FALSE(fs::exists(files() / "doc.txt"));
    EXPECT_TRUE(FilesFolder::list(library).empty());
    EXPECT_EQ(put("doc.txt", "56789", "bytes 5-9/10").first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), "0123456789");
    EXPECT_FALSE(fs::exists(files() / "doc.txt.part"));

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
    EXPECT_EQ(put("cap.txt", "whole", "Bytes 0-9/10").first, PutResult::created());
    EXPECT_EQ(doc("cap.txt"), "whole");
}

TEST_F(FilesFolderTest, AnUploadStartingAgainRewritesThePartFile) {
    EXPECT_EQ(put("doc.txt", bytes(8, 'a'), "bytes 0-7/20").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", "01234", "bytes 0-4/10").first, PutResult::piece());
    EXPECT_EQ(read(files() / "doc.txt.part"), "01234");
    EXPECT_EQ(put("doc.txt", "56789", "bytes 5-9/10").first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), "0123456789");
}

TEST_F(FilesFolderTest, RefusalsChangeNothing) {
    writeDoc("doc.txt", "kept");
    writeDoc("short.txt.part", "abc");
    writeDoc("near.txt.part", bytes(MaxBytes - 5));
    struct Case {
        const char* name;
        std::size_t length;
        Range range;
        int code;
    };
    const Case cases[] = {
        {"new.txt", 5, "bytes ", 400},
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
        {"short.txt", 5, "bytes 4-8/10", 409}, // would leave a hole after the 3 bytes received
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
    EXPECT_EQ(read(files() / "x.txt.part"), "part");
    // A document linked to the name of a part file is left alone when an upload starts over.
    writeDoc("other.txt", "other");
    fs::remove(files() / "x.txt.part");
    fs::create_hard_link(files() / "other.txt", files() / "x.txt.part");
    EXPECT_EQ(put("x.txt", "fresh", "bytes 0-4/10").first, PutResult::piece());
    EXPECT_EQ(doc("other.txt"), "other");
}

TEST_F(FilesFolderTest, MakesOnlyTheFilesFolderAndOnlyInAnExistingLibrary) {
    fs::remove_all(files());
    EXPECT_EQ(put("doc.txt", "abc", "bytes 0-2/6").first, PutResult::piece());
    EXPECT_EQ(put("doc.txt", "def", "bytes 3-5/6").first, PutResult::created());
    EXPECT_EQ(doc("doc.txt"), "abcdef");

    const fs::path gone = root / "gone" / "library";
    EXPECT_EQ(FilesFolder::put("doc.txt", "abc", std::nullopt, gone),
              std::pair(PutResult::status(500), std::string("doc.txt")));
    EXPECT_FALSE(fs::exists(root / "gone"));
}

TEST_F(FilesFolderTest, FoldersAndLinksUnderTheNameAreNotReplaced) {
    write(root / "outside.txt", "outside");
    fs::create_directory(files() / "folder.txt");
    write(files() / "folder.txt" / "inside", "inside");
    fs::create_symlink(root / "outside.txt", files() / "link.txt");
    fs::create_symlink(root / "outside.txt", files() / "linked.txt.part");
    fs::create_directory(files() / "dir.txt.part");
    fs::create_symlink(root / "nowhere", files() / "dangling.txt");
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
        {"dir.txt", "bytes 3-5/6"},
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

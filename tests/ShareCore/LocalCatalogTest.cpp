/*
 * Exercises a folder-backed catalog of disk images from parsing and record keeping through
 * locking, listing, JSON output and removal. Tests that need files build a throwaway folder, put
 * the catalog, the record and the image files in it first, and then construct a LocalCatalog on
 * it. They check the answers it gives and often the files it leaves behind. Changes made on disk
 * after construction reach a loaded object through calls such as reloadIfChanged or markWritten,
 * so the order of steps in a test matters.
 */
#include "mirror/LocalCatalog.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "LocalCatalogTestSupport.h"
#include "TempFolder.h"
#include "common/Text.h"
#include "mirror/FolderLock.h"

using namespace vusk;
using vusk::testing::LogLines;
using vusk::testing::TempFolder;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::size_t ImageSize = 1024; // probes as a disk image (at least one block)

// Binary mode keeps carriage returns and NUL bytes as they are on disk, which the exact text
// comparisons rely on. A file that cannot be opened gives an empty string rather than an error.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file part goes into the address unescaped, so a caller can pass percent escapes or raw bytes
// to test decoding. Keys in extra are assigned last and would replace "name" or "url" if they were
// given there.
json title(const std::string& name, const std::string& file, json extra = json::object()) {
    json t = {{"name", name}, {"url", "http://127.0.0.1:1/files/" + file}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        t[it.key()] = it.value();
    }
    return t;
}

// The nested braces make a JSON object, because each inner pair starts with a string. Without a
// second argument "mirror" is an empty object, not null.
std::string catalogText(const std::vector<json>& titles, json mirror = json::object()) {
    json doc = {{"volumes", titles}, {"mirror", mirror}};
    return doc.dump();
}

// Sets access and modification time to the same whole second with no fraction, so that ages and
// recorded times compare exactly.
void setMtime(const fs::path& p, std::int64_t seconds) {
    struct timeval tv[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ::utimes(p.c_str(), tv);
}

// The result is dereferenced unchecked, so the file has to exist; record() tests for that before
// it calls this.
std::int64_t mtimeOf(const fs::path& p) {
    return *LocalCatalog::mtime(p);
}

// A mirror folder with a catalog, images present in "disks" and their record.
struct MirrorFolder {
    // Must stay declared before dir: members are initialised in declaration order, and dir is
    // built from this folder's path.
    TempFolder temp;
    fs::path dir = temp.path() / "Mirror";

    void catalog(const std::vector<json>& titles) const {
        temp.write("Mirror/catalog.json", catalogText(titles));
    }
    // Fills the file with zero bytes. A size below one block, such as 10, makes a file that is not
    // taken for an image.
    fs::path image(const std::string& file, std::size_t size = ImageSize) const {
        return temp.write("Mirror/disks/" + file, std::string(size, '\0'));
    }
    // Records present files as fetched ("ok"), with their true modification times.
    void record(const std::vector<std::string>& files, std::int64_t synced = 0) const {
        // Each row below has seven tab-separated fields: file, address, bytes, tag, state,
        // modification time and the newer flag. The line naming the columns is left out here.
        std::string text = "#vusk-local-images 1\n#synced " + std::to_string(synced) + "\n";
        for (const auto& f : files) {
            auto p = dir / "disks" / f;
            // A file that is absent still gets a row, with the made-up time 1000, so tests can
            // record an image that is not in the folder.
            std::int64_t t = fs::exists(p) ? mtimeOf(p) : 1000;
            // The byte count is ImageSize whatever the file really holds, so an image written with
            // another size will disagree with its row.
            text += f + "\thttp://127.0.0.1:1/files/" + f + "\t" + std::to_string(ImageSize) +
                    "\t\"tag\"\tok\t" + std::to_string(t) + "\t0\n";
        }
        temp.write("Mirror/images.tsv", text);
    }
};

// Copies each name into a string of its own, so the result does not depend on how long the titles
// live.
std::vector<std::string> namesOf(const std::vector<LocalTitle>& titles) {
    std::vector<std::string> out;
    for (const auto& t : titles) {
        out.push_back(std::string(t.name()));
    }
    return out;
}

} // namespace

// ---- Record files ----

TEST(LocalCatalogRecords, MissingFolderIsEmptyAndCreatesNothing) {
    TempFolder temp;
    LocalCatalog m(temp.path() / "nope");
    EXPECT_TRUE(m.listed().empty());
    EXPECT_FALSE(m.enabled());
    EXPECT_EQ(m.synced(), 0);
    EXPECT_EQ(m.counts(), LocalCatalog::Counts{});
    // Checked last on purpose: construction and all the queries above have run by now, and none of
    // them may have created the folder.
    EXPECT_FALSE(fs::exists(temp.path() / "nope"));
}

TEST(LocalCatalogRecords, RecordReadsAndWritesItsLines) {
    MirrorFolder f;
    // The rows show how bad input is read. Of the three synced lines the last valid one counts,
    // 77, with its blanks trimmed. In the B.po row the bytes "x" and time "y" become 0, "YOURS" is
    // not the exact word and so reads as ok, and "true" is not 1. Fields past the seventh are
    // dropped, and six.po, with six fields, is dropped whole.
    f.temp.write("Mirror/images.tsv",
                 "#vusk-local-images 1\r\n#synced 12\r\n#synced nope\r\n#synced  77 \r\n"
                 "#file\turl\tbytes\ttag\tstate\tmtime\tnewer\r\n"
                 "b.po\tu1\t5\tt\tok\t9\t0\r\n"
                 "B.po\tu2\tx\tt\tYOURS\ty\ttrue\r\n"
                 "a.po\tu3\t7\tt\tyours\t3\t1\textra\tmore\r\n"
                 "six.po\tu\t1\tt\tok\t1\r\n");
    LocalCatalog m(f.dir);
    EXPECT_EQ(m.synced(), 77);
    m.saveRecord();
    // Saving writes plain line feeds and sorts the rows without regard to case. Names equal apart
    // from case fall back to byte order, which puts B.po before b.po although the input had them
    // the other way round.
    EXPECT_EQ(readAll(f.dir / "images.tsv"),
              "#vusk-local-images 1\n#synced 77\n#file\turl\tbytes\ttag\tstate\tmtime\tnewer\n"
              "a.po\tu3\t7\tt\tyours\t3\t1\n"
              "B.po\tu2\t0\tt\tok\t0\t0\n"
              "b.po\tu1\t5\tt\tok\t9\t0\n");
}

TEST(LocalCatalogRecords, InvalidSyncedLeavesZeroAndTabsInTagsBecomeSpaces) {
    MirrorFolder f;
    f.temp.write("Mirror/images.tsv", "#synced 1x\nc.po\tu\t1\tone\ttwo\tok\t0\t0\n");
    LocalCatalog m(f.dir);
    // "1x" is refused as a whole instead of being read as 1.
    EXPECT_EQ(m.synced(), 0);
    // The tab in the tag above splits it; a tab written by the mirror never does.
    f.temp.write("Mirror/images.tsv", "");
    LocalCatalog fresh(f.dir);
    fresh.saveRecord();
    EXPECT_NE(readAll(f.dir / "images.tsv").find("#synced 0\n"), std::string::npos);
}

TEST(LocalCatalogRecords, RecordTextReplacesTabsAndSortsNames) {
    std::unordered_map<std::string, LocalImage> images;
    // The last three values are the yours flag, the modification time and the newer flag, as the
    // expected rows show. The map has no order of its own, so the sorted output has to come from
    // recordText.
    images["b.po"] = {"b.po", "u", 1, "x\ty", false, 2, false};
    images["B.po"] = {"B.po", "u", 1, "", true, 2, true};
    images["a.po"] = {"a.po", "u", 1, "", false, 0, false};
    auto text = LocalCatalog::recordText(5, images);
    EXPECT_EQ(text, "#vusk-local-images 1\n#synced 5\n#file\turl\tbytes\ttag\tstate\tmtime\tnewer\n"
                    "a.po\tu\t1\t\tok\t0\t0\n"
                    "B.po\tu\t1\t\tyours\t2\t1\n"
                    "b.po\tu\t1\tx y\tok\t2\t0\n");
}

TEST(LocalCatalogRecords, FileNameOfAddresses) {
    // The query and fragment are cut off and the last path segment is taken before decoding, which
    // is why a%2Fb.po gives a_b.po and not b.po. Decoded slashes, colons and backslashes turn into
    // underscores, and a leading dot gets one in front. An address without a path falls back to
    // its host. If an escape is malformed or does not decode to UTF-8, as in %zz and %FF, the text
    // stays undecoded.
    struct Case {
        const char* url;
        const char* file;
    } cases[] = {
        {"http://h/a/Disk%20One.po?x=1", "Disk One.po"},
        {"http://h/games/", "games"},
        {"http://h/.boot.po", "_.boot.po"},
        {"http://h/a%2Fb.po", "a_b.po"},
        {"http://h/%2E%2E", "_.."},
        {"http://h", "h"},
        {"http://host/", "host"},
        {"", "_"},
        {"http://h/x.po#frag", "x.po"},
        {"http://h/bad%zz.po", "bad%zz.po"},
        {"http://h/c%3Ad%5Ce.po", "c_d_e.po"},
        {"http://h/%FF.po", "%FF.po"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalCatalog::fileName(c.url), c.file) << c.url;
    }
}

TEST(LocalCatalogRecords, ParseCatalogTitles) {
    auto titles = LocalCatalog::parseCatalog(catalogText({
        title("One", "one.po", {{"bytes", 143360.7}, {"blocks", 280}, {"boot", true}}),
        json{{"name", "No URL"}},
        json{{"name", ""}, {"url", "http://h/e.po"}},
        title("Two", "two.po", {{"featured", true}, {"boot", 1}, {"gsalso", true}}),
        title("Three", "three.po",
              {{"featured", 7}, {"parts", {"http://h/p1.po", "http://h/p2.po"}}}),
        title("Four", "four.po", {{"featured", 2.9}, {"parts", {"http://h/p1.po", 3}}}),
        title("Five", "five.po", {{"featured", 0}, {"bytes", -5}, {"in", "x"}, {"cover", "c"}}),
        title("Six", "six.po", {{"featured", false}, {"cat", "G"}, {"host", "8"}}),
    }));
    // The two entries without a usable address or name are skipped and the rest keep their catalog
    // order, so index 1 below is "Two".
    ASSERT_EQ(namesOf(titles),
              (std::vector<std::string>{"One", "Two", "Three", "Four", "Five", "Six"}));
    // Fractions are cut off, not rounded: 143360.7 gives 143360.
    EXPECT_EQ(titles[0].bytes, 143360u);
    EXPECT_EQ(titles[0].blocks, 280u);
    EXPECT_TRUE(titles[0].boot);
    EXPECT_EQ(titles[0].lname(), "one");
    EXPECT_EQ(titles[0].file(), "one.po");
    // The number 1 does not count as true here; the flag needs a JSON boolean.
    EXPECT_FALSE(titles[1].boot);
    EXPECT_TRUE(titles[1].gsalso);
    // The value true means featured with rank 0, while a number gives its whole part, so 2.9
    // becomes 2 further down. The number 0 and false both mean not featured, which is why the rank
    // is optional.
    EXPECT_EQ(titles[1].featured, 0);
    EXPECT_EQ(titles[2].featured, 7);
    ASSERT_EQ(titles[2].parts().size(), 2u);
    EXPECT_EQ(titles[2].parts()[1].file, "p2.po");
    EXPECT_EQ(titles[3].featured, 2);
    // One entry that is not a string discards the whole parts list, including the valid address
    // before it.
    EXPECT_TRUE(titles[3].parts().empty());
    EXPECT_EQ(titles[4].featured, std::nullopt);
    // A negative size becomes 0 instead of wrapping round to a huge unsigned number.
    EXPECT_EQ(titles[4].bytes, 0u);
    EXPECT_EQ(titles[4].parent(), "x");
    EXPECT_EQ(titles[4].cover(), "c");
    EXPECT_EQ(titles[5].featured, std::nullopt);
    // Host "8" makes a title usable on the other machine too. The first title names no host and
    // therefore counts as gs only.
    EXPECT_FALSE(titles[5].gsOnly());
    EXPECT_TRUE(titles[0].gsOnly());

    // One volume that is not an object voids the whole catalog, although the entry before it is
    // fine. The mirror object is more lenient: below, just the value that is not a string is
    // dropped.
    EXPECT_TRUE(LocalCatalog::parseCatalog(R"({"volumes":[{"name":"a","url":"u"}, 3]})").empty());
    EXPECT_TRUE(LocalCatalog::parseCatalog("not json").empty());
    auto mirror = LocalCatalog::parseMirror(R"({"mirror":{"a":"b","c":3}})");
    EXPECT_EQ(mirror.size(), 1u);
    EXPECT_EQ(mirror.find("a"), "b");
    EXPECT_EQ(mirror.find("c"), std::nullopt);
}

namespace {

// A catalog of one title whose "extra" holds arrays nested so deep that the catalog as a
// whole nests depth levels.
std::string nestedCatalog(std::size_t depth) {
    std::string head = R"({"volumes": [{"name": "Deep", "url": "http://h/deep.po", "extra": )";
    // The object, "volumes" and the title are three levels.
    std::size_t arrays = depth - 3;
    return head + std::string(arrays, '[') + std::string(arrays, ']') + "}]}";
}

} // namespace

// The limit lies between 64 levels, which are read, and 65, which are refused. The far deeper
// texts would exhaust the stack of code that recursed once per level, so a crash here means the
// depth is no longer checked ahead of such code.
TEST(LocalCatalogRecords, CatalogsNestedDeeperThanAnyRealOneAreRefused) {
    struct Case {
        std::string text;
        std::size_t titles;
    } cases[] = {
        {nestedCatalog(64), 1},
        {nestedCatalog(65), 0},
        {nestedCatalog(100000), 0},
        {nestedCatalog(150000), 0},
        // Brackets inside strings, escaped quotes among them, are no nesting.
        {R"({"volumes": [{"name": "[[[{{{\"[[[", "url": "http://h/a.po", "x": ")" +
             std::string(1000, '[') + R"("}]})",
         1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalCatalog::parseCatalog(c.text).size(), c.titles) << c.text.substr(0, 100);
    }
    EXPECT_TRUE(LocalCatalog::parseMirror(R"({"mirror": {"a": "b"}, "x": )" +
                                          std::string(100000, '[') + std::string(100000, ']') + "}")
                    .empty());

    // Record files written from such a catalog are read as no catalog, and as no retired
    // titles.
    MirrorFolder f;
    f.temp.write("Mirror/catalog.json", nestedCatalog(150000));
    EXPECT_FALSE(LocalCatalog(f.dir).enabled());
    f.catalog({title("Alpha", "alpha.po")});
    // Fits neither as a catalog nor as retired titles, so deep.po below has an image and a record
    // row but no title. It is then left out of the list altogether: being recorded, it is not
    // taken for an image the user added either.
    auto deepKept = nestedCatalog(100000);
    f.temp.write("Mirror/kept.json", deepKept);
    f.image("alpha.po");
    f.image("deep.po");
    f.record({"alpha.po", "deep.po"});
    LocalCatalog m(f.dir);
    EXPECT_EQ(namesOf(m.listed()), std::vector<std::string>{"Alpha"});
}

TEST(LocalCatalogRecords, TitlesWhoseFilesCannotBeKeptAreLeftOut) {
    // Builds a title whose own file name is acceptable while the name of its single part is under
    // test. A bad part name is enough to leave out the whole title.
    auto part = [](const std::string& name, const std::string& file, const std::string& p) {
        return title(name, file, {{"parts", {"http://127.0.0.1:1/files/" + p}}});
    };
    // Receives one line for each title left out, in catalog order: the title's name followed by
    // the reason.
    std::vector<std::string> skipped;
    auto titles = LocalCatalog::parseCatalog(
        catalogText({
            title("Good", "good.po"),
            title("Nul", "mine.po%00"),
            title("Nul inside", "victim.po%00x"),
            title("Tab", "a%09b.po"),
            title("Line\nfeed", "c%0Ad.po"),
            title("Return", "e%0Df.po"),
            title("Delete", "g%7Fh.po"),
            json{{"name", "Raw tab"}, {"url", "http://127.0.0.1:1/x\ty/i.po"}},
            part("Bad part", "j.po", "k.po%00"),
            // The folder keeps these as they are, under a name of their own.
            title("Dots", "%2E%2E"),
            title("Slash", "l%2Fm.po"),
            title("Empty", ""),
        }),
        &skipped);
    EXPECT_EQ(namesOf(titles), (std::vector<std::string>{"Good", "Dots", "Slash", "Empty"}));
    EXPECT_EQ(titles[1].file(), "_..");
    EXPECT_EQ(titles[2].file(), "l_m.po");
    // The address ends in "files/", so with the closing slash dropped the last segment is "files".
    EXPECT_EQ(titles[3].file(), "files");
    // An escaped control character shows up once the file name is decoded. A raw one in the
    // address is reported with a different reason, as for "Raw tab", even though i.po itself would
    // be fine.
    const std::string file = " (its file name holds a control character)";
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "Nul" + file, "Nul inside" + file, "Tab" + file, "Line\nfeed" + file,
                           "Return" + file, "Delete" + file,
                           "Raw tab (its address holds a control character)", "Bad part" + file}));
}

TEST(LocalCatalogRecords, C1ControlsAreControlCharactersToo) {
    const std::string file = " (its file name holds a control character)";
    const std::string address = " (its address holds a control character)";
    // The literals are split after the last hex escape because the escape has no fixed length: in
    // one piece, the "b" of "b.po" would be read as a further hex digit.
    struct Case {
        std::string url;  // after the site's "files/"
        std::string name; // the file name it gives
        std::string why;  // empty: mirrored
    } cases[] = {
        {"a%C2%80b.po",
         "a\xc2\x80"
         "b.po",
         file}, // U+0080, the first C1 control
        {"a%C2%85b.po",
         "a\xc2\x85"
         "b.po",
         file}, // NEL, a line end to some readers
        {"a%C2%9Bb.po",
         "a\xc2\x9b"
         "b.po",
         file}, // CSI, which opens a terminal's sequence
        {"a%C2%9Fb.po",
         "a\xc2\x9f"
         "b.po",
         file}, // U+009F, the last
        {"c\xc2\x85"
         "d/e.po",
         "e.po", address}, // in the address only
        {"f.po?q=\xc2\x9b", "f.po", address},
        // Neighbours that are no controls: the no-break space, a letter whose second byte is a
        // C1 control's, and a character whose later bytes are C2 85.
        {"a%C2%A0b.po",
         "a\xc2\xa0"
         "b.po",
         ""},
        {"a%C3%85b.po",
         "a\xc3\x85"
         "b.po",
         ""},
        {"a%E2%80%85b.po",
         "a\xe2\x80\x85"
         "b.po",
         ""},
        {"a%E4%82%85b.po",
         "a\xe4\x82\x85"
         "b.po",
         ""},
    };
    MirrorFolder f;
    std::vector<json> titles;
    std::vector<std::string> files;
    std::vector<std::string> mirrored;
    // Each address is first parsed in a catalog of its own, so its result and reason can be
    // checked alone. The loop also gathers the titles for the combined catalog that is tested
    // afterwards.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.url);
        auto name = "T" + std::to_string(i);
        auto one = title(name, c.url);
        std::vector<std::string> skipped;
        auto read = LocalCatalog::parseCatalog(catalogText({one}), &skipped);
        if (c.why.empty()) {
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read[0].file(), c.name);
            EXPECT_TRUE(skipped.empty());
            mirrored.push_back(name);
        } else {
            EXPECT_TRUE(read.empty());
            // The reason starts with a blank, so appending it to the name gives the complete
            // message.
            EXPECT_EQ(skipped, std::vector<std::string>{name + c.why});
        }
        titles.push_back(one);
        // These two cases are refused for their address alone and their file names are ordinary,
        // so they get no image and no record row.
        if (c.name != "e.po" && c.name != "f.po") {
            f.image(c.name);
            files.push_back(c.name);
        }
    }
    // The folder holds every image and an older record names them all: only the mirrored
    // titles are listed, and an image of a title left out is the user's added image, never the
    // catalog's.
    f.catalog(titles);
    f.record(files);
    LocalCatalog m(f.dir);
    std::vector<std::string> fromCatalog;
    std::size_t added = 0;
    for (const auto& t : m.listed()) {
        if (t.added) {
            added += 1;
        } else {
            fromCatalog.emplace_back(t.name());
        }
    }
    EXPECT_EQ(fromCatalog, mirrored);
    // The four are the images named with U+0080, U+0085, U+009B and U+009F. Their record rows do
    // not make them part of the catalog.
    EXPECT_EQ(added, 4u);
    for (const auto& c : cases) {
        if (c.name != "e.po" && c.name != "f.po") {
            EXPECT_EQ(m.status(c.name), c.why.empty() ? "" : "added") << c.url;
        }
    }
    EXPECT_EQ(m.counts().images, static_cast<std::int64_t>(mirrored.size()));
}

TEST(LocalCatalogRecords, RecordNamesWithControlCharactersNameNoFile) {
    // An older record may hold a name with a NUL, which would name the user's "mine.po".
    MirrorFolder f;
    f.catalog({title("Good", "good.po")});
    f.image("good.po");
    f.image("mine.po");
    f.record({"good.po"});
    auto text = readAll(f.dir / "images.tsv");
    // The NUL has to be added as a character of its own to a std::string; inside the literal it
    // would end the text there and cut off the rest of the row.
    text +=
        std::string("mine.po") + '\0' + "\thttp://127.0.0.1:1/files/mine.po%00\t1024\t\tok\t0\t0\n";
    f.temp.write("Mirror/images.tsv", text);
    LocalCatalog m(f.dir);
    const std::string nul = std::string("mine.po") + '\0';
    EXPECT_EQ(m.counts().images, 1);
    EXPECT_EQ(m.status("mine.po"), "added");
    EXPECT_FALSE(m.findFile(nul));
    // The single deletion is good.po. Had the recorded name been used as a C path it would have
    // ended at the NUL and deleted mine.po.
    EXPECT_EQ(m.remove(), 1);
    EXPECT_TRUE(fs::exists(f.dir / "disks" / "mine.po"));
}

TEST(LocalCatalogRecords, RetiredTitlesAreMergedAfterEqualNames) {
    MirrorFolder f;
    f.catalog({title("Alpha", "alpha.po"),
               title("Gamma", "gamma.po", {{"parts", {"http://h/part.po"}}})});
    // Retired titles come from kept.json, in the same form as a catalog. "Part" is there to be
    // left out: its file part.po already belongs to "Gamma" as a part, matched by file name
    // although the two addresses differ.
    f.temp.write("Mirror/kept.json", json{{"volumes",
                                           {title("alpha", "old-alpha.po"),
                                            title("Beta", "beta.po"), title("Part", "part.po")}}}
                                         .dump());
    f.image("alpha.po");
    f.image("old-alpha.po");
    f.image("beta.po");
    f.image("gamma.po");
    f.image("part.po");
    f.record({"alpha.po", "old-alpha.po", "beta.po", "gamma.po", "part.po"});
    LocalCatalog m(f.dir);
    auto listed = m.listed();
    // "Alpha" and "alpha" are equal without regard to case, and on such a tie the retired title
    // goes second. "Beta" is placed by its name between the catalog's titles.
    ASSERT_EQ(namesOf(listed), (std::vector<std::string>{"Alpha", "alpha", "Beta", "Gamma"}));
    EXPECT_TRUE(listed[1].retired);
    EXPECT_FALSE(listed[0].retired);

    // Without a catalog, kept.json is not read at all.
    fs::remove(f.dir / "catalog.json");
    LocalCatalog bare(f.dir);
    EXPECT_TRUE(bare.listed().empty());
    EXPECT_FALSE(bare.enabled());
}

TEST(LocalCatalogRecords, DiskStampNamesMissingRecord) {
    MirrorFolder f;
    f.catalog({title("A", "a.po")});
    LocalCatalog m(f.dir);
    // Searching backwards from position 0 can match just at the start, so a result of 0 means the
    // stamp begins with "-|". That marks an absent record, and the mark goes away once saveRecord
    // has written one.
    EXPECT_EQ(m.diskStamp().rfind("-|", 0), 0u);
    m.saveRecord();
    EXPECT_NE(m.diskStamp().substr(0, 2), "-|");
}

TEST(LocalCatalogRecords, ReloadsWhenAnotherInstanceWrote) {
    MirrorFolder f;
    f.catalog({title("A", "a.po"), title("B", "b.po")});
    f.image("a.po");
    f.record({"a.po"});
    LocalCatalog m(f.dir);
    // Construction has already read the files, so nothing counts as changed yet.
    EXPECT_FALSE(m.reloadIfChanged());
    EXPECT_EQ(m.count(), 1);
    f.image("b.po");
    f.record({"a.po", "b.po"});
    // Both record files may be written within the same second. A time set far in the past makes
    // the change show regardless of how fast the test runs.
    setMtime(f.dir / "images.tsv", 1000000);
    EXPECT_TRUE(m.reloadIfChanged());
    EXPECT_EQ(m.count(), 2);
}

TEST(LocalCatalogRecords, SecondsFromTheEnvironment) {
    // The whole value has to be a number. Leading white space, trailing letters or an empty value
    // give the fallback of 30, but a plus sign is accepted, and "0" is a real setting and not a
    // missing one.
    struct Case {
        const char* value;
        double expected;
    } cases[] = {{"12.5", 12.5}, {" 12", 30}, {"12s", 30}, {"", 30},
                 {"\t3", 30},    {"+2", 2},   {"0", 0}};
    for (const auto& c : cases) {
        ::setenv("VUSK_TEST_SECONDS", c.value, 1);
        EXPECT_EQ(LocalCatalog::seconds("VUSK_TEST_SECONDS", 30), c.expected) << c.value;
    }
    ::unsetenv("VUSK_TEST_SECONDS");
    EXPECT_EQ(LocalCatalog::seconds("VUSK_TEST_SECONDS", 30), 30);
}

TEST(LocalCatalogRecords, SavesAreNeverOvertakenByOlderTexts) {
    // Many threads save while the record changes; the file always ends with the last state.
    MirrorFolder f;
    f.catalog({title("A", "a.po")});
    f.image("a.po");
    f.record({"a.po"});
    LocalCatalog m(f.dir);
    std::vector<std::thread> threads;
    // Eight threads with 20 saves each make 160 writes that compete with the one change below.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 20; ++j) {
                m.saveRecord();
            }
        });
    }
    // The change may fall anywhere among the saves. All threads use m by reference, so they have
    // to be joined before it goes out of scope.
    std::thread writer([&] { m.noteWrite("a.po"); });
    for (auto& t : threads) {
        t.join();
    }
    writer.join();
    m.saveRecord();
    // If an older text could replace a newer one, the row might still say ok here.
    EXPECT_NE(readAll(f.dir / "images.tsv").find("\tyours\t"), std::string::npos);
    // No temporary files are left behind.
    for (const auto& e : fs::directory_iterator(f.dir)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
    }
}

// ---- Folder lock ----

namespace {

std::string thisHost() {
    // The zeroed buffer and the length of one less keep the name terminated even when the system
    // cuts it short.
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

// Gives the number of a process that has just ended. The child leaves through _exit, so it does
// not run the test program's exit handlers, and the wait is needed because an unreaped child would
// still count as existing.
pid_t deadPid() {
    pid_t p = ::fork();
    if (p == 0) {
        ::_exit(0);
    }
    ::waitpid(p, nullptr, 0);
    return p;
}

} // namespace

TEST(LocalCatalogLock, StaleRules) {
    struct Case {
        std::string name;
        std::string content;
        std::int64_t age; // seconds since the last touch
        bool stale;
    };
    auto host = thisHost();
    // For a lock naming this host the process decides: dead or our own is stale, alive is not,
    // whatever its age. Another host's process cannot be looked up, so age decides, and the limit
    // is strict: 900 seconds is still fresh, 901 is stale. Empty content goes by age as well. A
    // malformed number, one too large for a process id, or a number with no line end is not stale
    // while fresh.
    std::vector<Case> cases = {
        {"dead process here", std::to_string(deadPid()) + "\n" + host + "\n", 0, true},
        {"own process", std::to_string(::getpid()) + "\n" + host + "\n", 0, true},
        {"live process here", std::to_string(::getppid()) + "\n" + host + "\n", 0, false},
        {"init process", "1\n" + host + "\n", 0, false},
        {"other computer, 900 s", "123\nelsewhere\n", 900, false},
        {"other computer, 901 s", "123\nelsewhere\n", 901, true},
        {"empty, fresh", "", 10, false},
        {"empty, old", "", 901, true},
        {"not a number", "abc\n" + host + "\n", 0, false},
        {"pid without line end", std::to_string(deadPid()), 0, false},
        {"pid too large", "99999999999\n" + host + "\n", 0, false},
        {"not UTF-8", "\xff\xfe\n", 0, true},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        auto lock = temp.write(".working", c.content);
        // The lock's age is read against a clock that stands still: 900 s stays 900 s however
        // long the machine takes between the touch and the check.
        const std::time_t now = std::time(nullptr);
        // Comes after the write, which itself sets the file's time to the present.
        setMtime(lock, now - c.age);
        FolderLock m(temp.path(), [now] { return double(now); });
        EXPECT_EQ(m.stale(), c.stale) << c.name;
        // A lock file is present in each case, so taking the folder succeeds exactly when that
        // lock is stale.
        EXPECT_EQ(m.take(), c.stale) << c.name;
        EXPECT_EQ(m.held(), c.stale) << c.name;
        m.release();
    }
}

TEST(LocalCatalogLock, InjectedClockAgesTheLock) {
    TempFolder temp;
    temp.write(".working", "123\nelsewhere\n");
    double offset = 0;
    // The clock captures offset by reference. Raising it to 901 ages the untouched lock past the
    // limit without waiting or changing the file.
    FolderLock m(temp.path(), [&] { return double(std::time(nullptr)) + offset; });
    EXPECT_FALSE(m.take());
    offset = 901;
    EXPECT_TRUE(m.take());
    m.release();
}

TEST(LocalCatalogLock, TakenLockHoldsPidAndHost) {
    TempFolder temp;
    // The file's mode depends on the process mask, so the test fixes it: 0666 without 022 gives
    // the 0644 expected below.
    auto old = ::umask(022);
    // The folder does not exist yet; taking the lock has to create it.
    FolderLock m(temp.path() / "new");
    ASSERT_TRUE(m.take());
    ::umask(old);
    auto lock = temp.path() / "new" / ".working";
    EXPECT_EQ(readAll(lock), std::to_string(::getpid()) + "\n" + thisHost() + "\n");
    struct stat st {};
    ::stat(lock.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    m.release();
    EXPECT_FALSE(fs::exists(lock));
}

TEST(LocalCatalogLock, TwoMirrorsOfOneProcessNeverShareAFolder) {
    TempFolder temp;
    FolderLock a(temp.path());
    // A different spelling of the same folder, so the check for a folder already in use cannot
    // rely on comparing the path texts as given.
    FolderLock b(temp.path() / "." / "");
    ASSERT_TRUE(a.take());
    // The lock names this process, which alone would count as stale; the registry refuses.
    EXPECT_FALSE(b.take());
    EXPECT_TRUE(fs::exists(temp.path() / ".working"));
    a.release();
    EXPECT_TRUE(b.take());
    b.release();
}

TEST(LocalCatalogLock, ReleaseLeavesALockThatIsNoLongerItsOwn) {
    TempFolder temp;
    FolderLock a(temp.path());
    ASSERT_TRUE(a.take());
    // Another instance judged it stale and took the folder over.
    fs::remove(temp.path() / ".working");
    temp.write(".working", "4242\nelsewhere\n");
    a.release();
    // Release has to look at what the lock says before deleting it, since deleting by name alone
    // would free a folder that someone else now holds.
    EXPECT_EQ(readAll(temp.path() / ".working"), "4242\nelsewhere\n");
}

// ---- Listing and counts ----

namespace {

// A folder with each kind of image the listing has to tell apart: recorded and present, recorded
// but absent (missing.po), and present without a record. The last two images are created after the
// record is written and are not named in it, which makes them added images.
struct ListingMirror : MirrorFolder {
    ListingMirror() {
        catalog({
            title("Zork", "zork.po", {{"cat", "G"}, {"host", "8"}, {"featured", 2}}),
            title("Apple Demo", "demo.po", {{"cat", "D"}, {"featured", true}, {"bytes", 100}}),
            title("Gs Paint", "paint.po", {{"cat", "C"}, {"featured", true}}),
            title("Missing", "missing.po", {{"cat", "G"}}),
            title("Both", "both.po", {{"cat", "G"}, {"host", "8"}, {"gsalso", true}}),
        });
        for (auto n : {"zork.po", "demo.po", "paint.po", "both.po"}) {
            image(n);
        }
        record({"zork.po", "demo.po", "paint.po", "both.po", "missing.po"});
        image("Aaa.po");
        image("mmm.po");
    }
};

} // namespace

// The catalog's own order is kept and not sorted. "Zork" stands first and is greater than both
// "Aaa" and "mmm", so both go before it, although "Apple Demo" follows later.
TEST(LocalCatalogListing, ListsPresentTitlesWithAddedImagesMerged) {
    ListingMirror f;
    LocalCatalog m(f.dir);
    EXPECT_TRUE(m.enabled());
    // Each added image goes before the first listed title whose name is greater.
    EXPECT_EQ(namesOf(m.listed()),
              (std::vector<std::string>{"Aaa", "mmm", "Zork", "Apple Demo", "Gs Paint", "Both"}));
    auto c = m.counts();
    EXPECT_EQ(c.added, 2);
    // Four catalog titles with an image plus two added ones. The image and byte counts leave the
    // added ones out, and the 100 bytes the catalog states for demo.po play no part: the sum is 4
    // times 1024, or 4096.
    EXPECT_EQ(c.titles, 6);
    EXPECT_EQ(c.images, 4);
    EXPECT_EQ(c.bytes, 4u * ImageSize);
    EXPECT_EQ(m.status("Aaa.po"), "added");
    // The empty status does not tell an ordinary mirrored image from one that is absent; zork.po
    // gives the same answer.
    EXPECT_EQ(m.status("missing.po"), "");
    EXPECT_EQ(m.status("zork.po"), "");
    auto added = m.addedList();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].host(), "any");
    EXPECT_TRUE(added[0].gsalso);
    EXPECT_EQ(added[0].url(), "added");
    EXPECT_TRUE(added[0].added);
}

TEST(LocalCatalogListing, FilterByQueryCategoryAndMachine) {
    ListingMirror f;
    LocalCatalog m(f.dir);
    // Query and category are trimmed and matched without regard to case, and a blank query filters
    // nothing. Category F picks the featured titles by rank: the two with rank 0 in catalog order,
    // then Zork with 2. An unknown category gives nothing. An unknown host filters nothing, and
    // hosts do depend on case, so "GS" lists Zork while "gs" leaves it out. Added images suit both
    // machines.
    struct Case {
        std::string q, cat, host;
        std::vector<std::string> names;
    } cases[] = {
        {"  ZO\n", "", "", {"Zork"}},
        {" \t", "", "", {"Aaa", "mmm", "Zork", "Apple Demo", "Gs Paint", "Both"}},
        {"", " g ", "", {"Zork", "Both"}},
        {"", "games", "", {"Zork", "Both"}},
        {"", "F", "", {"Apple Demo", "Gs Paint", "Zork"}},
        {"", "X", "", {}},
        {"", "", "8", {"Aaa", "mmm", "Zork", "Both"}},
        {"", "", "gs", {"Aaa", "mmm", "Apple Demo", "Gs Paint", "Both"}},
        {"", "", "GS", {"Aaa", "mmm", "Zork", "Apple Demo", "Gs Paint", "Both"}},
    };
    const auto listing = m.listing();
    for (const auto& c : cases) {
        EXPECT_EQ(namesOf(m.filter(c.q, c.cat, c.host)), c.names)
            << "q=" << c.q << " cat=" << c.cat << " host=" << c.host;
        std::vector<std::string> shared;
        // The shared listing answers with positions in its own title list rather than copies, and
        // has to agree with filter() in each case.
        for (auto i : listing->filtered(c.q, c.cat, c.host)) {
            shared.push_back((*listing->titles)[i].name);
        }
        EXPECT_EQ(shared, c.names) << "q=" << c.q << " cat=" << c.cat << " host=" << c.host;
    }
}

TEST(LocalCatalogListing, ListingIsOneRevisionOfTitlesAndStatuses) {
    ListingMirror f;
    LocalCatalog m(f.dir);
    const auto first = m.listing();
    const auto titlesOf = [](const LocalCatalog::Listing& l) {
        std::vector<std::string> out;
        for (const auto& t : *l.titles) {
            out.push_back(t.name + ":" + t.file);
        }
        return out;
    };
    const auto statusesOf = [](const LocalCatalog::Listing& l) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < l.titles->size(); ++i) {
            // Statuses run parallel to titles, so the same index serves both.
            out.push_back((*l.titles)[i].file + "=" + l.statuses[i]);
        }
        return out;
    };
    std::vector<std::string> listed;
    for (const auto& t : m.listed()) {
        listed.push_back(std::string(t.name()) + ":" + std::string(t.file()));
    }
    EXPECT_EQ(titlesOf(*first), listed);
    const std::vector<std::string> before = {
        "Aaa.po=added", "mmm.po=added", "zork.po=", "demo.po=", "paint.po=", "both.po="};
    EXPECT_EQ(statusesOf(*first), before);
    // Compares the handles, not the contents: as long as nothing changes, callers share one
    // listing.
    EXPECT_EQ(m.listing(), first) << "nothing changed: the same listing";

    // A status changes: a new listing over the same titles; the one handed out stays as it was.
    ASSERT_TRUE(m.noteWrite("zork.po"));
    const auto second = m.listing();
    EXPECT_NE(second, first);
    // A status change leaves the title list itself shared between both revisions, while adding an
    // image below needs a new one.
    EXPECT_EQ(second->titles, first->titles);
    EXPECT_EQ(second->status("zork.po"), "yours");
    EXPECT_EQ(second->status("Aaa.po"), "added");
    EXPECT_EQ(second->status("missing.po"), "");
    EXPECT_EQ(first->status("zork.po"), "");
    EXPECT_EQ(statusesOf(*first), before);
    for (const auto& t : *second->titles) {
        EXPECT_EQ(second->status(t.file), m.status(t.file)) << t.file;
    }

    // The titles change: an image the user put into the folder is listed.
    f.image("Bbb.po");
    // The loaded object learns of the new file through this call; copying it into the folder is
    // not enough.
    m.markWritten(false);
    const auto third = m.listing();
    EXPECT_NE(third->titles, second->titles);
    EXPECT_EQ(third->titles->size(), 7u);
    EXPECT_EQ(third->status("Bbb.po"), "added");
    EXPECT_EQ(third->status("zork.po"), "yours");
    EXPECT_EQ(m.count(), 7);
    EXPECT_EQ(m.counts().titles, 7);
}

TEST(LocalCatalogListing, ImageRowsAndStatus) {
    ListingMirror f;
    LocalCatalog m(f.dir);
    ASSERT_TRUE(m.noteWrite("zork.po"));
    // Four rows and not five: missing.po is in the record but has no file. A kind that is not
    // recognised exactly, such as "Yours" with a capital, gives the full list instead of an empty
    // one.
    EXPECT_EQ(m.imageRows("images").size(), 4u);
    EXPECT_EQ(m.imageRows("").size(), 4u);
    EXPECT_EQ(m.imageRows("Yours").size(), 4u);
    auto yours = m.imageRows("yours");
    ASSERT_EQ(yours.size(), 1u);
    EXPECT_EQ(yours[0].file, "zork.po");
    EXPECT_TRUE(m.imageRows("newer").empty());
    EXPECT_EQ(m.status("zork.po"), "yours");
    auto rows = m.imageRows("all");
    // Rows are sorted by file name, unlike listed(), which follows the catalog and begins with
    // Zork.
    EXPECT_EQ(rows[0].file, "both.po");
    EXPECT_EQ(rows[3].file, "zork.po");
}

// ---- JSON for the card ----

TEST(LocalCatalogJson, EmptyMirror) {
    TempFolder temp;
    LocalCatalog m(temp.path());
    EXPECT_EQ(m.hubJSON(), "{\n  \"hub\": \"Vusk Catalog Local R/W\",\n  \"total\": 0,\n"
                           "  \"total8\": 0,\n  \"totalgs\": 0,\n  \"cats\": [\n\n  ]\n}\n");
    // An empty catalog still counts as one page, so a reader can fetch page 1 without a special
    // case.
    EXPECT_EQ(m.pageJSON(1, "http://h/", true),
              "{ \"pages\": 1, \"total\": 0, \"volumes\": [\n\n] }\n");
}

TEST(LocalCatalogJson, HubCountsMachinesAndCategories) {
    ListingMirror f;
    LocalCatalog m(f.dir);
    // Of the 6 titles, 4 suit host 8 (two added, Zork and Both) and 5 suit gs (all but Zork).
    // Added images count in these totals but in no category. Categories without a title are left
    // out.
    EXPECT_EQ(m.hubJSON(),
              "{\n  \"hub\": \"Vusk Catalog Local R/W\",\n  \"total\": 6,\n  \"total8\": 4,\n"
              "  \"totalgs\": 5,\n  \"cats\": [\n"
              "    { \"k\": \"F\", \"name\": \"Featured\", \"n\": 3, \"n8\": 1 },\n"
              "    { \"k\": \"G\", \"name\": \"Play a game\", \"n\": 2, \"n8\": 2 },\n"
              "    { \"k\": \"C\", \"name\": \"Music & art\", \"n\": 1, \"n8\": 0 },\n"
              "    { \"k\": \"D\", \"name\": \"Demos & odds\", \"n\": 1, \"n8\": 0 }\n  ]\n}\n");
}

TEST(LocalCatalogJson, PagesOfEighteen) {
    MirrorFolder f;
    std::vector<json> titles;
    std::vector<std::string> files;
    // One title more than a page holds, so page 1 takes t00 to t17 and t18 is alone on page 2.
    for (int i = 0; i < 19; ++i) {
        char name[16];
        // Two digits keep the names the same length, so their text order matches their number
        // order.
        std::snprintf(name, sizeof name, "t%02d.po", i);
        titles.push_back(title(name, name));
        files.push_back(name);
        f.image(name);
    }
    f.catalog(titles);
    f.record(files);
    LocalCatalog m(f.dir);
    auto p1 = m.pageJSON(1, "http://h/", true);
    // Matches the start of the text alone. The first page names its successor, and the last page
    // below has no "next" entry.
    EXPECT_EQ(
        p1.rfind(
            "{ \"pages\": 2, \"total\": 19, \"next\": \"vusk-volumes-2.json\", \"volumes\": [\n",
            0),
        0u);
    auto p2 = m.pageJSON(2, "http://h/", true);
    EXPECT_EQ(
        p2.rfind("{ \"pages\": 2, \"total\": 19, \"volumes\": [\n  { \"name\": \"t18.po\"", 0), 0u);
    // Page numbers below 1 are treated as page 1.
    EXPECT_EQ(m.pageJSON(0, "http://h/", true), p1);
    EXPECT_EQ(m.pageJSON(-4, "http://h/", true), p1);
    // The largest value checks that working out the start of the page does not overflow. A page
    // past the end is an empty list that still reports the true totals.
    EXPECT_EQ(m.pageJSON(INT64_MAX, "http://h/", true),
              "{ \"pages\": 2, \"total\": 19, \"volumes\": [\n\n] }\n");
    EXPECT_EQ(m.pageJSON(3, "http://h/", true),
              "{ \"pages\": 2, \"total\": 19, \"volumes\": [\n\n] }\n");
    auto [pages, slice] = LocalCatalog::paged(m.listed(), 1);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(slice.size(), 18u);
    // A search past its last page answers the last page.
    auto s = m.searchJSON("t", 99, "http://h/", false, "", "");
    EXPECT_EQ(
        s.rfind(
            "{ \"pages\": 2, \"count\": 19, \"volumes\": [\n  { \"name\": \"t18.po\", \"blocks\"",
            0),
        0u);
}

TEST(LocalCatalogJson, RowOfOneTitle) {
    LocalTitle t;
    t.setName("Sp\"ace é");
    t.bytes = 143360;
    t.blocks = 280;
    t.boot = true;
    t.setCat("G");
    t.setHost("8");
    t.setParent("Set");
    t.setFile("A b#é.po");
    t.setParts({{"u1", "p1.po"}, {"u2", "p2.po"}, {"u3", "p3.po"}});
    // Just p2.po is present, so the row's parts hold that one entry and drop the other two.
    // Addresses are built from the local file names, not from the "u1" to "u3" given with the
    // parts.
    LocalCatalog::FileSet have{"p2.po"};
    // The file name is escaped byte by byte as UTF-8: the blank becomes %20, "#" becomes %23 and
    // the accented letter %C3%A9. In the title's name just the quote is escaped, as JSON requires.
    EXPECT_EQ(
        LocalCatalog::rowJSON(t, "http://h:1/", false, true, have),
        "  { \"name\": \"Sp\\\"ace é\", \"bytes\": 143360, \"blocks\": 280, \"readonly\": true,"
        " \"boot\": true, \"source\": \"local\", \"cat\": \"G\", \"host\": \"8\", \"in\": \"Set\","
        " \"url\": \"http://h:1/vusk-local/disks/A%20b%23%C3%A9.po\","
        " \"parts\": [\"http://h:1/vusk-local/disks/p2.po\"] }");
    t.setCat("");
    t.setHost("");
    t.setParent("");
    t.setCover("c.png");
    // The first flag leaves out the size in bytes, and the second sets "readonly". Empty texts
    // drop their keys entirely, and with no part present the "parts" key goes as well.
    EXPECT_EQ(LocalCatalog::rowJSON(t, "b/", true, false, {}),
              "  { \"name\": \"Sp\\\"ace é\", \"blocks\": 280, \"readonly\": false, \"boot\": true,"
              " \"source\": \"local\", \"cover\": \"c.png\", \"url\": "
              "\"b/vusk-local/disks/A%20b%23%C3%A9.po\" }");
}

TEST(LocalCatalogJson, SizeText) {
    // Below one megabyte the size is cut to whole kilobytes, so 1023 bytes show as 0 KB. From
    // there up to 10 MB one decimal is shown and rounded, which is why 10485759 bytes, a byte
    // short of 10 MB, read "10.0 MB" and one more byte reads "10 MB". The last case is about
    // 2150.4 MB.
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 KB"},         {1023, "0 KB"},         {1048575, "1023 KB"},
                 {1048576, "1.0 MB"}, {1572864, "1.5 MB"},    {10485759, "10.0 MB"},
                 {10485760, "10 MB"}, {2254857830, "2150 MB"}};
    for (const auto& c : cases) {
        EXPECT_EQ(LocalCatalog::fmtMB(c.bytes), c.text) << c.bytes;
    }
}

TEST(LocalCatalogJson, FindFileRefusesUnsafeAndAbsentNames) {
    ListingMirror f;
    // A directory with an image's extension, to show that a name alone is not enough: it has to
    // lead to a file.
    fs::create_directories(f.dir / "disks" / "folder.po");
    LocalCatalog m(f.dir);
    EXPECT_TRUE(m.findFile("zork.po"));
    EXPECT_TRUE(m.findFile("Aaa.po"));
    for (auto bad : {"", "../x.po", "..", "a/b.po", "a\\b.po", ".working", "missing.po",
                     "folder.po", "unknown.po"}) {
        EXPECT_FALSE(m.findFile(bad)) << bad;
    }
    // The catalog was loaded while the image existed, so the refusal below has to come from
    // looking at the disk at the time of the call.
    fs::remove(f.dir / "disks" / "zork.po");
    EXPECT_FALSE(m.findFile("zork.po"));
}

// ---- The user's own images and removal ----

TEST(LocalCatalogOwn, TouchedImageBecomesYoursQuietly) {
    MirrorFolder f;
    f.catalog({title("A", "a.po"), title("B", "b.po"), title("C", "c.po")});
    f.image("a.po");
    f.image("b.po");
    f.record({"a.po", "b.po", "c.po"});
    // b.po was recorded without a time: never judged by its time.
    auto text = readAll(f.dir / "images.tsv");
    // The first match is the start of the row, since the file name stands before the address,
    // which ends in the same text.
    auto at = text.find("b.po\t");
    auto line = text.substr(at, text.find('\n', at) - at);
    auto fields = Text::split(line, '\t', false);
    // Index 5 is the modification time, and 0 stands for not known.
    fields[5] = "0";
    text.replace(at, line.size(), Text::join(fields, "\t"));
    f.temp.write("Mirror/images.tsv", text);

    LocalCatalog m(f.dir);
    LogLines log;
    m.setOnLog(log.fn());
    int changes = 0;
    m.setOnChange([&] { ++changes; });
    m.markWritten(true);
    // No image was touched, so the quiet form reports nothing.
    EXPECT_EQ(changes, 0);
    // One second of difference from the recorded time is enough. The change to b.po is far larger
    // but has no recorded time to be compared with, so it keeps its status.
    setMtime(f.dir / "disks" / "a.po", mtimeOf(f.dir / "disks" / "a.po") + 1);
    setMtime(f.dir / "disks" / "b.po", 5);
    m.markWritten(true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(m.status("a.po"), "yours");
    EXPECT_EQ(m.status("b.po"), "");
    EXPECT_EQ(m.status("c.po"), "");
    EXPECT_FALSE(m.have().count("c.po"));
    EXPECT_TRUE(log.lines().empty());
    // The new state is on disk straight away, without a call to saveRecord.
    EXPECT_NE(readAll(f.dir / "images.tsv")
                  .find("a.po\thttp://127.0.0.1:1/files/a.po\t1024\t\"tag\"\tyours"),
              std::string::npos);
    m.markWritten(false);
    // With false the listener is called even though no image changed since the last call; with
    // true it was called just for the real change.
    EXPECT_EQ(changes, 2);
}

TEST(LocalCatalogOwn, CardWriteMakesAnImageYoursOnce) {
    MirrorFolder f;
    f.catalog({title("Game", "Game.po")});
    f.image("Game.po");
    f.record({"Game.po"});
    LocalCatalog m(f.dir);
    LogLines log;
    m.setOnLog(log.fn());
    EXPECT_TRUE(m.noteWrite("Game.po"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Game.po is yours now (written to); sync will leave it alone"});
    // Returns true for the write that changes the state. A repeated write and a name not in the
    // record both give false and log nothing.
    EXPECT_FALSE(m.noteWrite("Game.po"));
    EXPECT_FALSE(m.noteWrite("other.po"));
    EXPECT_EQ(log.lines().size(), 1u);
    // A second object on the same folder reads the state from disk, which proves that noteWrite
    // saved it.
    LocalCatalog again(f.dir);
    EXPECT_EQ(again.status("Game.po"), "yours");
}

TEST(LocalCatalogOwn, AddedImagesAreFoundAndProbed) {
    MirrorFolder f;
    f.catalog({title("Caf\xc3\xa9", "Caf\xc3\xa9.po")});
    f.image("Extra.PO");
    f.image("notes.txt");
    f.image(".hidden.po");
    f.image("Cafe\xcc\x81.po"); // the catalog's name, decomposed
    f.image("tiny.po", 10);     // too small to be an image
    fs::create_directories(f.dir / "disks" / "dir.po");
    fs::create_symlink(f.dir / "disks" / "Extra.PO", f.dir / "disks" / "link.po");
    LocalCatalog m(f.dir);
    auto added = m.addedList();
    // Extra.PO alone passes, as the extension is matched without regard to case. The others fail
    // for a foreign extension, a leading dot, a size that is too small, or being a directory or a
    // link. The decomposed name counts as the catalog's own file and so is not an added one.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].file(), "Extra.PO");
    EXPECT_EQ(added[0].bytes, ImageSize);
    // 1024 bytes are two blocks of 512.
    EXPECT_EQ(added[0].blocks, 2u);

    fs::remove(f.dir / "catalog.json");
    LocalCatalog bare(f.dir);
    // Without a catalog the folder is not treated as a mirror, so its images are not reported as
    // added.
    EXPECT_TRUE(bare.addedList().empty());
}

TEST(LocalCatalogOwn, AddedImagesWithEqualNamesOrderByFile) {
    MirrorFolder f;
    f.catalog({title("Zed", "zed.po")});
    // Created in reverse, so the order expected below cannot simply be the order of creation.
    f.image("b.po");
    f.image("a.po");
    LocalCatalog m(f.dir);
    auto added = m.addedList();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].file(), "a.po");
    EXPECT_EQ(added[1].file(), "b.po");
    EXPECT_EQ(m.addedNote(), " The 2 images you added to the folder stay where they are.");
}

TEST(LocalCatalogOwn, RemoveDeletesTheCatalogAndKeepsWhatTheUserAdded) {
    MirrorFolder f;
    // The fourth title has no image, so the warning below counts 3 titles and not 4.
    f.catalog({title("A", "a.po"), title("B", "b.po"), title("C", "c.po"), title("Evil", "x.po")});
    for (auto n : {"a.po", "b.po", "c.po"}) {
        f.image(n);
    }
    f.image("mine.po");
    f.image("notes.txt");
    f.image("a.po.part");
    f.image("stray.part");
    f.image(".DS_Store");
    f.record({"a.po", "b.po", "c.po"});
    // A record name that climbs out of the folder is never deleted.
    f.temp.write("outside.po", "keep");
    // The name is appended to the record by hand, because record() writes plain file names inside
    // the disks folder.
    auto text = readAll(f.dir / "images.tsv") + "../outside.po\tu\t1\t\tok\t0\t0\n";
    f.temp.write("Mirror/images.tsv", text);
    f.temp.write("Mirror/kept.json", "{}");
    LocalCatalog m(f.dir);
    // Marking an image as yours does not protect it from removal; it changes the wording of the
    // warning and the file is deleted with the rest.
    m.noteWrite("a.po");
    EXPECT_NE(m.removeWarning("this Mac").find("your 1 Yours (Local) copy, and changes made"),
              std::string::npos);
    // The size is 3 times 1024 bytes, which gives 3 KB. The added mine.po is left out of the count
    // and gets the closing sentence, in its singular form.
    EXPECT_EQ(m.removeWarning("this Mac"),
              "This deletes the entire local catalog from this Mac, all 3 image files (3 titles, "
              "3 KB). That includes your 1 Yours (Local) copy, and changes made to them are lost. "
              "To get the catalog back you have to download all of it again. The 1 image you "
              "added to the folder stays where it is.");
    LogLines log;
    m.setOnLog(log.fn());
    auto removed = m.remove();
    ASSERT_TRUE(removed);
    // Counts images alone. The two .part files and .DS_Store are deleted as well but not included,
    // while notes.txt stays.
    EXPECT_EQ(*removed, 3);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Vusk Catalog Local R/W removed: 3 image file(s) deleted from " + f.dir.string(),
                  "1 image you added is still in " + (f.dir / "disks").string()}));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(f.dir / "disks")) {
        left.insert(e.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"mine.po", "notes.txt"}));
    // The lock file belongs to this list because removal holds the folder's lock while it works
    // and has to let go of it at the end.
    for (auto n : {"images.tsv", "catalog.json", "kept.json", ".working"}) {
        EXPECT_FALSE(fs::exists(f.dir / n)) << n;
    }
    EXPECT_TRUE(fs::exists(f.temp.path() / "outside.po"));
    EXPECT_FALSE(m.enabled());
    EXPECT_FALSE(m.busy());
    EXPECT_EQ(m.synced(), 0);
}

TEST(LocalCatalogOwn, RemoveOfAnEmptyMirrorRemovesItsFolders) {
    MirrorFolder f;
    f.catalog({title("A", "a.po")});
    f.image(".DS_Store");
    LocalCatalog m(f.dir);
    // Zero is a completed removal with nothing to delete, which differs from the empty result
    // given when the folder is in use.
    EXPECT_EQ(m.remove(), 0);
    // The leftover .DS_Store has to be cleared too, or the folders would not be empty and could
    // not be removed.
    EXPECT_FALSE(fs::exists(f.dir));
}

TEST(LocalCatalogOwn, RemoveIsRefusedWhileAnotherHolds) {
    MirrorFolder f;
    f.catalog({title("A", "a.po")});
    f.image("a.po");
    f.record({"a.po"});
    // Process 1 on this host is running, so the lock is not stale and cannot be taken over.
    f.temp.write("Mirror/.working", "1\n" + thisHost() + "\n");
    LocalCatalog m(f.dir);
    LogLines log;
    m.setOnLog(log.fn());
    EXPECT_EQ(m.remove(), std::nullopt);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "Vusk Catalog Local R/W: another Image Manager is working in this folder"});
    EXPECT_TRUE(fs::exists(f.dir / "disks" / "a.po"));
    // No image is marked yours here, so the warning speaks of any such copies instead of giving a
    // number.
    EXPECT_EQ(m.removeWarning("this Mac").find("any Yours (Local) copies") != std::string::npos,
              true);
}

TEST(LocalCatalogConstants, DefaultFolderAndHosts) {
    // The default folder lies beside the given one, not inside it, and a closing slash on the
    // argument makes no difference.
    EXPECT_EQ(LocalCatalog::defaultDir("/home/u/Library"), fs::path("/home/u/Vusk Catalog Local/"));
    EXPECT_EQ(LocalCatalog::defaultDir("/home/u/Library/"),
              fs::path("/home/u/Vusk Catalog Local/"));
    // The result is in lower case and keeps the user and port, so addresses compare equal just
    // when those agree too. Without a scheme the text up to the first slash is the host.
    EXPECT_EQ(LocalCatalog::host("HTTPS://User@Ex.AMPLE:8080/x/y"), "user@ex.ample:8080");
    EXPECT_EQ(LocalCatalog::host("http:///x"), "");
    EXPECT_EQ(LocalCatalog::host("noscheme/x"), "noscheme");
    EXPECT_EQ(LocalCatalog::headHosts().size(), 2u);
    // The catalog's own address has to belong to this set, compared in the form host() returns, so
    // changing either one means checking the other.
    EXPECT_TRUE(LocalCatalog::headHosts().count(LocalCatalog::host(LocalCatalog::catalogURL())));
    EXPECT_EQ(LocalCatalog::cats().size(), 7u);
}

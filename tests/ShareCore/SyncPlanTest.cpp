/*
 * Tests how a sync plan is worked out from the new catalog, the titles held before, the record of
 * images, the files on disk and an optional reset. Helpers build these inputs from short names,
 * SyncPlan::make() turns them into a plan, and the plan is flattened to strings so that a table
 * can state the expected result of each case. Cases that need other download addresses or very
 * large sizes are added to the table in code. Two further tests cover the details of an adopted
 * image and the scan of a real folder.
 */
#include "mirror/SyncPlan.h"

#include <fstream>
#include <map>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vusk;
using json = nlohmann::json;
using Reset = LocalCatalog::Reset;

namespace {

// Its host is the one input() sets as catalogHost, so files without a copy address count as the
// catalog's own.
const std::string Site = "http://cat.example/d/";

LocalTitle title(const std::string& name, const std::string& file, std::uint64_t bytes,
                 std::vector<std::string> parts = {}, bool retired = false) {
    // Parts are given as bare file names and get the same address prefix as the title's own file.
    json parted = json::array();
    for (const auto& p : parts) {
        parted.push_back(Site + p);
    }
    auto t = LocalTitle::make(
        json{{"name", name}, {"url", Site + file}, {"bytes", bytes}, {"parts", parted}});
    // Being retired is not among the JSON fields given here, so it is set on the finished title.
    // The result of make() is used unchecked, so the arguments must form a valid title.
    t->retired = retired;
    return *t;
}

LocalImage image(const std::string& file, bool yours = false) {
    // Size 1 and time 5 are also the defaults of file(), so a recorded image and a found file made
    // without numbers agree with each other.
    LocalImage e;
    e.file = file;
    e.url = Site + file;
    e.bytes = 1;
    e.tag = "\"t\"";
    e.yours = yours;
    e.mtime = 5;
    return e;
}

SyncPlan::OnDisk file(std::uint64_t bytes = 1, std::int64_t mtime = 5) {
    // In order: exists, is a regular file, size, modification time. The table writes a link as
    // {true, false, 50, 9}.
    return {true, true, bytes, mtime};
}

// A work item as "file fetch|check src-host".
std::vector<std::string> workOf(const SyncPlan& plan) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < plan.work.size(); ++i) {
        // The plan's work is read by index through item(), which supplies the file, the source
        // address and whether to fetch. A result reads "a.po fetch cat.example".
        auto w = plan.item(i);
        out.push_back(w.file + (w.fetch ? " fetch " : " check ") + LocalCatalog::host(w.src));
    }
    return out;
}

std::vector<std::string> namesOf(const std::vector<LocalTitle>& titles) {
    std::vector<std::string> out;
    for (const auto& t : titles) {
        // The suffix lets one string comparison check both the order of titles and which of them
        // are retired.
        out.push_back(std::string(t.name()) + (t.retired ? " (retired)" : ""));
    }
    return out;
}

// The table fills this by position, so a field added or moved here shifts the meaning of every
// row. Fields not given stay empty, zero or false.
struct Expected {
    std::vector<std::string> work;
    // Sum of the catalog's sizes for the files to fetch; files that are merely checked add
    // nothing.
    std::uint64_t need = 0;
    // Recorded images to forget, whether or not their files are still in the folder.
    std::vector<std::string> gone;
    // The part of gone whose files are in the folder and would have to be deleted.
    std::vector<std::string> presentGone;
    // Set when presentGone is too large a share of the copy. The lists are still filled in then.
    bool tooMany = false;
    // Titles no longer in the catalog that stay, retired, because a present image of theirs is the
    // user's.
    std::vector<std::string> kept;
    // The kept titles that were not already retired before this plan.
    std::vector<std::string> newlyRetired;
    // Catalog files found in the folder without a record, taken over as the user's instead of
    // being fetched.
    std::vector<std::string> adopted;
    // Images of the user given up by a reset because the catalog no longer has them.
    std::vector<std::string> notYours;
    // The whole resulting title list in order, with kept titles among those of the catalog.
    std::vector<std::string> titles;
};

// A plan's input with the record it reads, which it holds in place.
struct Input {
    SyncPlan::Input in;
    // Held by a shared pointer because in.record is a plain pointer to it. Copying an Input into a
    // Case leaves the record at the same address, so that pointer stays valid.
    std::shared_ptr<ImageRecord> record;
};

struct Case {
    std::string name;
    Input input;
    Expected expected;
};

// The files of the catalog found in "disks", by name.
using Found = std::map<std::string, SyncPlan::OnDisk>;

// Builds a complete input. Being recorded, being marked present and being found on disk are three
// separate arguments, so a case can make them disagree, for example a recorded image whose file is
// missing.
Input input(std::vector<LocalTitle> catalog, std::vector<LocalImage> recorded = {},
            std::vector<std::string> have = {}, Found found = {}, Reset reset = Reset::none(),
            std::vector<LocalTitle> before = {}) {
    Input made;
    auto& in = made.in;
    // The titles held before this sync, from which a retired title can be taken once the catalog
    // has dropped it.
    in.titles = std::make_shared<const std::vector<LocalTitle>>(std::move(before));
    in.catalog = std::make_shared<const std::vector<LocalTitle>>(std::move(catalog));
    made.record = std::make_shared<ImageRecord>();
    for (auto& e : recorded) {
        made.record->put(e);
    }
    // A record entry does not imply a file in the folder; presence is set on its own, here for the
    // names in have.
    for (const auto& f : have) {
        made.record->setPresent(f, true);
    }
    in.record = made.record.get();
    in.reset = std::move(reset);
    in.catalogHost = "cat.example";
    auto lookUp = [&found](std::string_view file) {
        auto it = found.find(std::string(file));
        // A file not listed gives a default OnDisk, which stands for nothing found.
        return it == found.end() ? SyncPlan::OnDisk{} : it->second;
    };
    // Disk results are stored by place, not by name: each title's own file, then its parts, in
    // catalog order. For A with a2.po followed by B, a.po is 0, a2.po is 1 and b.po is 2. The
    // count goes up for missing files too, or every later result would belong to the wrong file.
    std::uint32_t place = 0;
    for (const auto& t : *in.catalog) {
        in.disk.add(place++, lookUp(t.file()));
        for (auto p : t.parts()) {
            in.disk.add(place++, lookUp(p.file));
        }
    }
    return made;
}

SyncPlan plan(const Input& i) {
    return SyncPlan::make(i.in);
}

// n recorded images of no catalog title, the first `present` of them in the folder.
Input manyGone(int n, int present) {
    std::vector<LocalImage> record;
    std::vector<std::string> have;
    for (int i = 0; i < n; ++i) {
        // Starting at 100 keeps all numbers at three digits, so the order by name is also the
        // order by number that goneNames() returns.
        auto f = "g" + std::to_string(100 + i) + ".po";
        record.push_back(image(f));
        if (i < present) {
            have.push_back(f);
        }
    }
    // The one catalog title is not recorded, so each such plan also fetches a.po with its 7 bytes.
    return input({title("A", "a.po", 7)}, record, have);
}

std::vector<std::string> goneNames(int present) {
    std::vector<std::string> out;
    for (int i = 0; i < present; ++i) {
        // Must form the same names as manyGone(). The table calls this with the full count for
        // gone and with the present count for presentGone.
        out.push_back("g" + std::to_string(100 + i) + ".po");
    }
    return out;
}

} // namespace

// Each row changes a few inputs and states the whole plan, so an unwanted effect on another list
// fails as well. The manyGone rows fix the limit for deletions: of 20 recorded images 8 present
// ones may go although that is over a quarter, but 9 may not; of 40 recorded, 10 may go and 11 may
// not. Gone images missing from the folder do not count towards it.
TEST(SyncPlan, Table) {
    // Sizes such as 1, 2, 4 and 8 make each sum show which files were counted: 15 means all four.
    // Where d.po is named three times it counts once, with the 30 of title B, and c.po adds 5 to
    // make 35.
    std::vector<Case> cases = {
        // The catalog's order of titles is kept; the work goes in the record's order.
        {"first download fetches every image and part",
         input({title("B", "b.po", 200), title("A", "a.po", 100, {"a2.po"})}),
         {{"a.po fetch cat.example", "a2.po fetch cat.example", "b.po fetch cat.example"},
          300,
          {},
          {},
          false,
          {},
          {},
          {},
          {},
          {"B", "A"}}},
        {"work in the record's order, case and accents folded",
         input({title("b", "b.po", 1), title("Á", "Á.po", 2), title("a", "a.po", 4),
                title("B", "B.po", 8)}),
         {{"a.po fetch cat.example", "B.po fetch cat.example", "b.po fetch cat.example",
           "Á.po fetch cat.example"},
          15,
          {},
          {},
          false,
          {},
          {},
          {},
          {},
          {"b", "Á", "a", "B"}}},
        {"a file named again takes the bytes of the last title whose own file it is",
         input({title("A", "d.po", 100), title("B", "d.po", 30), title("C", "c.po", 5, {"d.po"})}),
         {{"c.po fetch cat.example", "d.po fetch cat.example"},
          35,
          {},
          {},
          false,
          {},
          {},
          {},
          {},
          {"A", "B", "C"}}},
        {"recorded and present images are only checked",
         input({title("A", "a.po", 100), title("B", "b.po", 200)}, {image("a.po")}, {"a.po"},
               {{"a.po", file()}}),
         {{"a.po check cat.example", "b.po fetch cat.example"},
          200,
          {},
          {},
          false,
          {},
          {},
          {},
          {},
          {"A", "B"}}},
        {"a recorded image missing from the folder is fetched",
         input({title("A", "a.po", 100)}, {image("a.po")}),
         {{"a.po fetch cat.example"}, 100, {}, {}, false, {}, {}, {}, {}, {"A"}}},
        {"a reset image is fetched again",
         input({title("A", "a.po", 100), title("B", "b.po", 200)}, {image("a.po"), image("b.po")},
               {"a.po", "b.po"}, {{"a.po", file()}, {"b.po", file()}}, Reset::files({"b.po"})),
         {{"a.po check cat.example", "b.po fetch cat.example"},
          200,
          {},
          {},
          false,
          {},
          {},
          {},
          {},
          {"A", "B"}}},
        {"reset yours fetches the user's images again",
         input({title("A", "a.po", 100), title("B", "b.po", 200)},
               {image("a.po", true), image("b.po")}, {"a.po", "b.po"},
               {{"a.po", file()}, {"b.po", file()}}, Reset::yours()),
         {{"a.po fetch cat.example", "b.po check cat.example"},
          100,
          {},
          {},
          false,
          {},
          {},
          {},
          {},
          {"A", "B"}}},
        {"an unrecorded catalog file in the folder is adopted as the user's",
         input({title("A", "a.po", 100)}, {}, {}, {{"a.po", file(50, 9)}}),
         {{"a.po check cat.example"}, 0, {}, {}, false, {}, {}, {"a.po"}, {}, {"A"}}},
        {"a link is not adopted",
         input({title("A", "a.po", 100)}, {}, {}, {{"a.po", {true, false, 50, 9}}}),
         {{"a.po fetch cat.example"}, 100, {}, {}, false, {}, {}, {}, {}, {"A"}}},
        {"a reset file is not adopted",
         input({title("A", "a.po", 100)}, {}, {}, {{"a.po", file()}}, Reset::files({"a.po"})),
         {{"a.po fetch cat.example"}, 100, {}, {}, false, {}, {}, {}, {}, {"A"}}},
        {"an image gone from the catalog is forgotten and deleted",
         input({title("A", "a.po", 100)}, {image("a.po"), image("x.po"), image("y.po")},
               {"a.po", "x.po"}, {{"a.po", file()}}),
         {{"a.po check cat.example"}, 0, {"x.po", "y.po"}, {"x.po"}, false, {}, {}, {}, {}, {"A"}}},
        {"the user's image of a gone title keeps the title, retired",
         input({title("A", "a.po", 100)}, {image("a.po"), image("x.po", true), image("x2.po")},
               {"a.po", "x.po", "x2.po"}, {{"a.po", file()}}, Reset::none(),
               {title("A", "a.po", 100), title("X", "x.po", 10, {"x2.po"})}),
         {{"a.po check cat.example"},
          0,
          {},
          {},
          false,
          {"X (retired)"},
          {"X"},
          {},
          {},
          {"A", "X (retired)"}}},
        {"a title retired before is not newly retired",
         input({title("A", "a.po", 100)}, {image("x.po", true)}, {"x.po"}, {}, Reset::none(),
               {title("X", "x.po", 10, {}, true)}),
         {{"a.po fetch cat.example"},
          100,
          {},
          {},
          false,
          {"X (retired)"},
          {},
          {},
          {},
          {"A", "X (retired)"}}},
        {"a retired title placed first moves the catalog's titles, each keeping its bytes",
         input({title("B", "b.po", 100), title("C", "c.po", 30)}, {image("a.po", true)}, {"a.po"},
               {}, Reset::none(), {title("A", "a.po", 1)}),
         {{"b.po fetch cat.example", "c.po fetch cat.example"},
          130,
          {},
          {},
          false,
          {"A (retired)"},
          {"A"},
          {},
          {},
          {"A (retired)", "B", "C"}}},
        {"the user's image missing from the folder keeps no title",
         input({title("A", "a.po", 100)}, {image("x.po", true)}, {}, {}, Reset::none(),
               {title("X", "x.po", 10)}),
         {{"a.po fetch cat.example"}, 100, {"x.po"}, {}, false, {}, {}, {}, {}, {"A"}}},
        {"the user's present image of no title stays",
         input({title("A", "a.po", 100)}, {image("x.po", true)}, {"x.po"}),
         {{"a.po fetch cat.example"}, 100, {}, {}, false, {}, {}, {}, {}, {"A"}}},
        {"reset yours gives up the user's images no longer in the catalog",
         input({title("A", "a.po", 100)}, {image("x.po", true)}, {"x.po"}, {}, Reset::yours(),
               {title("X", "x.po", 10)}),
         {{"a.po fetch cat.example"}, 100, {"x.po"}, {"x.po"}, false, {}, {}, {}, {"x.po"}, {"A"}}},
        {"gone names in the record's order",
         input({title("A", "a.po", 100)}, {image("b.po"), image("C.po"), image("a2.po")}),
         {{"a.po fetch cat.example"},
          100,
          {"a2.po", "b.po", "C.po"},
          {},
          false,
          {},
          {},
          {},
          {},
          {"A"}}},
        {"eight of a small copy are deleted",
         manyGone(20, 8),
         {{"a.po fetch cat.example"},
          7,
          goneNames(20),
          goneNames(8),
          false,
          {},
          {},
          {},
          {},
          {"A"}}},
        {"nine of a small copy are too many",
         manyGone(20, 9),
         {{"a.po fetch cat.example"}, 7, goneNames(20), goneNames(9), true, {}, {}, {}, {}, {"A"}}},
        {"a quarter of a larger copy is deleted",
         manyGone(40, 10),
         {{"a.po fetch cat.example"},
          7,
          goneNames(40),
          goneNames(10),
          false,
          {},
          {},
          {},
          {},
          {"A"}}},
        {"over a quarter of a larger copy is too many",
         manyGone(40, 11),
         {{"a.po fetch cat.example"},
          7,
          goneNames(40),
          goneNames(11),
          true,
          {},
          {},
          {},
          {},
          {"A"}}},
    };
    {
        // Images with a copy host are fetched from it, after the catalog's own hosts' and
        // grouped by host.
        auto in = input({title("A", "a.po", 1), title("B", "b.po", 2), title("C", "c.po", 4),
                         title("D", "d.po", 8)});
        // The map leads from the catalog's address of a file to the address of its copy. D has no
        // entry, so it stays with the catalog's host and goes first although its name is last;
        // then mm.example comes before zz.example.
        in.in.mirror =
            std::make_shared<const CopyMap>(CopyMap{{Site + "a.po", "http://zz.example/a.po"},
                                                    {Site + "b.po", "http://mm.example/b.po"},
                                                    {Site + "c.po", "http://zz.example/c.po"}});
        // The case gets a copy of the input that shares the same record, so it stays usable after
        // this block ends.
        cases.push_back({"copy hosts",
                         in,
                         {{"d.po fetch cat.example", "b.po fetch mm.example",
                           "a.po fetch zz.example", "c.po fetch zz.example"},
                          15,
                          {},
                          {},
                          false,
                          {},
                          {},
                          {},
                          {},
                          {"A", "B", "C", "D"}}});
    }
    {
        // Hosts are grouped as lower-cased, the catalog's own one in any case first, whether
        // named by a title's address or by its copy's; an address without a scheme is a host of
        // its own.
        auto in = input({title("A", "a.po", 1), title("B", "b.po", 1), title("C", "c.po", 1),
                         title("D", "d.po", 1), title("E", "e.po", 1), title("F", "f.po", 1)});
        // ZZ.example and zz.EXAMPLE become one host, which puts a.po and c.po next to each other.
        // Cat.Example becomes the catalog's host and moves b.po to the front. The bytes c3 89 and
        // c3 a9 are the capital and small form of one accented letter in UTF-8, so lower-casing
        // has to reach beyond ASCII for e.po and f.po to share a host.
        in.in.mirror = std::make_shared<const CopyMap>(
            CopyMap{{Site + "a.po", "http://ZZ.example/a.po"},
                    {Site + "b.po", "http://Cat.Example/b.po"},
                    {Site + "c.po", "http://zz.EXAMPLE/c.po"},
                    {Site + "d.po", "d.po"},
                    {Site + "e.po", "http://\xc3\x89t\xc3\xa9.example/e.po"},
                    {Site + "f.po", "http://\xc3\xa9T\xc3\xa9.example/f.po"}});
        cases.push_back({"hosts as lower-cased",
                         in,
                         {{"b.po fetch cat.example", "d.po fetch d.po", "a.po fetch zz.example",
                           "c.po fetch zz.example", "e.po fetch \xc3\xa9t\xc3\xa9.example",
                           "f.po fetch \xc3\xa9t\xc3\xa9.example"},
                          6,
                          {},
                          {},
                          false,
                          {},
                          {},
                          {},
                          {},
                          {"A", "B", "C", "D", "E", "F"}}});
    }
    {
        // A claim past the largest image a download takes is no room it will take; one at
        // that bound still counts.
        const std::uint64_t largest = ImageDownloader::maxImageBytes;
        // Added plainly, UINT64_MAX - 1 and 5 would wrap round to 3. With the two oversized claims
        // left out the sum is 5 + largest, while all four files are still on the list to fetch.
        auto in = input({title("A", "a.po", UINT64_MAX - 1), title("B", "b.po", 5),
                         title("C", "c.po", largest), title("D", "d.po", largest + 1)});
        cases.push_back({"claims past the largest image count nothing",
                         in,
                         {{"a.po fetch cat.example", "b.po fetch cat.example",
                           "c.po fetch cat.example", "d.po fetch cat.example"},
                          5 + largest,
                          {},
                          {},
                          false,
                          {},
                          {},
                          {},
                          {},
                          {"A", "B", "C", "D"}}});
    }
    // The checks in this loop do not stop the test, and each carries the case's name, so one run
    // reports every row that fails.
    for (const auto& c : cases) {
        // The new variable hides the helper of the same name even in its own initialiser, hence
        // the leading colons.
        auto plan = ::plan(c.input);
        const auto& e = c.expected;
        EXPECT_EQ(workOf(plan), e.work) << c.name;
        EXPECT_EQ(plan.need, e.need) << c.name;
        // The expected count comes from the expected work strings, so rows need not state it. The
        // spaces around the word keep a file name from matching by accident.
        auto fetches = std::count_if(e.work.begin(), e.work.end(), [](const std::string& w) {
            return w.find(" fetch ") != std::string::npos;
        });
        EXPECT_EQ(plan.fetches, fetches) << c.name;
        EXPECT_EQ(plan.gone, e.gone) << c.name;
        EXPECT_EQ(plan.presentGone, e.presentGone) << c.name;
        EXPECT_EQ(plan.tooMany, e.tooMany) << c.name;
        EXPECT_EQ(namesOf(plan.kept), e.kept) << c.name;
        EXPECT_EQ(plan.newlyRetired, e.newlyRetired) << c.name;
        std::vector<std::string> adopted;
        for (std::size_t i = 0; i < plan.adopted.size(); ++i) {
            // An adopted image is built on request from its index. It must be marked as the user's
            // and carry the catalog's address, although no download took place.
            auto a = plan.adoptedImage(i);
            adopted.push_back(a.file);
            EXPECT_TRUE(a.yours) << c.name;
            EXPECT_EQ(a.url, Site + a.file) << c.name;
        }
        EXPECT_EQ(adopted, e.adopted) << c.name;
        EXPECT_EQ(plan.notYours, e.notYours) << c.name;
        EXPECT_EQ(namesOf(*plan.titles), e.titles) << c.name;
    }
}

TEST(SyncPlan, AdoptedImageTakesItsFileSizeAndTime) {
    // The catalog claims 100 bytes while the file has 50, so the checks below show which of the
    // two is recorded.
    auto made = plan(input({title("A", "a.po", 100)}, {}, {}, {{"a.po", file(50, 9)}}));
    // Stops here if nothing was adopted, because index 0 would then not exist.
    ASSERT_EQ(made.adopted.size(), 1u);
    auto adopted = made.adoptedImage(0);
    EXPECT_EQ(adopted.bytes, 50u);
    EXPECT_EQ(adopted.mtime, 9);
    EXPECT_EQ(adopted.tag, "");
}

TEST(SyncPlan, LookFindsFilesLinksAndNothing) {
    // The process number keeps test programs running at the same time out of each other's folder.
    auto dir =
        std::filesystem::temp_directory_path() / ("sync-plan-look-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "a.po") << "12345"; }
    // A relative target is resolved from the link's own folder, so this leads to the a.po beside
    // it.
    std::filesystem::create_symlink("a.po", dir / "link.po");
    // A link can be created without its target existing, which gives the case of a link that leads
    // nowhere.
    std::filesystem::create_symlink("none.po", dir / "dangling.po");
    // The four names take places 0 to 3: a.po, link.po, dangling.po and missing.po.
    auto disk = SyncPlan::look(
        dir, {title("A", "a.po", 1, {"link.po", "dangling.po"}), title("M", "missing.po", 1)});
    // Removed before the checks, so that a failed ASSERT cannot leave the folder behind. The
    // result has to hold all it needs by now.
    std::filesystem::remove_all(dir);
    // By place in the catalog's order (each title's file, then its parts'); a link that leads
    // nowhere and a missing file are nothing found.
    EXPECT_EQ(disk.found(), 2u);
    ASSERT_TRUE(disk.at(0));
    EXPECT_TRUE(disk.at(0)->exists);
    EXPECT_TRUE(disk.at(0)->regular);
    EXPECT_EQ(disk.at(0)->bytes, 5u);
    ASSERT_TRUE(disk.at(1));
    EXPECT_TRUE(disk.at(1)->exists);
    // The link is followed to see that something exists, yet it does not count as a regular file.
    // The table's case of a link that is not adopted rests on this difference.
    EXPECT_FALSE(disk.at(1)->regular);
    EXPECT_FALSE(disk.at(2));
    EXPECT_FALSE(disk.at(3));
    // One place past the last name gives nothing, like a file that was not found.
    EXPECT_FALSE(disk.at(4));
}

/*
 * Tests the functions of FolderWalk, mostly on real files and links made in a TempFolder. The walk
 * turns a library folder into a sorted list of WalkedFile, each holding a path and its folder
 * relative to the library; folders() and inFolders() take such a list further. resolve() goes the
 * other way, from a requested path to a file, and accepts links that the walk leaves out as long
 * as they end inside the library. For relativeFolder() an empty folder means the library itself,
 * while no value means that the path is not below it.
 */
#include "library/FolderWalk.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "common/Text.h"

using namespace vusk;
using vusk::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the walk, so that one comparison checks the sort as well as which files are
// listed.
std::vector<std::string> relPaths(const std::vector<WalkedFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) {
        out.push_back(f.relPath());
    }
    return out;
}

} // namespace

// A package is known by its ending even in mixed case, as Kit.FrameWork shows, while a dot
// elsewhere in a name, as in Not.a.package, makes none. The folder "files" is left out only at the
// top of the library and only in that spelling: Files/x.po and Games/files/x.po stay.
TEST(FolderWalk, ListsShareableFilesSortedAndLeavesOutHiddenPackagesLinksAndTheFilesFolder) {
    TempFolder outside;
    auto outsideFile = outside.write("elsewhere.po");
    TempFolder lib;
    // Written in an order unlike the expected one, so the sort is seen at work.
    for (const char* name :
         {"cherry.po", "Banana.po", "apple.po", "Games/Arcade/Pac.po", ".DS_Store", ".hidden.po",
          ".stash/in-hidden.po", "Games/.stash/deep.po", "Tool.app/Contents/inside.po",
          "Kit.FrameWork/inside.po", "files/report.txt", "files/old/x.po", "Files/x.po",
          "files2/x.po", "Games/files/x.po", "Not.a.package/kept.po"}) {
        lib.write(name);
    }
    // Even a link to a file inside the library is left out of the list, so Pac.po appears once,
    // under its real folder.
    fs::create_symlink(lib.path() / "Games/Arcade/Pac.po", lib.path() / "Games/Link.po");
    fs::create_symlink(outsideFile, lib.path() / "Out.po");
    fs::create_directory_symlink(lib.path() / "Games", lib.path() / "GamesLink");
    fs::create_directory_symlink(outside.path(), lib.path() / "OutDir");
    fs::create_symlink(lib.path() / "nowhere.po", lib.path() / "Dangling.po");
    // A link to itself can be made because the target is not looked up then; following it later
    // fails, which must not stop the walk.
    fs::create_symlink(lib.path() / "Loop.po", lib.path() / "Loop.po");
    // A pipe has a shareable name but is no regular file, and opening one to read would wait for a
    // writer.
    ASSERT_EQ(::mkfifo((lib.path() / "pipe.po").c_str(), 0600), 0);

    auto files = FolderWalk::files(lib.path());

    // The order ignores case: Banana.po stands between apple.po and cherry.po, where a comparison
    // of bytes would put it first.
    EXPECT_EQ(relPaths(files),
              (std::vector<std::string>{"apple.po", "Banana.po", "cherry.po", "Files/x.po",
                                        "files2/x.po", "Games/Arcade/Pac.po", "Games/files/x.po",
                                        "Not.a.package/kept.po"}));
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0], (WalkedFile{lib.path() / "apple.po", ""}));
    // The folder has no slash at either end, and with the file's name it gives back the relative
    // path Games/Arcade/Pac.po.
    EXPECT_EQ(files[5], (WalkedFile{lib.path() / "Games/Arcade/Pac.po", "Games/Arcade"}));
}

// A name that is not UTF-8 (possible on Linux) could never be asked for by a URL: neither such
// a file nor anything in a folder so named is listed. Latin-1 "é" is the byte E9.
TEST(FolderWalk, NamesThatAreNotUtf8AreLeftOut) {
    TempFolder lib;
    // In "Jeux/Deep \xE9/Deeper/x.po" the file's name and its nearest folder are valid and only a
    // folder further up is not, so each part of the path counts.
    for (const char* name : {"Caf\xE9.po", "Caf\xC3\xA9.po", "Jeux \xE9t\xE9/Inner.po",
                             "Jeux/Deep \xE9/Deeper/x.po", "Jeux/kept.po"}) {
        lib.write(name);
    }
    EXPECT_EQ(relPaths(FolderWalk::files(lib.path())),
              (std::vector<std::string>{"Caf\u00e9.po", "Jeux/kept.po"}));
}

// A library that cannot be walked gives an empty list, not an exception, so a caller cannot tell
// it from an empty folder by the result.
TEST(FolderWalk, MissingOrNonFolderLibraryGivesNothing) {
    TempFolder lib;
    auto file = lib.write("plain.po");
    EXPECT_TRUE(FolderWalk::files(lib.path() / "missing").empty());
    EXPECT_TRUE(FolderWalk::files(file).empty());
}

// A folder that cannot be opened costs the list only the files below it.
TEST(FolderWalk, UnreadableFolderIsPassedOverAndTheWalkGoesOn) {
    if (!vusk::testing::permissionsBind()) {
        GTEST_SKIP() << "the superuser reads every folder";
    }
    TempFolder lib;
    lib.write("A/before.po");
    lib.write("Locked/secret.po");
    lib.write("Z/after.po");
    fs::permissions(lib.path() / "Locked", fs::perms::none);
    EXPECT_EQ(relPaths(FolderWalk::files(lib.path())),
              (std::vector<std::string>{"A/before.po", "Z/after.po"}));
}

TEST(FolderWalk, RelativeFolderAndPath) {
    struct Case {
        const char* file;
        const char* root;
        // An empty text is a file directly in the root; no value is a path that is not below the
        // root.
        std::optional<std::string> folder;
        std::optional<std::string> relPath;
    };
    // Dots are taken out before the comparison, so /lib/../etc/passwd counts as /etc/passwd and
    // falls outside. The root must match whole parts in the same case: /library and /Lib are not
    // /lib. The root is not below itself, and a slash at its end changes nothing.
    const Case cases[] = {
        {"/lib/a.po", "/lib", "", "a.po"},
        {"/lib/a.po", "/lib/", "", "a.po"},
        {"/lib/Games/Arcade/x.po", "/lib", "Games/Arcade", "Games/Arcade/x.po"},
        {"/lib/Games/../x.po", "/lib", "", "x.po"},
        {"/lib/./Games/x.po", "/lib/.", "Games", "Games/x.po"},
        {"/lib", "/lib", std::nullopt, std::nullopt},
        {"/lib/", "/lib", std::nullopt, std::nullopt},
        {"/library/x.po", "/lib", std::nullopt, std::nullopt},
        {"/Lib/x.po", "/lib", std::nullopt, std::nullopt},
        {"/lib/../etc/passwd", "/lib", std::nullopt, std::nullopt},
        {"/x.po", "/", "", "x.po"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " under " + c.root);
        EXPECT_EQ(FolderWalk::relativeFolder(c.file, c.root), c.folder);
        EXPECT_EQ(FolderWalk::relPath(c.file, c.root), c.relPath);
    }
}

TEST(FolderWalk, EncodePathEncodesEachPartOnItsOwn) {
    // The slashes split the path and are not encoded; empty parts vanish, so "/x//y/" becomes
    // "x/y". Other text is encoded byte by byte, with "Ü" giving %C3%9C, and a percent sign is
    // encoded as well, so the input must not be encoded already. The literal for "Über" is broken
    // in two because the "b" and "e" would otherwise be read as more hex digits.
    const std::pair<const char*, const char*> cases[] = {
        {"Games/Lode Runner.po", "Games/Lode%20Runner.po"},
        {"Disk #2 (A+B).2mg", "Disk%20%232%20%28A%2BB%29.2mg"},
        {"\xC3\x9C"
         "ber/a_b-c~d.po",
         "%C3%9Cber/a_b-c~d.po"},
        {"/x//y/", "x/y"},
        {"~x-y_z.2mg", "~x-y_z.2mg"},
        {"100%.po", "100%25.po"},
        {"a\\b?c", "a%5Cb%3Fc"},
        {"", ""},
        {"///", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(FolderWalk::encodePath(in), out) << in;
    }
}

TEST(FolderWalk, ResolveFindsFilesInsideTheLibraryOnly) {
    TempFolder outside;
    auto outsideFile = outside.write("secret.po");
    TempFolder lib;
    lib.write("Games/Lode Runner.po");
    lib.write("100%.po");
    lib.write("Secret.po");
    // These three files exist, so the requests for them below get no value because of their names,
    // not because nothing is there.
    lib.write(".profile");
    lib.write("Games/.x.po");
    lib.write("a\\b.po");
    fs::create_symlink(outsideFile, lib.path() / "Games/Out.po");
    fs::create_directory_symlink(outside.path(), lib.path() / "OutDir");
    fs::create_symlink(lib.path() / "Secret.po", lib.path() / "Games/In.po");
    fs::create_directory_symlink(lib.path() / "Games", lib.path() / "GamesLink");
    fs::create_symlink(lib.path() / "nowhere.po", lib.path() / "Dangling.po");

    // A file reached through a link inside the library keeps the path that was asked for, not the
    // link's target. The texts with a zero byte are given their lengths, 10 + 1 + 2 = 13 and 10 +
    // 1 = 11, since a plain literal would end at that byte; a C call would likewise see just
    // /Secret.po, which exists.
    const std::pair<std::string, std::optional<fs::path>> cases[] = {
        {"/Games/Lode Runner.po", lib.path() / "Games/Lode Runner.po"},
        {"Games//Lode Runner.po", lib.path() / "Games/Lode Runner.po"},
        {"/100%.po", lib.path() / "100%.po"},
        {"/Games/In.po", lib.path() / "Games/In.po"},
        {"/GamesLink/Lode Runner.po", lib.path() / "GamesLink/Lode Runner.po"},
        {"/Games/Lode%20Runner.po", std::nullopt}, // decoded once already: "%20" is literal
        {"/Games/../Secret.po", std::nullopt},
        {"/./Secret.po", std::nullopt},
        {"/.profile", std::nullopt},
        {"/Games/.x.po", std::nullopt},
        {"/a\\b.po", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/Games", std::nullopt},
        {"/Games/Out.po", std::nullopt},
        {"/OutDir/secret.po", std::nullopt},
        {"/Dangling.po", std::nullopt},
        {"/Missing.po", std::nullopt},
        {std::string("/Secret.po\0/x", 13), std::nullopt},
        {std::string("/Secret.po\0", 11), std::nullopt},
    };
    for (const auto& [request, expected] : cases) {
        SCOPED_TRACE(request);
        EXPECT_EQ(FolderWalk::resolve(request, lib.path()), expected);
    }
}

// Disk.po really lies in "real", so comparing its resolved path with the unresolved "lib" would
// put it outside. The answer still begins with the library folder as the caller gave it.
TEST(FolderWalk, ResolveWorksThroughALinkedLibraryFolder) {
    TempFolder base;
    base.write("real/Disk.po");
    fs::create_directory_symlink(base.path() / "real", base.path() / "lib");
    EXPECT_EQ(FolderWalk::resolve("/Disk.po", base.path() / "lib"),
              base.path() / "lib" / "Disk.po");
}

TEST(FolderWalk, FoldersListsEveryAncestorOnceSorted) {
    // "b/c" brings in its ancestor "b", which is also given by itself yet listed once. The empty
    // folder is the library and adds no entry.
    EXPECT_EQ(FolderWalk::folders(std::vector<std::string>{"b/c", "A", "", "b"}),
              (std::vector<std::string>{"A", "b", "b/c"}));
    EXPECT_EQ(FolderWalk::folders(std::vector<std::string>{"A/B/C", "//x//y/", "A/B"}),
              (std::vector<std::string>{"A", "A/B", "A/B/C", "x", "x/y"}));
    // For walked files the ancestors come from the folder field, so nothing of the leading /l
    // shows up.
    EXPECT_EQ(FolderWalk::folders(std::vector<WalkedFile>{
                  {"/l/Games/Arcade/a.po", "Games/Arcade"}, {"/l/top.po", ""}, {"/l/b/x.po", "b"}}),
              (std::vector<std::string>{"b", "Games", "Games/Arcade"}));
}

TEST(FolderWalk, RealPathResolvesLinksAndDotsAndKeepsWhatItCannotResolve) {
    TempFolder lib;
    lib.write("real/file.po");
    fs::create_directory_symlink(lib.path() / "real", lib.path() / "link");
    // The expected path is made canonical too, as the temporary folder may itself be reached
    // through a link.
    auto real = fs::canonical(lib.path() / "real/file.po").string();
    EXPECT_EQ(FolderWalk::realPath((lib.path() / "link/../real/./file.po").string()), real);
    EXPECT_EQ(FolderWalk::realPath((lib.path() / "link/file.po").string()), real);
    auto missing = (lib.path() / "missing.po").string();
    EXPECT_EQ(FolderWalk::realPath(missing), missing);
    // The 7 bytes are "/tmp", a zero and "/x". A C call would stop at the zero and resolve /tmp,
    // so the text must come back whole instead.
    std::string withZero("/tmp\0/x", 7);
    EXPECT_EQ(FolderWalk::realPath(withZero), withZero);
}

// Each walked file is visited once, by its name in its open folder; a file whose folder is gone
// since the walk is passed over, and one not shaped as the walk makes them is visited by its path.
TEST(FolderWalk, InFoldersVisitsEachFileOnceByItsNameInItsFolder) {
    TempFolder lib;
    for (const char* name :
         {"top.po", "A/a.po", "A/B/b.po", "A/B/c.po", "A B/d.po", "Gone/e.po", "Z/Y/X/f.po"}) {
        lib.write(name);
    }
    auto files = FolderWalk::files(lib.path());
    ASSERT_EQ(files.size(), 7u);
    // This folder does not match the path, so the file cannot be reached by its name in that
    // folder.
    files.push_back(WalkedFile{lib.path() / "A/a.po", "Not/Its/Folder"});
    // Renamed after the walk, so the list still names Gone/e.po while its folder can no longer be
    // opened.
    fs::rename(lib.path() / "Gone", lib.path() / "Went");

    std::vector<int> visits(files.size());
    FolderWalk::inFolders(files, [&](int at, const char* name, std::size_t index) {
        ASSERT_LT(index, files.size());
        ++visits[index];
        const auto& url = files[index].url;
        if (files[index].folder == "Not/Its/Folder") {
            EXPECT_EQ(at, AT_FDCWD);
            EXPECT_EQ(name, url.string());
        } else {
            EXPECT_EQ(name, url.filename().string());
        }
        struct stat viaFolder {};
        struct stat viaPath {};
        // Both ways must lead to the same inode, which shows that the descriptor is open on the
        // file's own folder. A failed ASSERT here leaves this visit, not the whole test.
        ASSERT_EQ(::fstatat(at, name, &viaFolder, AT_SYMLINK_NOFOLLOW), 0) << url;
        ASSERT_EQ(::stat(url.c_str(), &viaPath), 0);
        EXPECT_EQ(viaFolder.st_ino, viaPath.st_ino) << url;
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(visits[i], files[i].folder == "Gone" ? 0 : 1) << files[i].url;
    }
}

// A visit may take a file's URL and folder over (the disk catalog's scan moves them into its
// images): every file is still visited once, in its own folder, however short the folders'
// names are (short texts live inside the string that is taken over).
TEST(FolderWalk, InFoldersLetsAVisitTakeTheFilesOver) {
    TempFolder lib;
    for (const char* name : {"top.po", "A/a.po", "A/B/b.po", "A/B/c.po", "A B/d.po", "A/C/e.po",
                             "B/f.po", "Z/Y/X/g.po", "Z/Y/h.po"}) {
        lib.write(name);
    }
    auto files = FolderWalk::files(lib.path());
    ASSERT_EQ(files.size(), 9u);
    files.push_back(WalkedFile{lib.path() / "A/a.po", "Not/Its/Folder"});
    // The visits empty the entries of files, so what is expected has to come from a copy made
    // before.
    const std::vector<WalkedFile> walked = files;

    std::vector<int> visits(files.size());
    FolderWalk::inFolders(files, [&](int at, const char* name, std::size_t index) {
        ASSERT_LT(index, files.size());
        ++visits[index];
        struct stat viaFolder {};
        struct stat viaPath {};
        ASSERT_EQ(::fstatat(at, name, &viaFolder, AT_SYMLINK_NOFOLLOW), 0) << walked[index].url;
        ASSERT_EQ(::stat(walked[index].url.c_str(), &viaPath), 0);
        EXPECT_EQ(viaFolder.st_ino, viaPath.st_ino) << walked[index].url;
        // The texts move into locals that die when the visit ends, so a reference into them kept
        // by inFolders for the next file would no longer be valid.
        const fs::path url = std::move(files[index].url);
        const std::string folder = std::move(files[index].folder);
        EXPECT_EQ(url, walked[index].url);
        EXPECT_EQ(folder, walked[index].folder);
    });
    EXPECT_EQ(visits, std::vector<int>(files.size(), 1));
}

// The walk orders whole relative paths, not folder by folder: a folder's files and its
// subfolders' files interleave by name, and folders that differ only in case or accent are
// told apart only where their files' names are alike.
TEST(FolderWalk, OrderIsThatOfTheWholeRelativePaths) {
    TempFolder lib;
    std::vector<std::string> names{
        "x/Apple.po",  "x/y/b.po",   "x/zebra.po",     "e/z.po",         "\u00e9/a.po",
        "Games/b.po",  "games/a.po", "Folder 1/x.po",  "Folder 10/a.po", "Folder 1/z.po",
        "Folder 1.po", "top.po",     "\u00c6gir/a.po", "Aegir/b.po",     "a-b/c.po",
        "ab/c.po",     "a b/c.po"};
    for (const auto& name : names) {
        lib.write(name);
    }
    // The expected order is computed with Text::localizedLess over whole paths, so x/y/b.po falls
    // between x/Apple.po and x/zebra.po.
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return Text::localizedLess(a, b); });
    EXPECT_EQ(relPaths(FolderWalk::files(lib.path())), names);
}

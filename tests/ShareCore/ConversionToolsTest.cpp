/*
 * Checks how the converters' programs are searched for. The candidates are the fixed places first
 * and then the PATH folders in order, and the first that can be started wins; brew is looked for
 * at the fixed places alone, and python3 must also pass an import check that really starts it. The
 * tests steer the search by pointing PATH at scripts in a temp folder, so those whose result a
 * program at a fixed place would change skip themselves.
 */
#include "media/ConversionTools.h"

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"

using namespace vusk;
using vusk::testing::ScopedEnv;
using vusk::testing::TempFolder;
using vusk::testing::writeProgram;

namespace {

// The fixed places lie outside the test's reach; where a machine has a program there, it wins
// over every PATH folder and the test cannot tell the search's PATH order apart.
bool fixedPlacesHold(const char* name) {
    return ConversionTools::firstExecutable(ConversionTools::fixedPlaces(name)).has_value();
}

} // namespace

TEST(ConversionTools, InstallCommandsAreTheExactTexts) {
    EXPECT_EQ(ConversionTools::ffmpegInstall, "sudo apt-get install ffmpeg");
    EXPECT_EQ(ConversionTools::pythonInstall, "sudo apt-get install python3-numpy python3-pil");
    EXPECT_EQ(ConversionTools::allInstall, "sudo apt-get install ffmpeg python3-numpy python3-pil");
    const std::string brew(ConversionTools::brewInstall);
    EXPECT_TRUE(brew.starts_with("/bin/bash -c \"$(curl -fsSL https://")) << brew;
    EXPECT_TRUE(brew.ends_with("/Homebrew/install/HEAD/install.sh)\"")) << brew;
}

TEST(ConversionTools, FixedPlacesAreHomebrewsLinuxPrefixThenUsrLocal) {
    EXPECT_EQ(ConversionTools::fixedPlaces("ffmpeg"),
              (std::vector<std::string>{"/home/linuxbrew/.linuxbrew/bin/ffmpeg",
                                        "/usr/local/bin/ffmpeg"}));
}

// Empty PATH parts are dropped, but nothing else is tidied: a relative folder stays relative, a
// repeated folder is listed twice, and the name is joined with a slash even after one, so "/a/"
// gives "/a//ffmpeg".
TEST(ConversionTools, PathCandidatesFollowPathAsWritten) {
    struct Case {
        std::optional<std::string> path;
        std::vector<std::string> candidates;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"::/usr/local/bin:", {"/usr/local/bin/ffmpeg"}},
        {"/a:bin:/a/", {"/a/ffmpeg", "bin/ffmpeg", "/a//ffmpeg"}},
        {"/b:/b", {"/b/ffmpeg", "/b/ffmpeg"}},
    };
    for (const auto& c : cases) {
        ScopedEnv path("PATH", c.path);
        EXPECT_EQ(ConversionTools::pathCandidates("ffmpeg"), c.candidates) << c.path.value_or("-");
    }
}

TEST(ConversionTools, FirstExecutableSkipsPlainFilesFoldersAndMissingPaths) {
    TempFolder folder;
    vusk::testing::writeFile(folder / "plain", "x");
    std::filesystem::create_directories(folder / "folder");
    auto program = writeProgram(folder / "program", "exit 0");
    auto candidates = std::vector<std::string>{
        (folder / "missing").string(), (folder / "plain").string(), (folder / "folder").string()};
    // A folder normally carries execute permission too, so that permission alone must not be
    // enough to accept a candidate.
    EXPECT_EQ(ConversionTools::firstExecutable(candidates), std::nullopt);
    candidates.push_back(program.string());
    EXPECT_EQ(ConversionTools::firstExecutable(candidates), program.string());
    EXPECT_EQ(ConversionTools::firstExecutable({}), std::nullopt);
}

TEST(ConversionTools, FFmpegIsFoundOnPathButBrewIsNot) {
    if (fixedPlacesHold("ffmpeg") || fixedPlacesHold("brew"))
        GTEST_SKIP() << "a converter lies at a fixed place";
    TempFolder folder;
    auto first = writeProgram(folder / "one" / "ffmpeg", "exit 0");
    writeProgram(folder / "two" / "ffmpeg", "exit 0");
    writeProgram(folder / "two" / "brew", "exit 0");
    ScopedEnv path("PATH", (folder / "one").string() + ":" + (folder / "two").string());
    EXPECT_EQ(ConversionTools::findFFmpeg(), first.string());
    EXPECT_EQ(ConversionTools::findBrew(), std::nullopt);
    // This second override ends first, putting back the two-folder PATH before the outer one
    // restores the original.
    ScopedEnv unset("PATH", std::nullopt);
    EXPECT_EQ(ConversionTools::findFFmpeg(), std::nullopt);
}

// Candidates are listed without asking whether they exist, so this holds on any machine and needs
// no skip.
TEST(ConversionTools, UsrBinPython3StaysACandidate) {
    ScopedEnv path("PATH", "/usr/bin");
    auto candidates = ConversionTools::pythonCandidates();
    EXPECT_EQ(candidates, (std::vector<std::string>{"/home/linuxbrew/.linuxbrew/bin/python3",
                                                    "/usr/local/bin/python3", "/usr/bin/python3"}));
}

TEST(ConversionTools, APythonWithoutTheModulesIsTriedThenPassedOver) {
    if (fixedPlacesHold("python3") || fixedPlacesHold("ffmpeg") || fixedPlacesHold("brew"))
        GTEST_SKIP() << "a converter lies at a fixed place";
    if (!ConversionTools::pythonHasModules("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 lacks numpy or Pillow";
    TempFolder folder;
    // Records that it was started, then fails the import as a python3 without Pillow would.
    auto lacking =
        writeProgram(folder / "lacking" / "python3", "echo started >> \"${0%/*}/log\"; exit 1");
    std::filesystem::create_directories(folder / "real");
    // The search must report the link's own path as found through PATH, not the interpreter it
    // leads to.
    std::filesystem::create_symlink("/usr/bin/python3", folder / "real" / "python3");
    auto real = (folder / "real" / "python3").string();

    {
        // The script still runs with this PATH, as /bin/sh is named by its full path and echo is
        // built into the shell.
        ScopedEnv path("PATH", (folder / "lacking").string() + ":" + (folder / "real").string());
        EXPECT_EQ(ConversionTools::findPythonBinary(), lacking.string());
        EXPECT_FALSE(ConversionTools::pythonHasModules(lacking.string()));
        EXPECT_EQ(ConversionTools::findPythonWithModules(), real);
        EXPECT_EQ(ConversionTools::probe(),
                  (ConversionTools::Status{std::nullopt, std::nullopt, real, true}));
    }
    {
        ScopedEnv path("PATH", (folder / "lacking").string());
        EXPECT_EQ(ConversionTools::findPythonWithModules(), std::nullopt);
        // With no python3 that has the modules, probe() still reports the one it found, and
        // picturesReady tells the two cases apart.
        auto status = ConversionTools::probe();
        EXPECT_EQ(status.pythonPath, lacking.string());
        EXPECT_FALSE(status.picturesReady);
        EXPECT_FALSE(status.ffmpegReady());
        EXPECT_FALSE(status.brewReady());
    }
    // One start for the direct pythonHasModules() call and one for each of the two
    // findPythonWithModules() and two probe() calls: 1 + 2 + 2 = 5. findPythonBinary() starts
    // nothing, and an answer is not remembered between calls.
    EXPECT_EQ(vusk::testing::readFile(folder / "lacking" / "log"),
              "started\nstarted\nstarted\nstarted\nstarted\n");
}

TEST(ConversionTools, APythonThatCannotRunLacksTheModules) {
    TempFolder folder;
    // The shell kills itself, so this program starts but ends by a signal, while the missing one
    // cannot start. Both count as lacking the modules.
    auto crashing = writeProgram(folder / "python3", "kill -SEGV $$");
    EXPECT_FALSE(ConversionTools::pythonHasModules(crashing.string()));
    EXPECT_FALSE(ConversionTools::pythonHasModules((folder / "missing").string()));
}

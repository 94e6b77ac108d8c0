/*
 * Checks the conversion of an image into the cache by a Python script: the name of the result, the
 * arguments passed, when an existing picture is kept and what a failure leaves behind, and also
 * how the settings are stored. The fixture's script logs its arguments and behaves as a "mode"
 * file beside it says. convert() queues the work and destroys the converter to wait for it, after
 * which a test compares the number of callbacks, the cached files and the log. Settings live in
 * memory and start empty for each test.
 */
#include "media/PictureTranscoder.h"

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ConversionTestSupport.h"
#include "common/Digest.h"
#include "common/UserDefaults.h"
#include "media/ConversionCache.h"

using namespace vusk;
using vusk::testing::present;
using vusk::testing::readFile;
using vusk::testing::TempFolder;
using vusk::testing::writeFile;

namespace {

class PictureTranscoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all.
        if (::access(python_.c_str(), X_OK) != 0)
            GTEST_SKIP() << "no /usr/bin/python3";
        writeFile(script_, vusk::testing::standInScript);
        image_ = folder_ / "Trips" / "Harbor.jpg";
        writeFile(image_, "jpeg");
        UserDefaults::setStandard(UserDefaults::inMemory());
    }

    // The mode holds until it is written again, so a test that changes it affects its later
    // conversions too.
    void setMode(const std::string& mode) { writeFile(folder_ / "tools" / "mode", mode); }

    // Each run of the script logs a JSON array on a line of its own, so the outer size is the
    // number of runs.
    std::vector<std::vector<std::string>> loggedArgs() {
        std::vector<std::vector<std::string>> out;
        std::istringstream lines(readFile(folder_ / "tools" / "args.log"));
        for (std::string line; std::getline(lines, line);)
            out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
        return out;
    }

    // Converts and waits for the queue; the number of onReady calls.
    int convert(const StillPic::Knobs& knobs, bool force, int times = 1) {
        // Declared outside the inner scope because the callbacks refer to it until the converter's
        // destructor has emptied the queue. It is atomic since they may come from another thread.
        std::atomic<int> ready{0};
        {
            PictureTranscoder converter(python_, script_.string());
            for (int i = 0; i < times; ++i)
                converter.convert(image_, knobs, force, [&] { ++ready; });
        }
        return ready;
    }

    std::filesystem::path cache(const StillPic::Knobs& knobs = StillPic::Knobs::defaults) {
        return PictureTranscoder::cachedSHR(image_, knobs);
    }

    std::string python_ = "/usr/bin/python3";
    TempFolder folder_;
    // Built from folder_, which therefore has to be declared first.
    std::filesystem::path script_ = folder_ / "tools" / "img2shr.py";
    std::filesystem::path image_;
};

std::filesystem::path withSuffix(const std::filesystem::path& p, const char* suffix) {
    return ConversionCache::withSuffix(p, suffix);
}

} // namespace

TEST_F(PictureTranscoderTest, ConvertsIntoTheCacheAndPassesTheSettings) {
    StillPic::Knobs knobs{1, 1.1, true};
    setMode("preview");
    EXPECT_EQ(convert(knobs, false), 1);
    auto shr = cache(knobs);
    // The script fills the picture with the number of its run, which lets tests tell a kept file
    // from a new one: \x01 here, \x02 after a forced second run.
    EXPECT_EQ(readFile(shr), std::string(32712, '\x01'));
    EXPECT_EQ(readFile(withSuffix(shr, "_preview.png")), "preview 1");
    EXPECT_FALSE(present(withSuffix(shr, ".part")));
    EXPECT_FALSE(present(withSuffix(shr, ".part_preview.png")));
    // The script is given the .part name, not the final one, so an unfinished picture never stands
    // under the name that a scan looks for.
    EXPECT_EQ(loggedArgs(), (std::vector<std::vector<std::string>>{
                                {image_.string(), withSuffix(shr, ".part").string(), "--sat", "1.0",
                                 "--con", "1.1", "--dither"}}));
}

TEST_F(PictureTranscoderTest, WithoutDitherTheScriptGetsSevenArguments) {
    EXPECT_EQ(convert(StillPic::Knobs::defaults, false), 1);
    auto args = loggedArgs();
    ASSERT_EQ(args.size(), 1u);
    // The log has six entries; the script's own path, which it doesn't log, makes the seventh.
    // Dither is a bare flag and is left out when off.
    EXPECT_EQ(args[0],
              (std::vector<std::string>{image_.string(), withSuffix(cache(), ".part").string(),
                                        "--sat", "1.45", "--con", "1.1"}));
}

TEST_F(PictureTranscoderTest, CacheNameHoldsPathTimeAndSettings) {
    // One and a half seconds: the key holds "1", so the fraction is dropped and a change within
    // the same second keeps the cache name.
    vusk::testing::setModified(image_, 1, 500'000'000);
    auto expect = [&](const std::string& tail) {
        auto key = image_.string() + "|1|" + tail;
        // The first 32 of the 64 hex digits name the file.
        return PictureTranscoder::cacheDir() / (Digest::sha256Hex(key).substr(0, 32) + ".shr");
    };
    EXPECT_EQ(cache(), expect("1.45|1.1|false"));
    EXPECT_EQ(cache({1, 1.1, true}), expect("1.0|1.1|true"));
    EXPECT_NE(cache({1.45, 1.1, true}), cache()) << "dither alone changes the name";
}

TEST_F(PictureTranscoderTest, NumbersAreWrittenInTheirShortestForm) {
    struct Case {
        double value;
        const char* text;
    };
    // The same text goes into the cache name and the script's arguments, so another spelling would
    // make finished pictures unfindable. Whole numbers keep ".0", and small or very large values
    // switch to an exponent of at least two digits: 0.0001 stays plain but 0.00001 is "1e-05", and
    // 1e16 is written out while 1e20 is not.
    const Case cases[] = {
        {1.45, "1.45"},
        {1.0, "1.0"},
        {1.1, "1.1"},
        {0.1, "0.1"},
        {2, "2.0"},
        {100, "100.0"},
        {-1.5, "-1.5"},
        {0.0, "0.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {2.5e-7, "2.5e-07"},
        {1234.5678, "1234.5678"},
        {1e16, "10000000000000000.0"},
        {1e20, "1e+20"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PictureTranscoder::numberText(c.value), c.text) << c.text;
}

TEST_F(PictureTranscoderTest, ACompleteCacheFileIsLeftAloneUnlessForced) {
    // Two requests but one callback: a request that finds nothing to do stays silent.
    EXPECT_EQ(convert(StillPic::Knobs::defaults, false, 2), 1);
    EXPECT_EQ(readFile(cache()), std::string(32712, '\x01'));
    EXPECT_EQ(convert(StillPic::Knobs::defaults, true), 1);
    EXPECT_EQ(readFile(cache()), std::string(32712, '\x02'));
}

TEST_F(PictureTranscoderTest, AnIncompleteCacheFileIsConvertedAgain) {
    // Completeness is judged by size, 100 bytes against 32712, so the file is replaced without
    // force.
    writeFile(cache(), std::string(100, 'x'));
    EXPECT_EQ(convert(StillPic::Knobs::defaults, false), 1);
    EXPECT_EQ(ConversionCache::fileSize(cache()), 32712u);
}

TEST_F(PictureTranscoderTest, ALaterConversionWithoutPreviewRemovesTheOldPreview) {
    setMode("preview");
    EXPECT_EQ(convert(StillPic::Knobs::defaults, false), 1);
    EXPECT_TRUE(present(withSuffix(cache(), "_preview.png")));
    // In this mode the script writes no preview. The old one has to go, as it would show the
    // earlier picture beside the new one.
    setMode("ok");
    EXPECT_EQ(convert(StillPic::Knobs::defaults, true), 1);
    EXPECT_FALSE(present(withSuffix(cache(), "_preview.png")));
}

TEST_F(PictureTranscoderTest, AStalePartFileIsReplaced) {
    writeFile(withSuffix(cache(), ".part"), "left by a crash");
    EXPECT_EQ(convert(StillPic::Knobs::defaults, false), 1);
    EXPECT_FALSE(present(withSuffix(cache(), ".part")));
    EXPECT_EQ(ConversionCache::fileSize(cache()), 32712u);
}

// A failure leaves an earlier complete picture as it was, the part file and its preview
// removed, and reports nothing.
TEST_F(PictureTranscoderTest, AFailedConversionLeavesNoTrace) {
    // No force is needed in this loop, because a failed run leaves nothing in the cache that could
    // count as complete.
    for (const char* mode : {"short", "long", "fail", "none"}) {
        setMode(mode);
        EXPECT_EQ(convert(StillPic::Knobs::defaults, false), 0) << mode;
        EXPECT_FALSE(present(cache())) << mode;
        EXPECT_FALSE(present(withSuffix(cache(), ".part"))) << mode;
        EXPECT_FALSE(present(withSuffix(cache(), ".part_preview.png"))) << mode;
    }
    setMode("ok");
    EXPECT_EQ(convert(StillPic::Knobs::defaults, false), 1);
    setMode("short");
    // Forced, since the complete picture would otherwise be kept and the script not run.
    EXPECT_EQ(convert(StillPic::Knobs::defaults, true), 0);
    // The four failures and the good run make five, so \x05 is the picture from before the last
    // failure.
    EXPECT_EQ(readFile(cache()), std::string(32712, '\x05'));
}

TEST_F(PictureTranscoderTest, AConversionThatCannotBeMovedIntoPlaceIsNotReported) {
    // A directory with something in it stands at the final name, so the script succeeds but a file
    // can't be renamed onto it.
    std::filesystem::create_directories(cache() / "occupied");
    EXPECT_EQ(convert(StillPic::Knobs::defaults, false), 0);
    EXPECT_FALSE(present(withSuffix(cache(), ".part")));
}

TEST_F(PictureTranscoderTest, WithoutPythonOrScriptNothingIsQueued) {
    struct Case {
        std::optional<std::string> python, script;
    };
    for (const auto& c : {Case{std::nullopt, script_.string()}, Case{python_, std::nullopt}}) {
        std::atomic<int> ready{0};
        {
            PictureTranscoder converter(c.python, c.script);
            EXPECT_FALSE(converter.converterReady());
            // Even force doesn't get past a missing Python or script, and the callback is dropped
            // rather than called.
            converter.convert(image_, StillPic::Knobs::defaults, true, [&] { ++ready; });
        }
        EXPECT_EQ(ready, 0);
    }
    // No log means that the script was not started in either case.
    EXPECT_FALSE(present(folder_ / "tools" / "args.log"));
    PictureTranscoder ready(python_, script_.string());
    EXPECT_TRUE(ready.converterReady());
}

TEST_F(PictureTranscoderTest, APythonThatCannotBeStartedReportsNothing) {
    std::atomic<int> ready{0};
    {
        // Here a path is given but names no program, so the failure comes when the process is
        // started and must end without a callback or a picture.
        PictureTranscoder converter((folder_ / "no-python").string(), script_.string());
        converter.convert(image_, StillPic::Knobs::defaults, false, [&] { ++ready; });
    }
    EXPECT_EQ(ready, 0);
    EXPECT_FALSE(present(cache()));
}

TEST_F(PictureTranscoderTest, KnobsAreStoredUnderTheRealPath) {
    // Two paths to one image must share their settings, so the key is built from the path with
    // links resolved. Below, knobs saved through the alias are read back through the real path.
    std::filesystem::create_directory_symlink(folder_ / "Trips", folder_ / "Alias");
    auto alias = folder_ / "Alias" / "Harbor.jpg";
    EXPECT_EQ(PictureTranscoder::knobsKey(alias), "pic.knobs." + image_.string());

    EXPECT_EQ(PictureTranscoder::knobs(image_), StillPic::Knobs::defaults);
    PictureTranscoder::saveKnobs({2.5, 0.75, true}, alias);
    EXPECT_EQ(PictureTranscoder::knobs(image_), (StillPic::Knobs{2.5, 0.75, true}));
    auto stored = UserDefaults::standard().value("pic.knobs." + image_.string());
    ASSERT_TRUE(stored);
    // The stored form is an object with these three keys; renaming one would lose settings already
    // saved.
    EXPECT_EQ(*stored, (nlohmann::json{{"sat", 2.5}, {"con", 0.75}, {"dither", true}}));
}

TEST_F(PictureTranscoderTest, EachStoredKnobFallsBackOnItsOwn) {
    struct Case {
        nlohmann::json stored;
        StillPic::Knobs knobs;
    };
    // A missing knob or one of the wrong type takes its default while the others are kept: a con
    // of 0.5 with dither "yes" gives 1.45, 0.5 and false. The integer 2 is accepted as a number,
    // but the text "2" and the boolean true are not. A value that isn't an object gives the
    // defaults throughout.
    const Case cases[] = {
        {{{"sat", 2}}, {2.0, 1.1, false}},
        {{{"con", 0.5}, {"dither", "yes"}}, {1.45, 0.5, false}},
        {{{"sat", "2"}, {"con", true}, {"dither", true}}, {1.45, 1.1, true}},
        {nlohmann::json::array({1, 2}), StillPic::Knobs::defaults},
        {"sat", StillPic::Knobs::defaults},
    };
    for (const auto& c : cases) {
        UserDefaults::standard().setValue(PictureTranscoder::knobsKey(image_), c.stored);
        EXPECT_EQ(PictureTranscoder::knobs(image_), c.knobs) << c.stored.dump();
    }
}

TEST(PictureTranscoderScript, IsFoundInTheSourceTreesToolsFolder) {
    auto script = PictureTranscoder::findScript();
    if (!std::filesystem::exists(std::filesystem::path(VUSK_TEST_TOOLS_DIR) / "img2shr.py"))
        GTEST_SKIP() << "no img2shr.py in the source tree yet";
    // Must stop the test here, as the next check dereferences the optional.
    ASSERT_TRUE(script);
    EXPECT_EQ(std::filesystem::path(*script),
              std::filesystem::path(VUSK_TEST_TOOLS_DIR) / "img2shr.py");
}

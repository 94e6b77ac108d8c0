/*
 * Checks the converter that turns a sound file into unsigned 8-bit mono PCM in the cache: the
 * bytes it writes, the cache names, repeated requests, failures and the search for ffmpeg.
 * Conversions run on the converter's own queue, and a test waits for them by letting the converter
 * go out of scope, so results are looked at only after that block. Most tests make a tone with the
 * real ffmpeg; the failure cases run small shell scripts in its place.
 */
#include "media/AudioTranscoder.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"
#include "common/ChildProcess.h"
#include "common/Digest.h"
#include "media/ConversionCache.h"
#include "media/ConversionTools.h"

using namespace vusk;
using vusk::testing::present;
using vusk::testing::readFile;
using vusk::testing::TempFolder;
using vusk::testing::writeFile;
using vusk::testing::writeProgram;

namespace {

// One byte per sample, so this is also the number of bytes in a second of output.
constexpr std::size_t samplesPerSecond = 21973;

class AudioTranscoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ffmpeg_ = ConversionTools::findFFmpeg();
        // A skip in SetUp keeps the test body from running, so the helpers below may use ffmpeg_
        // without asking whether it is set.
        if (!ffmpeg_)
            GTEST_SKIP() << "no ffmpeg";
    }

    // A one-second tone, amplified until it clips, so that ffmpeg's own output holds both 0x00
    // and 0xff.
    std::filesystem::path tone(const std::string& name, int hertz = 440) {
        auto file = folder_ / name;
        std::filesystem::create_directories(file.parent_path());
        auto status =
            ChildProcess::run(*ffmpeg_, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=" + std::to_string(hertz) + ":duration=1",
                                         "-af", "volume=20", file.string()});
        // An ASSERT would not compile here, since it returns without a value.
        EXPECT_EQ(status, 0);
        return file;
    }

    // What ffmpeg itself makes of the source, before the converter's fix-up.
    std::string rawPCM(const std::filesystem::path& source) {
        // Each call overwrites the same file; callers keep the returned bytes, not the path.
        auto out = folder_ / "reference.u8";
        ChildProcess::run(*ffmpeg_, {"-nostdin", "-v", "error", "-y", "-i", source.string(), "-ac",
                                     "1", "-ar", "21973", "-f", "u8", out.string()});
        return readFile(out);
    }

    // Converts with the given ffmpeg and waits for the queue; the number of onReady calls.
    int convert(const std::optional<std::string>& ffmpeg, const std::filesystem::path& source,
                int times = 1) {
        // Counted on the converter's thread and read on this one.
        std::atomic<int> ready{0};
        {
            // Destroying the converter waits for its queue; without the inner block the count
            // could be read too early.
            AudioTranscoder converter(ffmpeg);
            for (int i = 0; i < times; ++i)
                converter.transcode(source, [&] { ++ready; });
        }
        return ready;
    }

    std::optional<std::string> ffmpeg_;
    TempFolder folder_;
};

// The output grows under this name and is moved to the cache name once complete, so a part file
// left behind means an unfinished conversion.
std::filesystem::path partOf(const std::filesystem::path& cache) {
    return ConversionCache::withSuffix(cache, ".part");
}

} // namespace

TEST_F(AudioTranscoderTest, ConvertsToUnsigned8BitMonoWithoutZeroBytes) {
    auto source = tone("Jazz/Blue Train.wav");
    auto raw = rawPCM(source);
    // The resampler may add or drop a few samples at the ends, hence the room of 100.
    ASSERT_NEAR(static_cast<double>(raw.size()), samplesPerSecond, 100);
    ASSERT_NE(raw.find('\0'), std::string::npos) << "the tone should clip to 0x00";
    // The source must hold 0x01 as well, so that the comparison below also covers bytes that are
    // to stay as they are.
    ASSERT_NE(raw.find('\x01'), std::string::npos);

    // A default id belongs to no thread, so the first check below proves that the callback ran at
    // all.
    std::thread::id readyThread;
    {
        AudioTranscoder converter(ffmpeg_);
        converter.transcode(source, [&] { readyThread = std::this_thread::get_id(); });
    }
    EXPECT_NE(readyThread, std::thread::id{});
    EXPECT_NE(readyThread, std::this_thread::get_id()) << "onReady runs on the converter's queue";

    auto cache = AudioTranscoder::cachedPCM(source);
    auto pcm = readFile(cache);
    // Zero bytes are replaced, not dropped, so the length stays the same.
    ASSERT_EQ(pcm.size(), raw.size());
    std::string expected = raw;
    std::replace(expected.begin(), expected.end(), '\0', '\x01');
    EXPECT_EQ(pcm, expected) << "only 0x00 is raised to 0x01";
    EXPECT_FALSE(present(partOf(cache)));
}

TEST_F(AudioTranscoderTest, ConvertsADebianSampleSound) {
    const std::filesystem::path sample = "/usr/share/sounds/freedesktop/stereo/bell.oga";
    if (!std::filesystem::exists(sample))
        GTEST_SKIP() << "sound-theme-freedesktop is not installed";
    auto source = folder_ / "bell.ogg";
    std::filesystem::copy_file(sample, source);
    EXPECT_EQ(convert(ffmpeg_, source), 1);
    auto pcm = readFile(AudioTranscoder::cachedPCM(source));
    // The sample's length is not fixed here; a tenth of a second, 2197 bytes, is enough to show
    // that real sound came out.
    EXPECT_GT(pcm.size(), samplesPerSecond / 10);
    EXPECT_EQ(pcm.find('\0'), std::string::npos);
}

TEST_F(AudioTranscoderTest, CacheNameIsTheSha256OfRealPathAndWholeSeconds) {
    struct Case {
        long long seconds;
        long nanoseconds;
        const char* text;
    };
    auto source = folder_ / "song.mp3";
    writeFile(source, "x");
    // The fraction is cut off towards zero, not rounded: 1700000000.999 stays 1700000000, and -2 s
    // plus half a second is -1.5, which gives "-1".
    for (auto c : {Case{1, 500'000'000, "1"}, Case{0, 0, "0"}, Case{-2, 500'000'000, "-1"},
                   Case{1700000000, 999'999'999, "1700000000"}}) {
        vusk::testing::setModified(source, c.seconds, c.nanoseconds);
        // Only the first 32 hex digits of the digest go into the name.
        auto name = Digest::sha256Hex(source.string() + "|" + c.text).substr(0, 32) + ".pcm";
        EXPECT_EQ(AudioTranscoder::cachedPCM(source), AudioTranscoder::cacheDir() / name) << c.text;
    }
}

TEST_F(AudioTranscoderTest, CacheNameTakesTheRealPathAndTheLinksOwnTime) {
    auto target = folder_ / "real" / "song.mp3";
    writeFile(target, "x");
    std::filesystem::create_directory_symlink(folder_ / "real", folder_ / "alias");
    std::filesystem::create_symlink(target, folder_ / "link.mp3");
    // Different times on the link and its target show which of the two enters the key.
    vusk::testing::setModified(target, 100, 0);
    vusk::testing::setModified(folder_ / "link.mp3", 200, 0);

    auto expect = [](const std::string& key) {
        return AudioTranscoder::cacheDir() / (Digest::sha256Hex(key).substr(0, 32) + ".pcm");
    };
    // A linked folder is resolved, so both ways to the file share one cache entry. A linked file
    // is resolved too, but its own time of 200 counts, not the target's 100.
    EXPECT_EQ(AudioTranscoder::cachedPCM(folder_ / "alias" / "song.mp3"),
              expect(target.string() + "|100"));
    EXPECT_EQ(AudioTranscoder::cachedPCM(folder_ / "link.mp3"), expect(target.string() + "|200"));
    // A source that does not exist still gets a name, from its path as given and time 0.
    auto missing = folder_ / "gone" / "song.mp3";
    EXPECT_EQ(AudioTranscoder::cachedPCM(missing), expect(missing.string() + "|0"));
}

TEST_F(AudioTranscoderTest, TheSameSourceQueuedTwiceIsConvertedOnce) {
    auto source = tone("twice.wav");
    // Two requests, one callback: the second ends without a conversion and without a report.
    EXPECT_EQ(convert(ffmpeg_, source, 2), 1);
    EXPECT_EQ(convert(ffmpeg_, source), 0) << "a later converter finds the cache file";
}

TEST_F(AudioTranscoderTest, ATouchedSourceIsConvertedAgainAndTheOldCopyStays) {
    auto source = tone("touched.wav");
    // The time is part of the cache name, so 1000 and 2000 give two files, and the new conversion
    // does not touch the first.
    vusk::testing::setModified(source, 1000, 0);
    EXPECT_EQ(convert(ffmpeg_, source), 1);
    auto first = AudioTranscoder::cachedPCM(source);
    vusk::testing::setModified(source, 2000, 0);
    auto second = AudioTranscoder::cachedPCM(source);
    EXPECT_NE(first, second);
    EXPECT_EQ(convert(ffmpeg_, source), 1);
    EXPECT_TRUE(present(first));
    EXPECT_TRUE(present(second));
}

TEST_F(AudioTranscoderTest, AStalePartFileIsReplaced) {
    auto source = tone("stale.wav");
    auto cache = AudioTranscoder::cachedPCM(source);
    // Five bytes that must not survive: had the output been added to them, the size check at the
    // end would be off by five.
    writeFile(partOf(cache), std::string(5, '\0'));
    EXPECT_EQ(convert(ffmpeg_, source), 1);
    EXPECT_FALSE(present(partOf(cache)));
    EXPECT_EQ(readFile(cache).size(), rawPCM(source).size());
}

TEST_F(AudioTranscoderTest, WithoutFFmpegNothingIsQueued) {
    // The tone still needs the real ffmpeg; only the converters below go without.
    auto source = tone("silent.wav");
    AudioTranscoder converter(std::nullopt);
    EXPECT_EQ(converter.ffmpegPath(), std::nullopt);
    EXPECT_EQ(convert(std::nullopt, source), 0);
    EXPECT_FALSE(present(AudioTranscoder::cachedPCM(source)));
}

// Every way a conversion can fail leaves neither a cache file nor a part file, and reports
// nothing.
TEST_F(AudioTranscoderTest, AFailedConversionLeavesNoTrace) {
    auto source = folder_ / "broken.mp3";
    writeFile(source, "this is not audio");
    // The fake programs find the part file as their last argument.
    const std::string lastArgument = "for part; do :; done; ";
    struct Case {
        const char* what;
        std::optional<std::string> program; // none: the real ffmpeg
    };
    // The loop over the arguments leaves the last one in "part". Taking ".part" off gives the
    // cache path, where one script puts a folder with something in it, which a file cannot be
    // moved over. Output of no bytes counts as a failure even when the program exits with 0.
    const Case cases[] = {
        {"ffmpeg rejects the input", std::nullopt},
        {"ffmpeg writes nothing but exits with 0", lastArgument + ": > \"$part\"; exit 0"},
        {"ffmpeg writes but exits with 1", lastArgument + "printf abc > \"$part\"; exit 1"},
        {"the output cannot be read back", lastArgument + "mkdir \"$part\"; exit 0"},
        {"the output cannot be moved into place",
         lastArgument + "printf abc > \"$part\"; cache=\"${part%.part}\"; "
                        "rm -f \"$cache\"; mkdir -p \"$cache/full\"; exit 0"},
        {"ffmpeg cannot be started", "missing"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto program = ffmpeg_;
        // "missing" is a mark, not a script: it selects a path where no program lies.
        if (c.program && *c.program == "missing")
            program = (folder_ / "no-ffmpeg").string();
        else if (c.program)
            program = writeProgram(folder_ / ("ffmpeg" + std::to_string(n)), *c.program).string();
        vusk::testing::setModified(source, 1000 + n++, 0); // a fresh cache name for each case
        auto cache = AudioTranscoder::cachedPCM(source);

        EXPECT_EQ(convert(program, source), 0) << c.what;
        EXPECT_FALSE(present(partOf(cache))) << c.what;
        // Asks for a regular file because the case that blocks the move leaves a folder at this
        // path.
        EXPECT_FALSE(std::filesystem::is_regular_file(cache)) << c.what;
    }
}

TEST_F(AudioTranscoderTest, RefreshSearchesAgain) {
    // An ffmpeg at one of these places could be found whatever PATH says, and the results below
    // would then depend on the machine.
    if (vusk::testing::present("/home/linuxbrew/.linuxbrew/bin/ffmpeg") ||
        vusk::testing::present("/usr/local/bin/ffmpeg"))
        GTEST_SKIP() << "ffmpeg lies at a fixed place";
    TempFolder bin;
    auto fake = writeProgram(bin / "ffmpeg", "exit 0");
    AudioTranscoder converter(ffmpeg_);
    {
        vusk::testing::ScopedEnv path("PATH", bin.path().string());
        converter.refresh();
        EXPECT_EQ(converter.ffmpegPath(), fake.string());
    }
    vusk::testing::ScopedEnv path("PATH", std::nullopt);
    // With no PATH the search finds nothing, and the path found before must be forgotten rather
    // than kept.
    converter.refresh();
    EXPECT_EQ(converter.ffmpegPath(), std::nullopt);
}

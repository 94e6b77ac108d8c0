#include "media/ConversionCache.h"

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"

using namespace vusk;
using namespace vusk::testing;

namespace {

// One converter's output as produce() sees it: what the program writes and how it ends, and
// whether its check passes.
struct Outcome {
    const char* what;
    std::optional<int> status; // none: the program could not be started
    bool writesPreview = true;
    bool checkPasses = true;
};

const Outcome succeeds{"succeeds", 0};
const Outcome failsItsCheck{"fails its check", 0, true, false};
const Outcome succeedsWithoutPreview{"succeeds without a preview", 0, false};

// The two kinds of converter: audio writes its output alone, pictures may write a preview beside
// it.
const std::vector<std::vector<std::string>> kinds{{}, {"_preview.png"}};

class ConversionCacheProduceTest : public ::testing::Test {
protected:
    // Runs produce() for the cache file, the program writing "new" into the part file (and, for a
    // kind with a preview, "new preview" beside it) unless it cannot be started.
    bool produce(const Outcome& run, const std::vector<std::string>& companions) {
        return ConversionCache::produce(
            cache_,
            [&](const std::filesystem::path& part) -> std::optional<int> {
                stalePartSeen_ = present(part);
                if (!run.status)
                    return std::nullopt;
                writeFile(part, "new");
                if (run.writesPreview && !companions.empty())
                    writeFile(ConversionCache::withSuffix(part, "_preview.png"), "new preview");
                return run.status;
            },
            [&](const std::filesystem::path& part) {
                // The check may fix the output before it is moved into place.
                writeFile(part, readFile(part) + " fixed");
                return run.checkPasses;
            },
            companions);
    }

    std::filesystem::path with(const char* suffix) const {
        return ConversionCache::withSuffix(cache_, suffix);
    }

    TempFolder folder_;
    std::filesystem::path cache_ = folder_ / "0123.shr";
    bool stalePartSeen_ = false;
};

} // namespace

// Whatever fails, the earlier cache file and its preview stay as they were, and neither the part
// file nor a preview written beside it is left behind.
TEST_F(ConversionCacheProduceTest, AFailureLeavesTheEarlierCacheFileAndNoPartFile) {
    const Outcome failures[] = {
        {"the program cannot be started", std::nullopt},
        {"the program exits with 1", 1},
        {"the program is killed", 128 + 9},
        {"the check fails", 0, true, false},
        {"the check fails and no preview was written", 0, false, false},
    };
    for (const auto& companions : kinds) {
        for (const auto& run : failures) {
            const auto label =
                std::string(run.what) + " / companions " + std::to_string(companions.size());
            writeFile(cache_, "old");
            writeFile(with("_preview.png"), "old preview");
            writeFile(with(".part"), "left by a crash");

            EXPECT_FALSE(produce(run, companions)) << label;
            EXPECT_FALSE(stalePartSeen_) << label;
            EXPECT_EQ(readFile(cache_), "old") << label;
            EXPECT_EQ(readFile(with("_preview.png")), "old preview") << label;
            EXPECT_FALSE(present(with(".part"))) << label;
            EXPECT_FALSE(present(with(".part_preview.png"))) << label;
        }
    }
}

TEST_F(ConversionCacheProduceTest, AFailedCheckPutsNoFileInPlace) {
    for (const auto& companions : kinds) {
        EXPECT_FALSE(produce(failsItsCheck, companions));
        EXPECT_FALSE(present(cache_));
        EXPECT_FALSE(present(with(".part")));
    }
}

TEST_F(ConversionCacheProduceTest, ACacheFileThatCannotBeReplacedLeavesNoPartFile) {
    std::filesystem::create_directories(cache_ / "occupied");
    for (const auto& companions : kinds) {
        EXPECT_FALSE(produce(succeeds, companions));
        EXPECT_FALSE(present(with(".part")));
        EXPECT_FALSE(present(with(".part_preview.png")));
        EXPECT_TRUE(std::filesystem::is_directory(cache_ / "occupied"));
    }
}

TEST_F(ConversionCacheProduceTest, ASuccessReplacesTheCacheFileWithTheCheckedOutput) {
    writeFile(cache_, "old");
    writeFile(with(".part"), "left by a crash");
    EXPECT_TRUE(produce(succeeds, kinds[0]));
    EXPECT_FALSE(stalePartSeen_);
    EXPECT_EQ(readFile(cache_), "new fixed");
    EXPECT_FALSE(present(with(".part")));
}

// The preview beside the cache file is this conversion's own, or none at all.
TEST_F(ConversionCacheProduceTest, ASuccessReplacesThePreviewOrRemovesIt) {
    writeFile(with("_preview.png"), "old preview");
    EXPECT_TRUE(produce(succeeds, kinds[1]));
    EXPECT_EQ(readFile(with("_preview.png")), "new preview");
    EXPECT_FALSE(present(with(".part_preview.png")));

    EXPECT_TRUE(produce(succeedsWithoutPreview, kinds[1]));
    EXPECT_EQ(readFile(cache_), "new fixed");
    EXPECT_FALSE(present(with("_preview.png")));
}

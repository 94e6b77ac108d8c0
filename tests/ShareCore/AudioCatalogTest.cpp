/*
 * Checks the audio catalog: its paged JSON documents, its search and category filters, and the
 * scan that builds it from a library folder. The document tests use tracks made in memory, whose
 * paths need not exist. The scan tests write files to a temporary folder, walk it and hand the
 * list to the scan along with a converter; whether that converter has an ffmpeg decides if
 * unconverted files are pending or only counted as waiting. The last test runs a real conversion
 * and scans again.
 */
#include "media/AudioCatalog.h"

#include <atomic>
#include <limits>

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"
#include "common/ChildProcess.h"
#include "common/FileStamp.h"
#include "library/FolderWalk.h"
#include "media/AudioTranscoder.h"
#include "media/ConversionTools.h"

using namespace vusk;
using vusk::testing::TempFolder;

namespace {

// The start of each track URL; the expected ones go on with "audio/" and the percent-encoded
// relative path.
constexpr std::string_view base = "http://10.0.0.2:8080/";

// A track as a scan would make it, for documents that need no files.
AudioTrack track(const std::string& name, const std::string& folder = "",
                 std::uint64_t bytes = 21973) {
    // "Blue Train" in "Jazz" becomes "Jazz/Blue Train.pcm"; without a folder there is no leading
    // slash.
    auto fileName = (folder.empty() ? "" : folder + "/") + name + ".pcm";
    // The source and the PCM file are the same path, as for a library file that needs no
    // conversion.
    return AudioTrack{fileName,          folder, name, name + ".pcm", "/lib/" + fileName, bytes,
                      "/lib/" + fileName};
}

// Names run T00, T01 and so on. The number is the track's index, so a name found on a page tells
// where that page began.
AudioCatalog catalogOf(int count) {
    AudioCatalog catalog;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "T%02d", i);
        catalog.tracks.push_back(track(name));
    }
    return catalog;
}

// The track names listed in a document, in order.
std::vector<std::string> names(const std::string& json) {
    std::vector<std::string> out;
    // The marker is 9 characters long, and the name runs from there to the next quote. Names read
    // this way must therefore hold no quote of their own.
    for (auto at = json.find("\"name\": \""); at != std::string::npos;
         at = json.find("\"name\": \"", at + 1)) {
        auto start = at + 9;
        out.push_back(json.substr(start, json.find('"', start) - start));
    }
    return out;
}

// The first line holds the page count, the total and the next page's name; the tracks start on the
// second.
std::string head(const std::string& json) {
    return json.substr(0, json.find('\n'));
}

class AudioCatalogScan : public ::testing::Test {
protected:
    // A library file of the given size (sparse, so large sizes cost nothing).
    std::filesystem::path file(const std::string& rel, std::uintmax_t size = 1000) {
        auto p = library_ / rel;
        vusk::testing::writeFile(p, "");
        std::filesystem::resize_file(p, size);
        return p;
    }
    AudioCatalog scan(bool withFFmpeg) {
        // The scan only lists files, so a path is enough to make them count as convertible. If the
        // program were run it would simply fail.
        AudioTranscoder converter(withFFmpeg ? std::optional<std::string>("/bin/false")
                                             : std::nullopt);
        return AudioCatalog::scan(FolderWalk::files(library_.path()), converter);
    }

    TempFolder library_;
};

} // namespace

TEST(AudioCatalog, AnEmptyCatalogHasOnePageAndAnEmptyList) {
    AudioCatalog empty;
    // Page 1 exists even without tracks, so the count never falls to 0.
    EXPECT_EQ(empty.pages(), 1);
    EXPECT_EQ(empty.pageJSON(1, base),
              "{ \"pages\": 1, \"total\": 0, \"catalog\": \"audio\", \"tracks\": [\n] }\n");
}

TEST(AudioCatalog, WritesEachTrackOnALineOfItsOwn) {
    AudioCatalog catalog;
    // 3954140 bytes at 21973 per second are 179.95 seconds, written as 180. The second name shows
    // the two ways of escaping: in the JSON text the quote gets a backslash and the ï stays as it
    // is, while in the URL they become %22 and %C3%AF.
    catalog.tracks = {track("Blue Train", "Jazz", 3954140), track("Naïma \"live\"", "", 10987)};
    EXPECT_EQ(
        catalog.pageJSON(1, base),
        "{ \"pages\": 1, \"total\": 2, \"catalog\": \"audio\", \"tracks\": [\n"
        "  { \"name\": \"Blue Train\", \"bytes\": 3954140, \"secs\": 180, \"rate\": 21973, "
        "\"ch\": 1, \"source\": \"lan\", "
        "\"url\": \"http://10.0.0.2:8080/audio/Jazz/Blue%20Train.pcm\" },\n"
        "  { \"name\": \"Naïma \\\"live\\\"\", \"bytes\": 10987, \"secs\": 1, \"rate\": 21973, "
        "\"ch\": 1, \"source\": \"lan\", "
        "\"url\": \"http://10.0.0.2:8080/audio/Na%C3%AFma%20%22live%22.pcm\" }\n"
        "] }\n");
}

TEST(AudioCatalog, SecondsAreRoundedToTheNearest) {
    // Half a second is 10986.5 bytes, so 10986 rounds down to 0 and 10987 up to 1.
    for (auto [bytes, secs] :
         {std::pair<std::uint64_t, std::uint64_t>{10986, 0}, {10987, 1}, {219730, 10}, {0, 0}}) {
        EXPECT_EQ(track("x", "", bytes).secs(), secs) << bytes;
    }
}

TEST(AudioCatalog, PagesHoldSeventeenTracksAndNameTheNextPage) {
    struct Case {
        int tracks;
        std::int64_t page;
        const char* head;
        std::size_t listed;
    };
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    // 40 tracks make three pages of 17, 17 and 6. A page below 1 is answered as page 1, but one
    // past the end stays empty and names no next page. The largest page number is here because
    // multiplying it by the page size would overflow 64 bits.
    const Case cases[] = {
        {17, 1, "{ \"pages\": 1, \"total\": 17, \"catalog\": \"audio\", \"tracks\": [", 17},
        {18, 1,
         "{ \"pages\": 2, \"total\": 18, \"next\": \"vusk-audio-2.json\", \"catalog\": "
         "\"audio\", \"tracks\": [",
         17},
        {18, 2, "{ \"pages\": 2, \"total\": 18, \"catalog\": \"audio\", \"tracks\": [", 1},
        {40, 0,
         "{ \"pages\": 3, \"total\": 40, \"next\": \"vusk-audio-2.json\", \"catalog\": "
         "\"audio\", \"tracks\": [",
         17},
        {40, -5,
         "{ \"pages\": 3, \"total\": 40, \"next\": \"vusk-audio-2.json\", \"catalog\": "
         "\"audio\", \"tracks\": [",
         17},
        {40, 9, "{ \"pages\": 3, \"total\": 40, \"catalog\": \"audio\", \"tracks\": [", 0},
        {40, huge, "{ \"pages\": 3, \"total\": 40, \"catalog\": \"audio\", \"tracks\": [", 0},
        {3, 0, "{ \"pages\": 1, \"total\": 3, \"catalog\": \"audio\", \"tracks\": [", 3},
    };
    for (const auto& c : cases) {
        auto json = catalogOf(c.tracks).pageJSON(c.page, base);
        EXPECT_EQ(head(json), c.head) << c.tracks << " tracks, page " << c.page;
        EXPECT_EQ(names(json).size(), c.listed) << c.tracks << " tracks, page " << c.page;
    }
    // Page 2 starts at index 17, so the 18th track is neither skipped nor listed twice.
    EXPECT_EQ(names(catalogOf(18).pageJSON(2, base)), std::vector<std::string>{"T17"});
    EXPECT_TRUE(catalogOf(40).pageJSON(9, base).ends_with("\"tracks\": [\n] }\n"));
}

TEST(AudioCatalog, SearchMatchesDisplayNamesAndClampsThePage) {
    AudioCatalog catalog;
    catalog.tracks = {track("Blue Train", "Jazz"), track("Giant Steps", "Train"),
                      track("Trainspotting")};
    // Case is ignored and folders do not count: "Giant Steps" lies in "Train" and is still left
    // out. An empty query, further down, matches every track.
    auto json = catalog.searchJSON("TRAIN", 1, base, std::nullopt, false);
    EXPECT_EQ(head(json), "{ \"pages\": 1, \"total\": 2, \"catalog\": \"audio\", \"tracks\": [");
    EXPECT_EQ(names(json), (std::vector<std::string>{"Blue Train", "Trainspotting"}));
    EXPECT_EQ(names(catalog.searchJSON("", 1, base, std::nullopt, false)).size(), 3u);

    auto many = catalogOf(30);
    struct Case {
        std::int64_t page;
        std::vector<std::string> first;
    };
    // All 30 names hold a "t", which makes two pages. Unlike pageJSON, a search asked for page 9
    // answers with the last page, whose first track is T17.
    for (const auto& c : {Case{9, {"T17"}}, Case{-1, {"T00"}}, Case{2, {"T17"}}}) {
        auto page = many.searchJSON("t", c.page, base, std::nullopt, false);
        EXPECT_EQ(head(page),
                  "{ \"pages\": 2, \"total\": 30, \"catalog\": \"audio\", \"tracks\": [")
            << "a search never names a next page";
        EXPECT_EQ(names(page).front(), c.first.front()) << c.page;
    }
}

TEST(AudioCatalog, CategoriesTakeTheirSubfoldersAndMayPrefixThem) {
    AudioCatalog catalog;
    catalog.tracks = {track("Solo", "Jazz/Live"), track("Take Five", "Jazz"),
                      track("Zebra", "Jazz/Aardvark"), track("Elsewhere", "Jazzy")};
    // Hides the function of the same name in this test, so the JSON documents below are read with
    // ::names.
    auto names = [](const std::vector<AudioTrack>& tracks) {
        std::vector<std::string> out;
        for (const auto& t : tracks)
            out.push_back(t.displayName);
        return out;
    };
    // A category matches whole folder names: "Jazzy" starts with "Jazz" but is not inside it.
    EXPECT_EQ(names(catalog.inCategory("Jazz", false)),
              (std::vector<std::string>{"Solo", "Take Five", "Zebra"}));
    // The prefix is the subfolder below the category, and the list is ordered by the prefixed
    // name, which moves "Zebra" to the front as "Aardvark: Zebra". Tracks lying directly in the
    // category get no prefix.
    EXPECT_EQ(names(catalog.inCategory("Jazz", true)),
              (std::vector<std::string>{"Aardvark: Zebra", "Live: Solo", "Take Five"}));
    EXPECT_EQ(names(catalog.inCategory("Jazz/Live", true)), (std::vector<std::string>{"Solo"}));

    // "live" occurs only in the prefix, so this finds a track only if the names are prefixed
    // before they are searched.
    auto json = catalog.searchJSON("live", 1, base, std::string("Jazz"), true);
    EXPECT_EQ(::names(json), (std::vector<std::string>{"Live: Solo"}));
    EXPECT_EQ(::names(catalog.searchJSON("", 1, base, std::string("Jazzy"), false)),
              (std::vector<std::string>{"Elsewhere"}));
}

TEST(AudioCatalog, TheEmptyStationsCatalogIsOneFixedLine) {
    // The list closes on the same line here, whereas an empty audio catalog breaks the line inside
    // the brackets.
    EXPECT_EQ(AudioCatalog::emptyStationsJSON(),
              "{ \"pages\": 1, \"total\": 0, \"catalog\": \"stations\", \"tracks\": [] }\n");
}

TEST_F(AudioCatalogScan, ALibraryPCMFileHidesTheConvertibleOne) {
    file("Jazz/Take Five.pcm", 3954140);
    // Converted, it would be listed as "Jazz/Take Five.pcm" too. That key is taken, so it is
    // neither pending nor counted as waiting.
    file("Jazz/Take Five.mp3");
    auto catalog = scan(true);
    auto pcm = library_ / "Jazz/Take Five.pcm";
    auto dates = FileStamp::of(pcm.string());
    EXPECT_EQ(catalog.tracks,
              (std::vector<AudioTrack>{{"Jazz/Take Five.pcm", "Jazz", "Take Five", "Take Five.pcm",
                                        pcm, 3954140, pcm, dates.created, dates.modified}}));
    EXPECT_TRUE(catalog.pending.empty());
    EXPECT_EQ(catalog.awaitingFFmpeg, 0);
}

TEST_F(AudioCatalogScan, OfTwoConvertibleFilesTheFirstInWalkOrderTakesTheKey) {
    // The .mp3 comes before the .wav in the walk, and both would become "Jazz/Take Five.pcm".
    auto mp3 = file("Jazz/Take Five.mp3");
    file("Jazz/Take Five.wav");
    auto ready = scan(true);
    EXPECT_TRUE(ready.tracks.empty());
    EXPECT_EQ(ready.pending, std::vector<std::string>{"Take Five"});
    EXPECT_EQ(ready.pendingSources, std::vector<std::filesystem::path>{mp3});
    EXPECT_EQ(ready.awaitingFFmpeg, 0);

    auto waiting = scan(false);
    EXPECT_TRUE(waiting.pending.empty());
    EXPECT_TRUE(waiting.pendingSources.empty());
    // One, not two: the second file is dropped for its key before anything is counted.
    EXPECT_EQ(waiting.awaitingFFmpeg, 1);
}

TEST_F(AudioCatalogScan, AnEmptyPCMFileTakesNoKeyAndUpperCaseExtensionsCount) {
    // With no bytes it is not listed and does not block "Empty.MP3", which becomes pending under
    // the same name.
    file("Empty.pcm", 0);
    file("Empty.MP3");
    file("Loud.PCM", 500);
    file("Notes.txt");
    auto catalog = scan(true);
    ASSERT_EQ(catalog.tracks.size(), 1u);
    EXPECT_EQ(catalog.tracks[0].fileName, "Loud.PCM");
    EXPECT_EQ(catalog.pending, std::vector<std::string>{"Empty"});
    EXPECT_EQ(catalog.pendingSources, std::vector<std::filesystem::path>{library_ / "Empty.MP3"});
}

TEST_F(AudioCatalogScan, AConvertedCopyInTheCacheIsListedUnderTheSourcesName) {
    auto source = file("Jazz/Blue_Train.flac");
    // The cache name depends on the source's path and modification time, so the source has to be
    // written first.
    auto cache = AudioTranscoder::cachedPCM(source);
    vusk::testing::writeFile(cache, std::string(21973 * 2, '\x80'));
    // No ffmpeg is given: a copy already in the cache is listed without one.
    auto catalog = scan(false);
    auto dates = FileStamp::of(source.string());
    // The listed file name ends in .pcm while the source keeps .flac. The underscore becomes a
    // space in the display name only, and the dates are those of the source, not of the cache
    // file.
    EXPECT_EQ(catalog.tracks, (std::vector<AudioTrack>{{"Jazz/Blue_Train.pcm", "Jazz", "Blue Train",
                                                        "Blue_Train.flac", source, 21973 * 2, cache,
                                                        dates.created, dates.modified}}));
    EXPECT_EQ(catalog.awaitingFFmpeg, 0);

    vusk::testing::writeFile(cache, ""); // an empty cache file is not a conversion
    EXPECT_EQ(scan(false).awaitingFFmpeg, 1);
}

TEST_F(AudioCatalogScan, TracksSortIgnoringCaseWhilePendingNamesSortPlainly) {
    file("apple.pcm");
    file("Banana.pcm");
    // These two are hidden by the .pcm files beside them. The pair in "new" has other keys and
    // stays pending.
    file("apple.mp3");
    file("Banana.mp3");
    file("new/apple.mp3");
    file("new/Banana.mp3");
    auto catalog = scan(true);
    ASSERT_EQ(catalog.tracks.size(), 2u);
    EXPECT_EQ(catalog.tracks[0].displayName, "apple");
    EXPECT_EQ(catalog.tracks[1].displayName, "Banana");
    // Compared byte by byte, "B" comes before "a". The sources below keep another order, so the
    // two lists must not be paired by index.
    EXPECT_EQ(catalog.pending, (std::vector<std::string>{"Banana", "apple"}));
    EXPECT_EQ(catalog.pendingSources,
              (std::vector<std::filesystem::path>{library_ / "new/apple.mp3",
                                                  library_ / "new/Banana.mp3"}));
}

TEST_F(AudioCatalogScan, AKickedConversionCompletesAndTheRescanListsIt) {
    auto ffmpeg = ConversionTools::findFFmpeg();
    if (!ffmpeg)
        GTEST_SKIP() << "no ffmpeg";
    auto source = library_ / "Tones" / "A440.wav";
    std::filesystem::create_directories(source.parent_path());
    ASSERT_EQ(ChildProcess::run(*ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                          "sine=frequency=440:duration=2", source.string()}),
              0);
    // Atomic because the callback runs on the converter's own thread.
    std::atomic<int> ready{0};
    {
        // The converter's destructor waits for its queue, so the end of this block is what makes
        // the count and the cache file ready to check.
        AudioTranscoder converter(ffmpeg);
        auto before = AudioCatalog::scan(FolderWalk::files(library_.path()), converter);
        EXPECT_EQ(before.pending, std::vector<std::string>{"A440"});
        before.kickTranscodes([&] { ++ready; }, converter);
    }
    EXPECT_EQ(ready, 1);
    // This scan's converter could not have made the file, so the track can only come from the
    // cache filled above.
    auto after = scan(true);
    ASSERT_EQ(after.tracks.size(), 1u);
    EXPECT_TRUE(after.pending.empty());
    EXPECT_EQ(after.tracks[0].fileName, "Tones/A440.pcm");
    EXPECT_EQ(after.tracks[0].secs(), 2u);
    EXPECT_NE(
        after.pageJSON(1, base).find("\"url\": \"http://10.0.0.2:8080/audio/Tones/A440.pcm\""),
        std::string::npos);
}

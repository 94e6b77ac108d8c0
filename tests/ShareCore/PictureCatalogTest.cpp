/*
 * Checks how pictures are written as JSON pages, matched as disk covers and gathered by a scan
 * that tells finished pictures from images still to be converted. The page and cover tests fill a
 * catalog by hand, while the fixture builds a temporary library and scans it. An image and its
 * converted copy are tied together by the cache path, which PictureTranscoder derives from the
 * image and its stored settings. Tests that really convert let the converter go out of scope
 * first, since that waits for its queue, and then scan again.
 */
#include "media/PictureCatalog.h"

#include <atomic>

#include <gtest/gtest.h>

#include "ConversionTestSupport.h"
#include "common/FileStamp.h"
#include "common/UserDefaults.h"
#include "library/FolderWalk.h"
#include "media/ConversionCache.h"
#include "media/PictureTranscoder.h"

using namespace vusk;
using vusk::testing::TempFolder;

namespace {

constexpr std::string_view base = "http://10.0.0.2:8080/";
constexpr std::uintmax_t shrBytes = StillPic::shrBytes;

StillPic picture(const std::string& name, const std::string& folder = "") {
    // The path relative to the library, such as "Trips/Harbor.shr"; without a folder no slash may
    // lead it, as it goes into the URL after "pictures/".
    auto fileName = (folder.empty() ? "" : folder + "/") + name + ".shr";
    StillPic p;
    p.fileName = fileName;
    p.folder = folder;
    p.displayName = name;
    p.sourceName = name + ".shr";
    p.bytes = shrBytes;
    return p;
}

class PictureCatalogScan : public ::testing::Test {
protected:
    void SetUp() override {
        // Fresh settings in memory for each test, so that knobs saved by one can't change the
        // cache names another expects.
        UserDefaults::setStandard(UserDefaults::inMemory());
        vusk::testing::writeFile(script_, vusk::testing::standInScript);
    }

    std::filesystem::path file(const std::string& rel, std::uintmax_t size = 1000) {
        auto p = library_ / rel;
        // resize_file needs an existing file. The added bytes are zeros, so these images have a
        // name and a size but no real content.
        vusk::testing::writeFile(p, "");
        std::filesystem::resize_file(p, size);
        return p;
    }

    // Puts a converted copy of the image, made with its stored settings, into the cache.
    std::filesystem::path converted(const std::filesystem::path& image,
                                    std::uintmax_t size = shrBytes) {
        // The path depends on the image's modification time and stored knobs, so call this after
        // the image is written and after any saveKnobs; a copy placed earlier is no longer found.
        auto cache = PictureTranscoder::cachedSHR(image, PictureTranscoder::knobs(image));
        vusk::testing::writeFile(cache, std::string(size, 'p'));
        return cache;
    }

    // Without a Python path the converter can't run, and the scan counts unconverted images in
    // awaitingConverter; with one it lists them as pending.
    PictureCatalog scan(bool ready) {
        PictureTranscoder converter(ready ? std::optional<std::string>(python_) : std::nullopt,
                                    script_.string());
        return PictureCatalog::scan(FolderWalk::files(library_.path()), converter);
    }

    TempFolder library_;
    TempFolder tools_;
    std::string python_ = "/usr/bin/python3";
    // Must stay below tools_, because members are initialized in the order they are declared.
    std::filesystem::path script_ = tools_ / "img2shr.py";
};

} // namespace

TEST(PictureCatalog, WritesPicturesUnderTracksWithoutAudioKeys) {
    PictureCatalog catalog;
    // P10 to P28 and Harbor make 20 pictures. A page holds 17, so the first ends with P26 and
    // three remain for the second.
    for (int i = 0; i < 19; ++i)
        catalog.pictures.push_back(picture("P" + std::to_string(i + 10)));
    catalog.pictures.push_back(picture("Harbor", "Trips"));
    EXPECT_EQ(catalog.pages(), 2);

    // Page 0 is answered as the first page.
    auto first = catalog.pageJSON(0, base);
    EXPECT_TRUE(first.starts_with("{ \"pages\": 2, \"total\": 20, \"next\": "
                                  "\"vusk-pictures-2.json\", \"catalog\": \"pictures\", "
                                  "\"tracks\": [\n  { \"name\": \"P10\", \"bytes\": 32712, "
                                  "\"source\": \"lan\", \"url\": "
                                  "\"http://10.0.0.2:8080/pictures/P10.shr\" },\n"))
        << first;
    // The last page has no "next" key. Pictures keep the order of the vector, with Harbor after
    // P28.
    EXPECT_EQ(catalog.pageJSON(2, base),
              "{ \"pages\": 2, \"total\": 20, \"catalog\": \"pictures\", \"tracks\": [\n"
              "  { \"name\": \"P27\", \"bytes\": 32712, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/pictures/P27.shr\" },\n"
              "  { \"name\": \"P28\", \"bytes\": 32712, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/pictures/P28.shr\" },\n"
              "  { \"name\": \"Harbor\", \"bytes\": 32712, \"source\": \"lan\", "
              "\"url\": \"http://10.0.0.2:8080/pictures/Trips/Harbor.shr\" }\n"
              "] }\n");
    // Past the end the track list is empty, but pages and total still tell the client where the
    // catalog stops.
    for (std::int64_t page : {3, 1000000}) {
        EXPECT_EQ(catalog.pageJSON(page, base),
                  "{ \"pages\": 2, \"total\": 20, \"catalog\": \"pictures\", \"tracks\": [\n] }\n");
    }
    // The search ignores case and accepts the beginning of a name; pages and total count the
    // matches, not the catalog.
    auto search = catalog.searchJSON("harb", 5, base, std::string("Trips"), true);
    EXPECT_EQ(search, "{ \"pages\": 1, \"total\": 1, \"catalog\": \"pictures\", \"tracks\": [\n"
                      "  { \"name\": \"Harbor\", \"bytes\": 32712, \"source\": \"lan\", "
                      "\"url\": \"http://10.0.0.2:8080/pictures/Trips/Harbor.shr\" }\n"
                      "] }\n");
}

TEST(PictureCatalog, CoversAreFoundByTheDiskNamesCoverKey) {
    PictureCatalog catalog;
    catalog.pictures = {picture("Arcade"), picture("harbor disk", "Covers"),
                        picture("Harbor", "Trips")};
    // The key ignores case and the bracketed year, so this finds "harbor disk", whose space is
    // escaped in the URL. In the next check "dk2" is dropped as well, which leaves "Harbor".
    EXPECT_EQ(catalog.coverURL("Harbor Disk (1987)", base),
              "http://10.0.0.2:8080/pictures/Covers/harbor%20disk.shr");
    EXPECT_EQ(catalog.coverURL("Harbor dk2", base),
              "http://10.0.0.2:8080/pictures/Trips/Harbor.shr");
    // A blank name must not match some picture by way of an empty key.
    EXPECT_EQ(catalog.coverURL("   ", base), std::nullopt);
    EXPECT_EQ(catalog.coverURL("Lighthouse", base), std::nullopt);
}

TEST_F(PictureCatalogScan, LibraryPicturesOfAnySizeAboveZeroAreListed) {
    file("Trips/Harbor.shr", 1000);
    // An empty picture is not listed and doesn't hide the image of the same name either, so
    // Empty.jpg stays pending.
    file("Trips/Empty.shr", 0);
    auto jpg = file("Trips/Empty.jpg");
    auto catalog = scan(true);
    ASSERT_EQ(catalog.pictures.size(), 1u);
    const auto& p = catalog.pictures[0];
    EXPECT_EQ(p.fileName, "Trips/Harbor.shr");
    // A library picture is taken at its own size; the exact 32712 bytes are demanded of cached
    // copies.
    EXPECT_EQ(p.bytes, 1000u);
    EXPECT_EQ(p.shrURL, library_ / "Trips/Harbor.shr");
    // The preview path is filled in although no such file was created here.
    EXPECT_EQ(p.previewURL, library_ / "Trips/Harbor.shr_preview.png");
    EXPECT_EQ(catalog.pending, std::vector<std::string>{"Empty"});
    EXPECT_EQ(catalog.pendingSources, std::vector<std::filesystem::path>{jpg});
}

TEST_F(PictureCatalogScan, OnlyAWholePictureInTheCacheCountsAsConverted) {
    auto image = file("Trips/Dock_1.tif");
    // One byte too few and one too many, 32711 and 32713, are both treated as unconverted.
    for (auto size : {shrBytes - 1, shrBytes + 1}) {
        converted(image, size);
        auto ready = scan(true);
        EXPECT_TRUE(ready.pictures.empty()) << size;
        // The display name shows the underscore of "Dock_1" as a space.
        EXPECT_EQ(ready.pending, std::vector<std::string>{"Dock 1"}) << size;
        EXPECT_EQ(scan(false).awaitingConverter, 1) << size;
    }
    // Overwrites the oversized copy, as image and settings, and so the cache path, are unchanged.
    auto cache = converted(image);
    // A finished copy is listed even when no converter is available.
    auto catalog = scan(false);
    auto dates = FileStamp::of(image.string());
    // The file name takes the .shr ending while the source name keeps .tif, and the dates are
    // those of the image, not of the cached copy.
    EXPECT_EQ(catalog.pictures,
              (std::vector<StillPic>{{"Trips/Dock_1.shr", "Trips", "Dock 1", "Dock_1.tif", shrBytes,
                                      cache, ConversionCache::withSuffix(cache, "_preview.png"),
                                      image, dates.created, dates.modified}}));
    EXPECT_EQ(catalog.pictures.at(0).originalURL(), image);
    EXPECT_EQ(catalog.awaitingConverter, 0);
}

TEST_F(PictureCatalogScan, TheStoredSettingsNameTheConvertedCopy) {
    auto image = file("Cat.PNG");
    converted(image);
    EXPECT_EQ(scan(true).pictures.size(), 1u);
    // Dither is the one value that differs from the defaults, yet it gives the copy another name,
    // so the earlier one no longer counts.
    PictureTranscoder::saveKnobs({1.45, 1.1, true}, image);
    auto changed = scan(true);
    EXPECT_TRUE(changed.pictures.empty());
    EXPECT_EQ(changed.pending, std::vector<std::string>{"Cat"});
    converted(image);
    EXPECT_EQ(scan(true).pictures.size(), 1u);
}

TEST_F(PictureCatalogScan, OriginalsAreTheSourceOrAnImageBesideALibraryPicture) {
    auto jpg = file("Trips/Harbor.jpg");
    file("Trips/Harbor.shr");
    file("Trips/Pier.shr");
    file("Trips/Pier.tiff"); // converted below, so that it takes no pending place
    converted(library_ / "Trips/Pier.tiff");
    file("Trips/Quay.shr");
    file("Trips/Quay.webp");
    file("Trips/Quay.bmp");
    auto catalog = scan(true);
    std::map<std::string, std::optional<std::filesystem::path>> originals;
    for (const auto& p : catalog.pictures)
        originals[p.fileName] = p.originalURL();
    // Checked before the lookups below, because operator[] adds a missing key with an empty value,
    // and a lost Pier would then pass as one without an original.
    EXPECT_EQ(originals.size(), 3u);
    EXPECT_EQ(originals["Trips/Harbor.shr"], jpg);
    // A .tiff beside the picture is not offered as its original, unlike the .jpg and .webp.
    EXPECT_EQ(originals["Trips/Pier.shr"], std::nullopt);
    // Quay.bmp comes first by name, yet the .webp is chosen.
    EXPECT_EQ(originals["Trips/Quay.shr"], library_ / "Trips/Quay.webp");
    EXPECT_TRUE(catalog.pending.empty());
}

TEST_F(PictureCatalogScan, OfTwoImagesOfOneNameTheFirstInWalkOrderIsPending) {
    auto jpg = file("Trips/Harbor.jpg");
    file("Trips/Harbor.png");
    auto catalog = scan(true);
    // Both images would become Trips/Harbor.shr, so they take one place between them, in the
    // awaiting count too.
    EXPECT_EQ(catalog.pending, std::vector<std::string>{"Harbor"});
    EXPECT_EQ(catalog.pendingSources, std::vector<std::filesystem::path>{jpg});
    EXPECT_EQ(scan(false).awaitingConverter, 1);
}

TEST_F(PictureCatalogScan, AKickedConversionUsesTheStoredSettingsAndTheRescanListsIt) {
    auto image = file("Trips/Harbor.jpg");
    PictureTranscoder::saveKnobs({2, 0.5, true}, image);
    std::atomic<int> ready{0};
    {
        // The inner scope makes the converter finish its queue before ready and the log are read.
        PictureTranscoder converter(python_, script_.string());
        auto before = PictureCatalog::scan(FolderWalk::files(library_.path()), converter);
        ASSERT_EQ(before.pendingSources, std::vector<std::filesystem::path>{image});
        before.kickConverts([&] { ++ready; }, converter);
    }
    EXPECT_EQ(ready, 1);
    auto log = vusk::testing::readFile(tools_ / "args.log");
    // The whole number 2 is passed as "2.0", and the closing bracket shows that --dither is the
    // last argument.
    EXPECT_NE(log.find("\"--sat\", \"2.0\", \"--con\", \"0.5\", \"--dither\"]"), std::string::npos)
        << log;
    auto after = scan(true);
    ASSERT_EQ(after.pictures.size(), 1u);
    // The knobs are spelled out here, so the test fails if the conversion had used the defaults.
    EXPECT_EQ(after.pictures[0].shrURL, PictureTranscoder::cachedSHR(image, {2, 0.5, true}));
    EXPECT_TRUE(after.pending.empty());
}

TEST_F(PictureCatalogScan, TheRealConverterTurnsADebianSamplePhotoIntoAPicture) {
    const std::filesystem::path photo =
        "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
    auto script = PictureTranscoder::findScript();
    if (!std::filesystem::exists(photo) || !script)
        GTEST_SKIP() << "no sample photo or no img2shr.py";
    auto image = library_ / "Portraits" / "Grace_Hopper.jpg";
    std::filesystem::create_directories(image.parent_path());
    std::filesystem::copy_file(photo, image);

    std::atomic<int> ready{0};
    {
        PictureTranscoder converter(python_, script);
        // The catalog is a temporary that is gone after this statement, so the queued conversions
        // must not depend on it.
        PictureCatalog::scan(FolderWalk::files(library_.path()), converter)
            .kickConverts([&] { ++ready; }, converter);
    }
    EXPECT_EQ(ready, 1);
    auto catalog = scan(true);
    ASSERT_EQ(catalog.pictures.size(), 1u);
    const auto& p = catalog.pictures[0];
    EXPECT_EQ(p.fileName, "Portraits/Grace_Hopper.shr");
    EXPECT_EQ(ConversionCache::fileSize(p.shrURL), shrBytes);
    EXPECT_TRUE(vusk::testing::readFile(p.previewURL).starts_with("\x89PNG"));
    // The work file must have been moved to its final name, not copied.
    EXPECT_FALSE(vusk::testing::present(ConversionCache::withSuffix(p.shrURL, ".part")));
    EXPECT_NE(catalog.pageJSON(1, base).find(
                  "\"url\": \"http://10.0.0.2:8080/pictures/Portraits/Grace_Hopper.shr\""),
              std::string::npos);
}

/*
 * Runs ImageDownloader against a local fake site whose URL modes choose how it answers: normally,
 * without a length, cut short, slowly or not at all. A fetch writes to a part file, checks it,
 * lets a placement step give it its final name and reports one of several outcomes. Failed
 * attempts are tried again after pauses, and hosts that do not answer collect misses until they
 * are set aside. Most tests look at the outcome together with its side effects: the pauses, the
 * requests and what remains in the folder.
 */
#include "mirror/ImageDownloader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "FakeCatalogSite.h"
#include "LocalCatalogTestSupport.h"
#include "TempFolder.h"

using namespace vusk;
using vusk::testing::content;
using vusk::testing::FakeCatalogSite;
using vusk::testing::hasPart;
using vusk::testing::LogLines;
using vusk::testing::md5;
using vusk::testing::PausedTime;
using vusk::testing::readAll;
using vusk::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

// Gives each test its own site, folder, log and clock. A test may build several downloaders, and
// these then share the folder, the log and the noted pauses.
class ImageDownloaderNet : public ::testing::Test {
protected:
    // A silent host is waited for half a second; pauses cost nothing and are noted. Time runs
    // as the system's plus whatever was paused for.
    std::unique_ptr<ImageDownloader> downloader(std::unordered_set<std::string> askHosts = {},
                                                double timeout = 0.5) {
        fs::create_directories(disks);
        ImageDownloader::Parts parts;
        parts.disks = disks;
        // The callbacks capture the fixture, so a downloader must not outlive the test that made
        // it.
        parts.now = [this] {
            return pausedTime.now();
        };
        parts.sleep = [this](double s) {
            pausedTime.pause(s);
        };
        parts.timeout = [timeout] {
            return timeout;
        };
        parts.askHosts = std::move(askHosts);
        parts.log = log.fn();
        return std::make_unique<ImageDownloader>(std::move(parts));
    }
    std::vector<double> pausesSeen() { return pausedTime.pauses(); }

    FakeCatalogSite site;
    TempFolder temp;
    // Initialised from temp, so it has to stay declared after it.
    fs::path disks = temp.path() / "disks";
    LogLines log;
    PausedTime pausedTime;
};

} // namespace

TEST_F(ImageDownloaderNet, ImageOutcomes) {
    auto bytes = content("abc");
    site.put("a.po", bytes);
    // A failed attempt is followed by a pause, the last one too, so three attempts leave 1, 3 and
    // 5. The test content is 1024 bytes long, hence 1023 for the short reply.
    struct Case {
        std::string mode;
        // Says that a 404 merely means there is no copy here: the fetch then ends at once with
        // NoCopy, where otherwise a 404 is retried like other failures.
        bool copy;
        std::string failure; // "" for success, "NoCopy" for the missing copy
        std::vector<double> pauses;
        bool stalePart = false; // a part file left by a process that ended mid-download
    } cases[] = {
        {"files", false, "", {}},
        {"nolen", false, "", {}},
        {"e404", true, "NoCopy", {}},
        {"e404", false, "HTTP 404", {1, 3, 5}},
        {"short", false, "short download (1023 bytes)", {1, 3, 5}},
        {"empty", false, "short download (0 bytes)", {1, 3, 5}},
        {"empty", false, "short download (0 bytes)", {1, 3, 5}, true},
        {"files", false, "", {}, true},
    };
    for (const auto& c : cases) {
        // A fresh downloader per case keeps the misses and state of one case out of the next.
        auto d = downloader();
        if (c.stalePart) {
            // The leftover is 700 bytes of other content. The result must match the site's bytes
            // exactly and no part may remain, so the old part is neither continued nor left
            // behind, even when every attempt fails.
            temp.write("disks/a.po.part", content("stale", 700));
        }
        pausedTime.forgetPauses();
        auto outcome = d->fetch(site.url(c.mode, "a.po"), "a.po", false, c.copy);
        if (auto* fetched = std::get_if<ImageDownloader::Fetched>(&outcome)) {
            EXPECT_EQ(c.failure, "") << c.mode;
            EXPECT_EQ(fetched->tag, "\"" + md5(bytes) + "\"");
            EXPECT_EQ(fetched->size, bytes.size());
            EXPECT_EQ(readAll(disks / "a.po"), bytes);
        } else if (std::holds_alternative<ImageDownloader::NoCopy>(outcome)) {
            EXPECT_EQ(c.failure, "NoCopy") << c.mode;
        } else if (auto* f = std::get_if<ImageDownloader::Failure>(&outcome)) {
            EXPECT_EQ(f->text(), c.failure) << c.mode;
        } else {
            ADD_FAILURE() << c.mode << ": outcome " << outcome.index();
        }
        EXPECT_EQ(pausesSeen(), c.pauses) << c.mode;
        EXPECT_FALSE(hasPart(disks)) << c.mode;
        // The final name exists after a success and at no other time; a failed download must not
        // leave a damaged image under it.
        EXPECT_EQ(fs::exists(disks / "a.po"), c.failure.empty()) << c.mode;
        // Removed so that a file from one case cannot pass for the result of the next.
        fs::remove(disks / "a.po");
    }
}

// What the placement of a checked download decides: the download takes its name through it,
// stays out of the folder, or fails the attempt (and is tried again) with its reason.
TEST_F(ImageDownloaderNet, PlacementOutcomes) {
    using Kind = ImageDownloader::Placement::Kind;
    auto bytes = content("new");
    site.put("a.po", bytes);
    struct Case {
        Kind kind;
        std::string failure; // the failing placement's reason
        std::string file;    // what the folder's a.po holds afterwards
        std::vector<double> pauses;
        // A failing placement uses up an attempt: the image is downloaded again and the callback
        // asked again, three times in all. Placed and kept both settle the matter at the first
        // call.
        int calls; // placements asked
    } cases[] = {
        {Kind::placed, "", bytes, {}, 1},
        {Kind::kept, "", content("old"), {}, 1},
        {Kind::failed, "could not record a.po", content("old"), {1, 3, 5}, 3},
    };
    for (const auto& c : cases) {
        auto d = downloader();
        // Written anew each time, because the placed case replaces it.
        temp.write("disks/a.po", content("old"));
        pausedTime.forgetPauses();
        int calls = 0;
        auto outcome = d->fetch(
            site.url("files", "a.po"), "a.po", false, false,
            [&](const fs::path& part, const fs::path& target, const ImageDownloader::Fetched& f) {
                ++calls;
                // When the callback runs, the part is complete and still under its temporary name,
                // and the target has not been touched.
                EXPECT_EQ(readAll(part), bytes);
                EXPECT_EQ(target, disks / "a.po");
                EXPECT_EQ(f.size, bytes.size());
                // Only here does the callback move the part. For kept and failed it leaves the
                // part where it is, and the check for leftovers below shows that fetch clears it
                // away.
                if (c.kind == Kind::placed) {
                    return ImageDownloader::moveIntoPlace(part, target);
                }
                return ImageDownloader::Placement{c.kind, c.failure};
            });
        switch (c.kind) {
        case Kind::placed:
            EXPECT_TRUE(std::holds_alternative<ImageDownloader::Fetched>(outcome));
            break;
        case Kind::kept:
            EXPECT_TRUE(std::holds_alternative<ImageDownloader::Kept>(outcome));
            break;
        case Kind::failed:
            ASSERT_TRUE(std::holds_alternative<ImageDownloader::Failure>(outcome));
            EXPECT_EQ(std::get<ImageDownloader::Failure>(outcome).text(), c.failure);
            break;
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(pausesSeen(), c.pauses);
        EXPECT_EQ(readAll(disks / "a.po"), c.file);
        EXPECT_FALSE(hasPart(disks));
    }
}

TEST_F(ImageDownloaderNet, NoReplyThenSuccessPausesOnceAndClearsMisses) {
    site.put("a.po", content("x"));
    auto d = downloader();
    auto outcome = d->fetch(site.url("dropfirst", "a.po"), "a.po", false, false);
    ASSERT_TRUE(std::holds_alternative<ImageDownloader::Fetched>(outcome));
    EXPECT_EQ(std::get<ImageDownloader::Fetched>(outcome).size, 1024u);
    EXPECT_EQ(pausesSeen(), std::vector<double>{1});
    // The dropped first connection was a miss; the answer to the second attempt sets the count
    // back to zero.
    EXPECT_EQ(d->misses(site.hostPort()), 0);
}

TEST_F(ImageDownloaderNet, SilentHostIsSetAsideAtItsSecondMiss) {
    site.put("a.po", content("x"));
    auto d = downloader();
    // The first miss costs a pause of 1 and the second sets the host aside, so the third attempt
    // and the pauses of 3 and 5 do not happen.
    EXPECT_TRUE(std::holds_alternative<ImageDownloader::HostAside>(
        d->fetch(site.silentURL("a.po"), "a.po", false, false)));
    EXPECT_EQ(pausesSeen(), std::vector<double>{1});
    EXPECT_TRUE(d->isAside(site.silentHost()));
    // Comparing the whole log also shows that the notice is written once and not per attempt.
    EXPECT_EQ(log.lines(), std::vector<std::string>{site.silentHost() +
                                                    " is not answering. Its images wait until "
                                                    "the rest are done"});
    // Set aside, it is not asked again, unless as the last try.
    EXPECT_TRUE(std::holds_alternative<ImageDownloader::HostAside>(
        d->fetch(site.silentURL("a.po"), "a.po", false, false)));
    EXPECT_TRUE(std::holds_alternative<ImageDownloader::Failure>(
        d->fetch(site.refusedURL("a.po"), "a.po", true, false)));
    EXPECT_FALSE(hasPart(disks));
}

TEST_F(ImageDownloaderNet, AnAnswerFromOneHostLeavesAnotherHostsMisses) {
    auto d = downloader();
    // One miss of the refused host, then its second attempt is never made: stop it with
    // "again" (one attempt).
    EXPECT_TRUE(std::holds_alternative<ImageDownloader::Failure>(
        d->fetch(site.refusedURL("a.po"), "a.po", true, false)));
    // With the third argument true there is a single attempt, so exactly one miss is noted, one
    // short of being set aside.
    EXPECT_EQ(d->misses(site.refusedHost()), 1);
    EXPECT_TRUE(std::holds_alternative<ImageDownloader::Failure>(
        d->fetch(site.url("e404", "a.po"), "a.po", true, false)));
    EXPECT_EQ(d->misses(site.refusedHost()), 1);
    // A 404 fails the fetch but is still an answer, so it adds no miss to its host.
    EXPECT_EQ(d->misses(site.hostPort()), 0);
}

TEST_F(ImageDownloaderNet, StopCancelsARunningDownload) {
    site.put("slow.po", content("s", 64 * 200)); // ten seconds at the trickle's pace
    auto d = downloader();
    std::atomic<bool> stopped{false};
    std::thread t([&] {
        stopped = std::holds_alternative<ImageDownloader::Stopped>(
            d->fetch(site.url("trickle", "slow.po"), "slow.po", false, false));
    });
    // Waits for the first bytes, so that stop() meets a transfer in progress and not a fetch that
    // has yet to connect.
    while (d->received() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    d->stop();
    // The join comes before the checks, since the thread sets the flag only once fetch has
    // returned.
    t.join();
    EXPECT_TRUE(stopped);
    // The full transfer would take about ten seconds, so ending within three shows that it was cut
    // off and did not simply finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(hasPart(disks));
    // Being stopped is no fault of the host and must not count towards setting it aside.
    EXPECT_EQ(d->misses(site.hostPort()), 0);

    // Stopped, it sends nothing until it resumes.
    site.put("a.po", content("a"));
    site.clearRequests();
    EXPECT_TRUE(std::holds_alternative<ImageDownloader::Stopped>(
        d->fetch(site.url("files", "a.po"), "a.po", false, false)));
    // The stop outlasts the fetch it interrupted: later calls return Stopped without a request
    // until resume() is called.
    EXPECT_TRUE(site.requests().empty());
    d->resume();
    EXPECT_TRUE(std::holds_alternative<ImageDownloader::Fetched>(
        d->fetch(site.url("files", "a.po"), "a.po", false, false)));
}

TEST_F(ImageDownloaderNet, RemoteTagAsksOnlyTheCatalogsHosts) {
    auto bytes = content("t");
    site.put("a.po", bytes);
    auto d = downloader();
    // The tag is passed on as the site sends it, quotes included. In "lm" mode a date takes its
    // place, and a 404 gives an empty string.
    EXPECT_EQ(d->remoteTag(site.url("files", "a.po")), "\"" + md5(bytes) + "\"");
    EXPECT_NE(d->remoteTag(site.url("lm", "a.po")).find("GMT"), std::string::npos);
    EXPECT_EQ(d->remoteTag(site.url("e404", "a.po")), "");
    site.clearRequests();
    auto local = "http://localhost:" + site.hostPort().substr(10) + "/files/a.po";
    EXPECT_EQ(d->remoteTag(local), "");
    EXPECT_TRUE(site.requests().empty());
    // Named among the hosts to ask, it is asked.
    auto asking = downloader({"localhost:" + site.hostPort().substr(10)});
    EXPECT_EQ(asking->remoteTag(local), "\"" + md5(bytes) + "\"");
    // The one entry comes from the second downloader. It is a HEAD, so learning the tag does not
    // transfer the image.
    EXPECT_EQ(site.requests(), std::vector<std::string>{"HEAD /files/a.po"});
}

TEST_F(ImageDownloaderNet, SameBytesComparesMD5Tags) {
    auto bytes = content("m");
    auto d = downloader();
    temp.write("disks/a.po", bytes);
    // The file on disk is hashed and compared with the tag. Quotes, the weak mark W/ and the case
    // of the hex digits make no difference.
    EXPECT_TRUE(d->sameBytes("a.po", "\"" + md5(bytes) + "\""));
    std::string upper = md5(bytes);
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(d->sameBytes("a.po", "\"" + upper + "\""));
    EXPECT_TRUE(d->sameBytes("a.po", "W/\"" + md5(bytes) + "\""));
    EXPECT_FALSE(d->sameBytes("a.po", md5("other")));
    // A missing file counts as different and not as an error.
    EXPECT_FALSE(d->sameBytes("missing.po", md5("other")));
}

// Every image of the largest volumes the card mounts is taken, with or without an announced
// length: 65536 blocks behind a 2MG header, 65535 blocks with a comment after them. A reply
// longer than the bound of all images is no image: it fails at once, and is not asked again.
TEST_F(ImageDownloaderNet, ImagesUpToTheLargestVolumesAreTakenAndLongerRepliesOnce) {
    // Zeros with a marked start and end: the last byte is not zero, so an image with a lost or
    // blank tail would not compare equal.
    const auto image = [](std::size_t size) {
        std::string bytes(size, '\0');
        bytes.replace(0, 4, "2IMG");
        bytes[size - 1] = 'z';
        return bytes;
    };
    // 65536 blocks of 512 bytes are 33554432, plus 64 for the header. The next size is 65535
    // blocks, the header and 1024 bytes of comment. The last is one byte over 64 MB.
    site.put("full.2mg", image(33554496));
    site.put("commented.2mg", image(33555008));
    site.put("over.po", image(64 * 1024 * 1024 + 1));
    struct Case {
        std::string mode;
        std::string name;
        std::uint64_t size; // 0 when it is refused
    } cases[] = {
        {"files", "full.2mg", 33554496},
        {"nolen", "full.2mg", 33554496},
        {"files", "commented.2mg", 33555008},
        {"nolen", "commented.2mg", 33555008},
        {"files", "over.po", 0},
        {"nolen", "over.po", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + "/" + c.name);
        // The site reads and hashes tens of megabytes before it answers.
        auto d = downloader({}, 30);
        pausedTime.forgetPauses();
        site.clearRequests();
        auto outcome = d->fetch(site.url(c.mode, c.name), c.name, false, false);
        if (c.size != 0) {
            const auto* fetched = std::get_if<ImageDownloader::Fetched>(&outcome);
            ASSERT_TRUE(fetched);
            EXPECT_EQ(fetched->size, c.size);
            EXPECT_EQ(fs::file_size(disks / c.name), c.size);
            // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 32 MB
            // each.
            EXPECT_TRUE(readAll(disks / c.name) == image(c.size));
        } else {
            const auto* failure = std::get_if<ImageDownloader::Failure>(&outcome);
            ASSERT_TRUE(failure);
            // The text is the same whether the length was announced or not, so the bound must also
            // hold while bytes are being received.
            EXPECT_EQ(failure->text(), "larger than 64 MB");
            EXPECT_FALSE(fs::exists(disks / c.name));
        }
        EXPECT_TRUE(pausesSeen().empty());
        EXPECT_FALSE(hasPart(disks));
        const auto requests = site.requests();
        // Exactly one GET per case, which for the oversized reply proves that it is not retried.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /" + c.mode + "/" + c.name), 1);
        // The next mode fetches the same name. For a refused image there is nothing to remove,
        // which fs::remove accepts.
        fs::remove(disks / c.name);
    }
}

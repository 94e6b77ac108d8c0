// The share's audio and pictures over loopback: real conversions with ffmpeg and img2shr.py,
// the rescans after them, the pages, searches and category lists, the files and the covers.

#include "server/ShareServer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>

#include <gtest/gtest.h>

#include "ShareClient.h"
#include "TempFolder.h"
#include "media/AudioTranscoder.h"
#include "media/PictureTranscoder.h"

using namespace vusk;
using namespace vusk::testing;
using namespace std::chrono_literals;

namespace {

static constexpr std::size_t DiskSize = 143360;
// An upper bound on waits for real converter runs, given in milliseconds. The future wait in the
// dropped-share test returns as soon as its job is done, so raising this slows only a failing run
// there.
static constexpr auto ConversionLimit = std::chrono::milliseconds(120s);
// Expected URLs start with this fixed host and port, not with the loopback port of the running
// share. It ends in a slash, so callers append paths without a leading one.
static constexpr const char* Base = "http://share.test:8271/";

// Appends the low bytes of the value, lowest first, and drops the rest: 8000 is 0x1F40, so four
// bytes give 40 1F 00 00. More than 4 bytes would shift a 32-bit value too far, which C++ leaves
// undefined.
void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A 16-bit mono WAV of a full-scale tone, loud enough that its troughs reach the sample that the
// card cannot play.
std::string toneWAV(double hertz, double seconds = 0.25) {
    constexpr std::uint32_t rate = 8000;
    // The fraction is cut off; the default quarter second gives 8000 * 0.25 = 2000 samples, or
    // 4000 data bytes.
    const auto samples = static_cast<std::uint32_t>(rate * seconds);
    std::string out = "RIFF";
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
    // data chunk's header, then the samples. 2000 samples give 4036 in a file of 4044 bytes.
    putLE(out, 36 + samples * 2, 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2); // PCM
    putLE(out, 1, 2); // mono
    putLE(out, rate, 4);
    // Bytes per second, then bytes per sample frame and bits per sample. All three follow from
    // 16-bit mono and must change together with it.
    putLE(out, rate * 2, 4);
    putLE(out, 2, 2);
    putLE(out, 16, 2);
    out += "data";
    putLE(out, samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double s = std::sin(2 * M_PI * hertz * i / rate);
        // The signed step comes first because converting a negative double straight to an unsigned
        // type is undefined. A trough of -32767 becomes 0x8001 and is written as 01 80.
        putLE(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767)), 2);
    }
    return out;
}

// A small 24-bit BMP with a colour gradient.
std::string gradientBMP(int width = 40, int height = 25) {
    // BMP rows are padded to a multiple of 4 bytes. A width of 40 needs 120 and no padding; a
    // width of 41 needs 123 and gets 124.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const auto pixels = static_cast<std::uint32_t>(rowBytes * height);
    std::string out = "BM";
    // 54 is the 14-byte file header plus the 40-byte info header, so the default picture has 54 +
    // 120 * 25 = 3054 bytes. The same 54 is written below as the offset of the pixels.
    putLE(out, 54 + pixels, 4);
    putLE(out, 0, 4);
    putLE(out, 54, 4);
    putLE(out, 40, 4);
    putLE(out, static_cast<std::uint32_t>(width), 4);
    // A positive height means that rows are stored bottom up, so the loop's y = 0 is the lowest
    // row of the picture.
    putLE(out, static_cast<std::uint32_t>(height), 4);
    putLE(out, 1, 2);
    putLE(out, 24, 2);
    putLE(out, 0, 4);
    putLE(out, pixels, 4);
    // Horizontal and vertical resolution, in pixels per metre.
    putLE(out, 2835, 4);
    putLE(out, 2835, 4);
    putLE(out, 0, 4);
    putLE(out, 0, 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // BMP stores a pixel as blue, green, red. The division stays below 255: the last of 25
            // rows gets 255 * 24 / 25 = 244.
            out.push_back(static_cast<char>(255 * y / height)); // blue
            out.push_back(static_cast<char>(128));              // green
            out.push_back(static_cast<char>(255 * x / width));  // red
        }
        out.append(static_cast<std::size_t>(rowBytes - width * 3), '\0');
    }
    return out;
}

// Cuts the first 10 characters off each line, so that tests can compare the text alone. A line
// shorter than that would make substr throw.
std::vector<std::string> messagesOf(const ShareServer::Status& status) {
    std::vector<std::string> out;
    for (const auto& line : status.recentLines)
        out.push_back(line.substr(10));
    return out;
}

// Keeps the order of the report, so back() on the result is the newest matching line as long as
// the report lists its lines oldest first.
std::vector<std::string> linesStarting(const ShareServer::Status& status, std::string_view lead) {
    std::vector<std::string> out;
    for (auto& message : messagesOf(status))
        if (message.starts_with(lead))
            out.push_back(message);
    return out;
}

// Counts within this one report's recent lines, not over the life of the share.
std::size_t countStarting(const ShareServer::Status& status, std::string_view lead) {
    return linesStarting(status, lead).size();
}

// The seconds are rounded to the nearest whole: 500 bytes give 0, 10987 give 1 and 65919 give 3.
// The path must come in already percent-encoded, and the name is put in without any escaping.
std::string audioEntry(const std::string& name, std::uint64_t bytes, const std::string& path) {
    return "  { \"name\": \"" + name + "\", \"bytes\": " + std::to_string(bytes) +
           ", \"secs\": " + std::to_string((bytes + 21973 / 2) / 21973) +
           ", \"rate\": 21973, \"ch\": 1, \"source\": \"lan\", \"url\": \"" + Base + "audio/" +
           path + "\" }";
}

// The size is fixed, so this fits only pictures of exactly 32712 bytes, as shrBytes makes them and
// as the converted picture is checked to be.
std::string pictureEntry(const std::string& name, const std::string& path) {
    return "  { \"name\": \"" + name + "\", \"bytes\": 32712, \"source\": \"lan\", \"url\": \"" +
           Base + "pictures/" + path + "\" }";
}

// Replies are compared as exact text, so the order of entries, the line breaks and the missing
// comma after the last entry all count. The head must end with the opening bracket. An empty reply
// has its brackets on one line and can't be built with this.
std::string document(std::string_view head, const std::vector<std::string>& entries) {
    std::string out = std::string(head) + "\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out += entries[i] + (i + 1 < entries.size() ? ",\n" : "\n");
    return out + "] }\n";
}

// A Super Hi-Res file of the library.
std::string shrBytes(char fill) {
    // A different fill per picture lets a test tell from the body which file was served.
    return std::string(32712, fill);
}

class ShareMediaTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so no test sees another's files. As a member,
    // the folder outlives the share that a test body declares.
    TempFolder library;
};

TEST_F(ShareMediaTest, EachFinishedAudioConversionRescansAndItsTrackIsServed) {
    ASSERT_TRUE(AudioTranscoder::shared().ffmpegPath()) << "ffmpeg is installed by the scripts";
    // Already in the card's format, so it is a track without any conversion; at 21973 bytes its
    // entry shows 1 second.
    library.write("Beep.pcm", std::string(21973, '\x80'));
    library.write("Music/Tone A.wav", toneWAV(440));
    library.write("Music/Tone B.wav", toneWAV(660));
    library.write("Music/Chiptunes/Tone C.wav", toneWAV(880));

    RunningShare share(library.path());
    // One rescan, one line and one report per finished conversion; the count is of all tracks.
    for (std::size_t n = 1; n <= 3; ++n)
        share.waitFor([n](const auto& s) { return countStarting(s, "transcode done: ") == n; }, 0,
                      ConversionLimit);
    const auto done = linesStarting(share.last(), "transcode done: ");
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done.back(), "transcode done: 4 track(s) ready");
    // The counts may repeat, as in 3, 3, 4, because a rescan can already find the next
    // conversion's result. Comparing them as text works only while they have one digit: "10" would
    // sort before "2".
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_GE(done.front(), "transcode done: 2 track(s) ready");

    const auto cached = [&](const std::string& rel) {
        return AudioTranscoder::cachedPCM(library.path() / rel);
    };
    // The exact length of a conversion is up to ffmpeg, so the expected entries take it from the
    // cached file.
    const auto size = [&](const std::string& rel) {
        return std::filesystem::file_size(cached(rel));
    };
    Client client(share.port);
    const auto page = ask(client, get("/vusk-audio.json"));
    EXPECT_EQ(page.header("Content-Type"), "application/json");
    // Entries come in order of name. A converted track is published under its source's folder and
    // name with the ending .pcm, wherever the cache keeps it.
    EXPECT_EQ(page.body,
              document("{ \"pages\": 1, \"total\": 4, \"catalog\": \"audio\", \"tracks\": [",
                       {audioEntry("Beep", 21973, "Beep.pcm"),
                        audioEntry("Tone A", size("Music/Tone A.wav"), "Music/Tone%20A.pcm"),
                        audioEntry("Tone B", size("Music/Tone B.wav"), "Music/Tone%20B.pcm"),
                        audioEntry("Tone C", size("Music/Chiptunes/Tone C.wav"),
                                   "Music/Chiptunes/Tone%20C.pcm")}));

    // The converted bytes, whole and in a range; the card never gets a byte 0.
    const auto pcm = readFile(cached("Music/Tone A.wav"));
    // The range below reaches byte 599, so a shorter file must end the test here.
    ASSERT_GT(pcm.size(), 1000u);
    EXPECT_EQ(pcm.find('\0'), std::string::npos);
    const auto whole = ask(client, get("/audio/Music/Tone%20A.pcm"));
    EXPECT_EQ(whole.code, 200);
    EXPECT_TRUE(whole.body == pcm);
    // Both ends of a byte range are inclusive, so 100-599 is 500 bytes.
    const auto range = ask(client, get("/audio/Music/Tone%20A.pcm", "Range: bytes=100-599\r\n"));
    EXPECT_EQ(range.code, 206);
    EXPECT_EQ(range.header("Content-Range"), "bytes 100-599/" + std::to_string(pcm.size()));
    EXPECT_TRUE(range.body == pcm.substr(100, 500));
    const auto head = ask(
        client, "HEAD /audio/Music/Tone%20A.pcm HTTP/1.1\r\nHost: share.test:8271\r\n\r\n", true);
    EXPECT_EQ(head.code, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(pcm.size()));
    // A body sent after the HEAD reply would be read as the start of the next reply on this
    // connection.
    EXPECT_TRUE(client.quietFor(100ms));

    const auto status = share.afterRequests(4);
    EXPECT_TRUE(status.lastRead.contains("audio/Music/Tone A.pcm"));
    // Only audio bodies count: the whole file and the 500 bytes of the range. The catalog page and
    // the HEAD request add nothing.
    EXPECT_EQ(status.bytesServed, pcm.size() + 500);

    // The category list of audio counts the tracks of each category.
    const auto hub = ask(client, get("/vusk-your-hub.json?i=a"));
    // Beep lies in the top folder and so has no category: it is in the total of 4 but not in the 3
    // of Music. Chiptunes is counted under its top folder, Music.
    EXPECT_EQ(hub.body, "{ \"hub\": \"your\", \"kind\": \"audio\", \"total\": 4, \"cats\": [\n"
                        "  { \"name\": \"Music\", \"cat\": \"Music\", \"n\": 3 }\n] }\n");
}

TEST_F(ShareMediaTest, AConversionThatEndsAfterTheShareWasDroppedChangesNothing) {
    ASSERT_TRUE(AudioTranscoder::shared().ffmpegPath());
    library.write("Late.wav", toneWAV(330, 1.0));
    // Both are declared outside the share's block, so the callback's references stay valid for as
    // long as the share exists.
    std::mutex mutex;
    std::vector<std::string> reported;
    {
        ShareServer server(library.path(), true, false, "dropped", std::nullopt);
        server.onStatus = [&](const ShareServer::Status& s) {
            std::lock_guard lock(mutex);
            // Each report appends all its recent lines again, so even a report that repeats old
            // lines makes the list longer and shows up in the final comparison.
            reported.insert(reported.end(), s.recentLines.begin(), s.recentLines.end());
        };
        server.start(0);
        server.stop();
    }
    // Copied once the share is gone; whatever is added after this point came from a report that
    // should not have been made.
    const auto before = [&] {
        std::lock_guard lock(mutex);
        return reported;
    }();
    // The converter works one job at a time: once a later one is done, so is the share's.
    library.write("Marker.wav", toneWAV(550));
    std::promise<void> marker;
    // This job goes straight to the shared converter. The file was written after the share was
    // dropped, so the share can't have queued it.
    AudioTranscoder::shared().transcode(library.path() / "Marker.wav",
                                        [&marker] { marker.set_value(); });
    ASSERT_EQ(marker.get_future().wait_for(ConversionLimit), std::future_status::ready);
    // Shows that the share's own conversion did run to its end; without this the test could pass
    // because nothing had happened.
    EXPECT_TRUE(std::filesystem::exists(AudioTranscoder::cachedPCM(library.path() / "Late.wav")));
    // Leaves a moment for a stray report to arrive after the conversion.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(reported, before);
}

TEST_F(ShareMediaTest, ARescanHandsNewSourcesToTheConverter) {
    ASSERT_TRUE(AudioTranscoder::shared().ffmpegPath());
    RunningShare share(library.path());
    // Written after the share has started on an empty library, so it takes the refresh to bring it
    // in.
    library.write("Later/Chime.wav", toneWAV(990));
    share.server.refresh(std::nullopt, std::nullopt);
    // The rescan finds the source still waiting; its conversion follows.
    const auto done =
        share.waitFor([](const auto& s) { return countStarting(s, "transcode done: ") == 1; }, 0,
                      ConversionLimit);
    const auto messages = messagesOf(done);
    // Guards the index below, which would wrap around with fewer than two messages.
    ASSERT_GE(messages.size(), 2u);
    // A source that waits for its conversion is not counted as a track, hence 0 here and 1 in the
    // line after it.
    EXPECT_EQ(messages[messages.size() - 2],
              "rescan: 0 disk image(s), 0 track(s), 0 picture(s), 0 file(s)");
    EXPECT_EQ(messages.back(), "transcode done: 1 track(s) ready");
    EXPECT_EQ(share.server.currentAudioCatalog().tracks.at(0).fileName, "Later/Chime.pcm");
    std::vector<std::string> cats;
    for (const auto& cat : share.server.currentHub().cats)
        cats.push_back(cat.path);
    EXPECT_EQ(cats, std::vector<std::string>{"Later"});
}

TEST_F(ShareMediaTest, AudioPathsAreTakenAsDecodedAndRefuseDotParts) {
    library.write("Beep.pcm", std::string(300, '\x40'));
    library.write("Sounds/100% Pure.pcm", std::string(200, '\x41'));
    library.write("Sounds/.Hidden.pcm", std::string(100, '\x42'));
    library.write("Sounds/Raw.wav", toneWAV(440)); // a source is never served as such
    RunningShare share(library.path());
    Client client(share.port);

    const auto page = ask(client, get("/vusk-audio.json"));
    // The percent sign of the file name is itself encoded, as %25, so decoding the URL once gives
    // back "100% Pure.pcm".
    const std::string published = std::string(Base) + "audio/Sounds/100%25%20Pure.pcm";
    ASSERT_NE(page.body.find("\"url\": \"" + published + "\""), std::string::npos) << page.body;

    struct Case {
        std::string path;
        int code;
        std::size_t bytes;
    };
    // Empty path parts are skipped, so a doubled slash still finds the file. Dot parts are refused
    // after decoding, which is why %2E%2E fares no better than "..", and names must match in case.
    // Raw.wav is refused whether or not its conversion has finished by then.
    const std::vector<Case> cases = {
        {"/audio/Beep.pcm", 200, 300},
        {"/audio//Beep.pcm", 200, 300},
        {"/audio/Sounds/100%25%20Pure.pcm", 200, 200},
        {"/audio/Sounds/100%2525%20Pure.pcm", 404, 0}, // decoded once: "%25" stays in the name
        {"/audio/Sounds/../Beep.pcm", 404, 0},
        {"/audio/Sounds/%2E%2E/Beep.pcm", 404, 0},
        {"/audio/Sounds/.Hidden.pcm", 404, 0},
        {"/audio/", 404, 0},
        {"/audio///", 404, 0},
        {"/audio/Nothing.pcm", 404, 0},
        {"/audio/Sounds/Raw.wav", 404, 0},
        {"/audio/beep.pcm", 404, 0},
    };
    for (const auto& c : cases) {
        const auto reply = ask(client, get(c.path));
        EXPECT_EQ(reply.code, c.code) << c.path;
        const auto expected = c.code == 200 ? std::to_string(c.bytes) + " bytes" : "no such file\n";
        // A served file is checked by length alone, which is enough because the .pcm files written
        // here have 300, 200 and 100 bytes. A refusal is checked by its text.
        EXPECT_EQ(c.code == 200 ? std::to_string(reply.body.size()) + " bytes" : reply.body,
                  expected)
            << c.path;
    }
    const auto status = share.afterRequests(1 + cases.size());
    EXPECT_TRUE(status.lastRead.contains("audio/Beep.pcm"));
    EXPECT_TRUE(status.lastRead.contains("audio/Sounds/100% Pure.pcm"));
    // Beep was served twice but is listed once, and refused paths leave no entry.
    EXPECT_EQ(status.lastRead.size(), 2u);
}

TEST_F(ShareMediaTest, SearchesOfAudioPicturesAndStations) {
    library.write("Sounds/Pure Tone.pcm", std::string(21973 * 3, '\x40'));
    library.write("Sounds/Noise.pcm", std::string(500, '\x40'));
    library.write("Beep.pcm", std::string(100, '\x40'));
    library.write("Trips/Harbor.shr", shrBytes('\x11'));
    library.write("Trips/Far/Harbor Lights.shr", shrBytes('\x12'));
    library.write("Ocean.shr", shrBytes('\x13'));
    RunningShare share(library.path());
    Client client(share.port);

    // The station search stays empty although the word and category match a track here, and asking
    // for page 3 still gives a page count of 1.
    EXPECT_EQ(ask(client, get("/search?i=s&q=Pure&cat=Sounds&p=3")).body,
              "{ \"pages\": 1, \"total\": 0, \"catalog\": \"stations\", \"tracks\": [] }\n");
    EXPECT_EQ(ask(client, get("/search?i=a&q=PURE")).body,
              document("{ \"pages\": 1, \"total\": 1, \"catalog\": \"audio\", \"tracks\": [",
                       {audioEntry("Pure Tone", 21973 * 3, "Sounds/Pure%20Tone.pcm")}));
    // An empty query with a category lists the whole category. Page 9 is past the end, yet the
    // reply holds the entries of the only page.
    EXPECT_EQ(ask(client, get("/search?i=a&q=&cat=Sounds&p=9")).body,
              document("{ \"pages\": 1, \"total\": 2, \"catalog\": \"audio\", \"tracks\": [",
                       {audioEntry("Noise", 500, "Sounds/Noise.pcm"),
                        audioEntry("Pure Tone", 21973 * 3, "Sounds/Pure%20Tone.pcm")}));
    // The category takes in its subfolders, so the picture in Trips/Far is found as well.
    EXPECT_EQ(ask(client, get("/search?i=p&q=harbor&cat=Trips")).body,
              document("{ \"pages\": 1, \"total\": 2, \"catalog\": \"pictures\", \"tracks\": [",
                       {pictureEntry("Harbor", "Trips/Harbor.shr"),
                        pictureEntry("Harbor Lights", "Trips/Far/Harbor%20Lights.shr")}));
    // The order goes by name and not by path, or Ocean.shr would come before the files in Trips.
    EXPECT_EQ(ask(client, get("/vusk-pictures.json")).body,
              document("{ \"pages\": 1, \"total\": 3, \"catalog\": \"pictures\", \"tracks\": [",
                       {pictureEntry("Harbor", "Trips/Harbor.shr"),
                        pictureEntry("Harbor Lights", "Trips/Far/Harbor%20Lights.shr"),
                        pictureEntry("Ocean", "Ocean.shr")}));
    EXPECT_EQ(ask(client, get("/vusk-your-hub.json?i=p")).body,
              "{ \"hub\": \"your\", \"kind\": \"pictures\", \"total\": 3, \"cats\": [\n"
              "  { \"name\": \"Trips\", \"cat\": \"Trips\", \"n\": 2 }\n] }\n");
    EXPECT_EQ(ask(client, get("/vusk-your-hub.json?i=a")).body,
              "{ \"hub\": \"your\", \"kind\": \"audio\", \"total\": 3, \"cats\": [\n"
              "  { \"name\": \"Sounds\", \"cat\": \"Sounds\", \"n\": 2 }\n] }\n");
    // The folders of tracks and pictures make the default categories too.
    std::vector<std::string> cats;
    for (const auto& cat : share.server.currentHub().cats)
        cats.push_back(cat.path);
    EXPECT_EQ(cats, (std::vector<std::string>{"Sounds", "Trips"}));

    // A range without an end runs to the last byte: 32712 - 32700 = 12 bytes.
    const auto picture =
        ask(client, get("/pictures/Trips/Far/Harbor%20Lights.shr", "Range: bytes=32700-\r\n"));
    EXPECT_EQ(picture.code, 206);
    EXPECT_EQ(picture.header("Content-Range"), "bytes 32700-32711/32712");
    EXPECT_EQ(picture.body, std::string(12, '\x12'));
    EXPECT_EQ(ask(client, get("/pictures/Trips/../Ocean.shr")).code, 404);
    // Seven JSON replies, the picture range and the refused path make nine; a 404 counts as a
    // request too.
    const auto status = share.afterRequests(9);
    EXPECT_TRUE(status.lastRead.contains("pictures/Trips/Far/Harbor Lights.shr"));

    share.server.refresh(std::nullopt, std::nullopt);
    const auto rescan = share.waitFor(
        [](const auto& s) { return countStarting(s, "rescan: ") == 1; }, share.reportCount());
    EXPECT_EQ(linesStarting(rescan, "rescan: ").back(),
              "rescan: 0 disk image(s), 3 track(s), 3 picture(s), 0 file(s)");
}

// "Star Maze" and "Star Maze (1984)" share one cover key, since the part in parentheses does not
// count, and the later of the two pictures wins. The folders of image and picture need not match.
TEST_F(ShareMediaTest, DiskEntriesCarryTheLastPictureOfTheirCoverKey) {
    library.write("Games/Star Maze.po", patternBytes(DiskSize));
    library.write("Games/Harbor.po", patternBytes(DiskSize));
    library.write("Games/Alone.po", patternBytes(DiskSize));
    library.write("Star Maze.shr", shrBytes('\x21'));
    library.write("Star Maze (1984).shr", shrBytes('\x22'));
    library.write("Trips/Harbor.shr", shrBytes('\x23'));
    RunningShare share(library.path());
    Client client(share.port);

    const std::string starCover =
        "\"cover\": \"" + std::string(Base) + "pictures/Star%20Maze%20%281984%29.shr\"";
    // In a cover URL the slash of the folder is encoded too, unlike in the picture catalog, where
    // it stays a slash.
    const std::string harborCover =
        "\"cover\": \"" + std::string(Base) + "pictures/Trips%2FHarbor.shr\"";
    // Cuts out the line around a name, which works because each entry has a line of its own. The
    // closing quote in the search text keeps "Star Maze" from matching a longer name.
    const auto lineOf = [](const std::string& body, const std::string& name) {
        const auto at = body.find("\"name\": \"" + name + "\"");
        const auto start = body.rfind('\n', at) + 1;
        return body.substr(start, body.find('\n', at) - start);
    };
    const auto page = ask(client, get("/vusk-volumes.json")).body;
    EXPECT_NE(lineOf(page, "Star Maze").find(starCover), std::string::npos) << page;
    EXPECT_NE(lineOf(page, "Harbor").find(harborCover), std::string::npos) << page;
    // An image without a matching picture has no cover field at all, not an empty one.
    EXPECT_EQ(lineOf(page, "Alone").find("\"cover\""), std::string::npos) << page;
    const auto found = ask(client, get("/search?q=harbor")).body;
    EXPECT_NE(lineOf(found, "Harbor").find(harborCover), std::string::npos) << found;

    // The cover URL names the picture in one path segment, which the share finds again.
    const auto cover = ask(client, get("/pictures/Trips%2FHarbor.shr"));
    EXPECT_EQ(cover.code, 200);
    EXPECT_EQ(cover.body, shrBytes('\x23'));
}

TEST_F(ShareMediaTest, AFinishedPictureConversionRescansAndServesTheCachedPicture) {
    ASSERT_TRUE(PictureTranscoder::shared().converterReady())
        << "python3 with numpy and Pillow and img2shr.py";
    library.write("Art/Sunset.bmp", gradientBMP());
    library.write("Trips/Harbor.shr", shrBytes('\x31'));
    library.write("Games/Sunset.po", patternBytes(DiskSize));
    RunningShare share(library.path());
    Client client(share.port);

    // Waiting for its conversion, the image is no picture yet.
    const auto early = share.server.currentPictureCatalog();
    // The conversion may already have finished by now, which would make two pictures; the waiting
    // source can be checked only while Harbor is alone.
    if (early.pictures.size() == 1) {
        EXPECT_EQ(early.pendingSources,
                  std::vector<std::filesystem::path>{library.path() / "Art/Sunset.bmp"});
    }

    const auto done =
        share.waitFor([](const auto& s) { return countStarting(s, "picture convert done: ") == 1; },
                      0, ConversionLimit);
    // The count covers all pictures: Harbor, which needed no conversion, and the new Sunset.
    EXPECT_EQ(linesStarting(done, "picture convert done: ").back(),
              "picture convert done: 2 ready");

    EXPECT_EQ(ask(client, get("/vusk-pictures.json")).body,
              document("{ \"pages\": 1, \"total\": 2, \"catalog\": \"pictures\", \"tracks\": [",
                       {pictureEntry("Harbor", "Trips/Harbor.shr"),
                        pictureEntry("Sunset", "Art/Sunset.shr")}));
    // The cached file's path depends on the source and on its conversion settings, so the test has
    // to ask for the same settings to find it.
    const auto cache =
        PictureTranscoder::cachedSHR(library.path() / "Art/Sunset.bmp",
                                     PictureTranscoder::knobs(library.path() / "Art/Sunset.bmp"));
    const auto shr = readFile(cache);
    ASSERT_EQ(shr.size(), 32712u);
    // The last 512 bytes of the file, 32200 to 32711.
    const auto palettes = ask(client, get("/pictures/Art/Sunset.shr", "Range: bytes=32200-\r\n"));
    EXPECT_EQ(palettes.code, 206);
    EXPECT_EQ(palettes.header("Content-Range"), "bytes 32200-32711/32712");
    EXPECT_TRUE(palettes.body == shr.substr(32200));
    const auto volumes = ask(client, get("/vusk-volumes.json")).body;
    // A converted picture serves as a cover too: Sunset.po gets it by name, under the published
    // .shr path and not the .bmp source.
    EXPECT_NE(volumes.find("\"cover\": \"" + std::string(Base) + "pictures/Art%2FSunset.shr\""),
              std::string::npos)
        << volumes;
    const auto status = share.afterRequests(3);
    EXPECT_TRUE(status.lastRead.contains("pictures/Art/Sunset.shr"));
}

} // namespace

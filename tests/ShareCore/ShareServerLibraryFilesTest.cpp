// Library files whose names or dates the system cannot represent as they are: what the share
// lists of them, and what it serves.
#include "server/ShareServer.h"

#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ProdosVolume.h"
#include "ShareClient.h"
#include "TempFolder.h"
#include "common/FileStamp.h"

using namespace vusk;
using namespace vusk::testing;
using json = nlohmann::json;

namespace {

constexpr std::size_t ImageSize = 143360;
constexpr std::size_t PictureSize = 32712;
const std::string base = "http://share.test:8271/";

// The URLs that a JSON document of the share lists under the key of each of its items.
std::vector<std::string> listedURLs(const std::string& body, const char* items) {
    std::vector<std::string> urls;
    const json listed = json::parse(body);
    for (const auto& item : listed.at(items))
        urls.push_back(item.at("url").get<std::string>());
    return urls;
}

} // namespace

// A name that is not UTF-8 (Latin-1 "é" as the byte E9) would be listed with U+FFFD in its
// place, and its URL could never name the file: such files are listed nowhere.
TEST(ShareServerLibraryFiles, NamesThatAreNotUtf8AreListedNowhere) {
    TempFolder library;
    for (const char* name : {"Caf\xE9.po", "Caf\xC3\xA9.po", "Dossier \xE9/Inner.po"})
        library.write(name, patternBytes(ImageSize));
    for (const char* name : {"Pic\xE9.shr", "Pic\xC3\xA9.shr"})
        library.write(name, std::string(PictureSize, '\x11'));
    library.write("files/caf\xE9.txt", "latin-1");
    library.write("files/caf\xC3\xA9.txt", "utf-8");
    RunningShare share(library.path());
    Client client(share.port);

    client.send(get("/vusk-volumes.json"));
    const auto images = listedURLs(client.reply().body, "volumes");
    EXPECT_EQ(images, std::vector<std::string>{base + "Caf%C3%A9.po"});
    client.send(get("/vusk-pictures.json"));
    const auto pictures = listedURLs(client.reply().body, "tracks");
    EXPECT_EQ(pictures, std::vector<std::string>{base + "pictures/Pic%C3%A9.shr"});
    client.send(get("/files"));
    const auto documents = listedURLs(client.reply().body, "files");
    EXPECT_EQ(documents, std::vector<std::string>{base + "files/caf%C3%A9.txt"});
    client.send(get("/files?fmt=txt"));
    EXPECT_EQ(client.reply().body, "CAF.TXT\tcaf\u00e9.txt\t5\n");
    client.send(get("/"));
    EXPECT_EQ(client.reply().body.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(share.last().files, 1);

    // Whatever is listed can be fetched.
    for (const auto& urls : {images, pictures, documents})
        for (const auto& url : urls) {
            client.send(get(url.substr(base.size() - 1)));
            EXPECT_EQ(client.reply().code, 200) << url;
        }
}

// A file dated after 2262 is past what the share's clock type holds: it is dated at the latest
// moment that type can hold, in the catalog and in Last-Modified, instead of overflowing.
TEST(ShareServerLibraryFiles, DatesPastThe23rdCenturyAreHeldAtTheLatest) {
    TempFolder library;
    const auto image = library.write("Future.po", patternBytes(ImageSize));
    const auto document = library.write("files/future.txt", "later");
    const timespec year2400[2] = {{13569465600, 0}, {13569465600, 0}}; // 2400-01-01 UTC
    for (const auto& file : {image, document})
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), year2400, 0), 0);
    RunningShare share(library.path());

    const auto catalog = share.server.currentCatalog();
    ASSERT_EQ(catalog.images.size(), 1u);
    EXPECT_EQ(catalog.images[0].modified, FileStamp::latest);
    Client client(share.port);
    for (const char* path : {"/Future.po", "/files/future.txt"}) {
        client.send(get(path));
        EXPECT_EQ(client.reply().header("Last-Modified"), "Fri, 11 Apr 2262 23:47:16 GMT") << path;
    }
    client.send(get("/files"));
    EXPECT_EQ(json::parse(client.reply().body).at("files").at(0).at("mtime"), 9223372036);
}

// Deep folders of non-ASCII names give an image an address of several kilobytes, each byte of
// its path written as three characters: the share reads a head of any length up to its limit,
// so the address it lists is one it serves, by range and whole.
TEST(ShareServerLibraryFiles, AnImageUnderDeepNonAsciiFoldersIsReadAtItsListedAddress) {
    TempFolder library;
    std::filesystem::path relative;
    for (int i = 0; i < 12; ++i) {
        std::string name = std::to_string(i) + " ";
        for (int k = 0; k < 20; ++k)
            name += "\u30c7\u30a3\u30b9\u30af"; // four katakana of three bytes each
        relative /= name;
    }
    relative /= "Deep Disk.po";
    const auto volume = bootableVolume(280, "DEEP");
    const auto file = library.write(relative, volume);
    RunningShare share(library.path());
    Client client(share.port);

    client.send(get("/vusk-volumes.json"));
    const auto urls = listedURLs(client.reply().body, "volumes");
    ASSERT_EQ(urls.size(), 1u);
    const auto& url = urls[0];
    std::cout << "an absolute path of " << file.string().size() << " bytes is listed at a URL of "
              << url.size() << " characters\n";
    EXPECT_GT(file.string().size(), 2839u);
    EXPECT_GT(url.size(), 8443u);
    const auto path = url.substr(base.size() - 1);

    client.send(get(path, "Range: bytes=512-1023\r\n"));
    const auto block = client.reply();
    EXPECT_EQ(block.code, 206);
    EXPECT_TRUE(block.body == volume.substr(512, 512));
    client.send(get(path));
    const auto whole = client.reply();
    EXPECT_EQ(whole.code, 200);
    EXPECT_TRUE(whole.body == volume);
}

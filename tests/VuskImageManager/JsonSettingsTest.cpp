#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QByteArray>

#include "common/UserDefaults.h"
#include "media/PictureTranscoder.h"

#include "ModelTestSupport.h"
#include "app/Application.h"
#include "app/JsonSettings.h"

namespace vusk {
namespace {

nlohmann::json readSettings(const std::filesystem::path& file) {
    return nlohmann::json::parse(testing::readFile(file), nullptr, false);
}

QString qpath(const std::filesystem::path& file) {
    return QString::fromStdString(file.string());
}

// The files beside settings.json that keep an unreadable one, named
// "settings.json.unreadable-" and the date and time of the move.
std::vector<std::filesystem::path> keptAside(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        const auto name = entry.path().filename().string();
        if (name.rfind(file.filename().string() + ".unreadable-", 0) == 0)
            kept.push_back(entry.path());
    }
    return kept;
}

// A library's settings as a person leaves them after editing by hand: one comma too many.
constexpr const char* settingsWithATrailingComma = R"({
    "folder": "/home/me/Apple II",
    "port": 9123,
    "zum.hub./home/me/Apple II": {"cats": ["Games"], "prefixSubfolder": true},
})";

TEST(JsonSettings, KeepsTypesAndKeysAsTheyAre) {
    testing::TempFolder temp;
    const auto file = temp.path() / "config/VuskImageManager/settings.json";
    auto store = JsonSettings::store(qpath(file));
    store.setValue("writable", false);
    store.setValue("port", 8271);
    store.setValue("folder", "/Users/me/Apple II/Lib");
    store.setValue("sidebarWidth", 212.5);
    store.setValue("zum.hub./lib", {{"cats", nlohmann::json::array()}, {"prefixSubfolder", true}});
    store.setValue("zum.hub./lib/inner", {{"cats", nlohmann::json::array()}});
    store.setValue("pic.knobs./lib/100%.png", {{"sat", 1.5}, {"dither", true}});
    store.remove("zum.hub./lib");
    store.sync();

    const auto json = readSettings(file);
    ASSERT_TRUE(json.is_object()) << json.dump();
    EXPECT_EQ(json["writable"], false);
    EXPECT_TRUE(json["port"].is_number_integer());
    EXPECT_EQ(json["folder"], "/Users/me/Apple II/Lib");
    EXPECT_EQ(json["sidebarWidth"], 212.5);
    EXPECT_FALSE(json.contains("zum.hub./lib"));
    EXPECT_TRUE(json.contains("zum.hub./lib/inner"));
    EXPECT_EQ(json["pic.knobs./lib/100%.png"]["dither"], true);

    // Another store on the same file reads the same values back with their types.
    auto again = JsonSettings::store(qpath(file));
    EXPECT_EQ(*again.value("writable"), false);
    EXPECT_TRUE(again.value("port")->is_number_integer());
    EXPECT_EQ(*again.value("port"), 8271);
    EXPECT_EQ(*again.value("sidebarWidth"), 212.5);
    EXPECT_EQ((*again.value("pic.knobs./lib/100%.png"))["sat"], 1.5);
    EXPECT_FALSE(again.value("zum.hub./lib"));
    EXPECT_FALSE(again.value("missing"));
}

TEST(JsonSettings, OddStoredValuesReadAsTheModelsDefaults) {
    testing::TempFolder temp;
    const auto file = temp.write("settings.json", R"({"writable": "no", "advertise": 0,
        "port": "8080", "theme": "GS", "folder": "/somewhere"})");
    ShareModel model(testing::testEnvironment(JsonSettings::store(qpath(file))));
    EXPECT_TRUE(model.writable());
    EXPECT_TRUE(model.advertise());
    EXPECT_EQ(model.port(), 8080);
    EXPECT_EQ(model.uiTheme(), UITheme::eightBit);
    EXPECT_EQ(model.folderPath(), "/somewhere");
    ASSERT_TRUE(testing::waitForScans(model));
}

TEST(JsonSettings, UnreadableFileReadsAsEmpty) {
    testing::TempFolder temp;
    for (const auto* text : {"not json", "[1, 2]", ""}) {
        SCOPED_TRACE(text);
        const auto file =
            temp.write(std::string("s") + std::to_string(std::strlen(text)) + ".json", text);
        auto store = JsonSettings::store(qpath(file));
        EXPECT_FALSE(store.value("folder"));
    }
}

// Every way of writing keeps what could not be read: the first write moves the file aside under
// a dated name beside it and starts a new one; later writes go to the new file alone.
TEST(JsonSettings, AFileThatCannotBeReadIsKeptAsideBeforeTheFirstWrite) {
    const std::pair<const char*, std::function<void(SettingsStore&)>> writes[] = {
        {"a value set",
         [](SettingsStore& s) {
             s.setValue("theme", "gs");
         }},
        {"a key removed",
         [](SettingsStore& s) {
             s.remove("theme");
         }},
        {"the core's store",
         [](SettingsStore&) {
             UserDefaults::standard().setValue("theme", "gs");
         }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        testing::TempFolder temp;
        const auto file = temp.write("VuskImageManager/settings.json", settingsWithATrailingComma);
        JsonSettings::install(qpath(file));
        auto store = SettingsStore::standard();
        EXPECT_FALSE(store.value("folder"));
        EXPECT_FALSE(store.value("port"));
        EXPECT_TRUE(keptAside(file).empty());

        write(store);
        store.setValue("writable", false);
        store.sync();
        SettingsStore::setStandard(SettingsStore::inMemory());

        const auto kept = keptAside(file);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(testing::readFile(kept[0]), settingsWithATrailingComma);
        const auto stamp =
            kept[0].filename().string().substr(std::strlen("settings.json.unreadable-"));
        EXPECT_EQ(stamp.size(), std::strlen("20261217-034500")) << stamp;
        EXPECT_EQ(stamp[8], '-') << stamp;
        const auto json = readSettings(file);
        ASSERT_TRUE(json.is_object());
        EXPECT_FALSE(json.contains("folder"));
        EXPECT_EQ(json["writable"], false);
    }
}

// A second unreadable file in the same second does not take the place of the first one kept.
TEST(JsonSettings, TwoUnreadableFilesAreBothKept) {
    testing::TempFolder temp;
    const auto file = temp.write("settings.json", "{,}");
    auto store = JsonSettings::store(qpath(file));
    store.setValue("theme", "gs");
    store.sync();
    temp.write("settings.json", "[}");
    store.setValue("theme", "8bit");
    store.sync();
    const auto kept = keptAside(file);
    ASSERT_EQ(kept.size(), 2u);
    std::set<std::string> contents;
    for (const auto& path : kept)
        contents.insert(testing::readFile(path));
    EXPECT_EQ(contents, (std::set<std::string>{"{,}", "[}"}));
    EXPECT_EQ(readSettings(file)["theme"], "8bit");
}

// A file that reads, empty or not, is written over as before, and nothing is put aside.
TEST(JsonSettings, AReadableFileIsRewrittenInPlace) {
    testing::TempFolder temp;
    for (const auto* text : {R"({"port": 9123, "folder": "/lib"})", "", "  \n"}) {
        SCOPED_TRACE(text);
        const auto file = temp.write("settings.json", text);
        auto store = JsonSettings::store(qpath(file));
        store.setValue("theme", "gs");
        store.sync();
        EXPECT_TRUE(keptAside(file).empty());
        const auto json = readSettings(file);
        EXPECT_EQ(json["theme"], "gs");
        EXPECT_EQ(json.contains("port"), std::strlen(text) > 4);
        std::filesystem::remove(file);
    }
}

// The model's first setting change (here the look toggle) no longer costs the library folder,
// the port and the categories that the file held, and the window's log says where they went.
TEST(JsonSettings, TheModelsFirstChangeKeepsAnUnreadableFile) {
    testing::TempFolder temp;
    const auto file = temp.write("settings.json", settingsWithATrailingComma);
    {
        ShareModel model(testing::testEnvironment(JsonSettings::store(qpath(file))));
        logSettingsNotices(model);
        EXPECT_EQ(model.folderPath(), "");
        EXPECT_EQ(model.port(), 8271);
        EXPECT_TRUE(keptAside(file).empty()); // reading alone changes nothing
        model.setUiTheme(UITheme::gs);
        ASSERT_TRUE(testing::waitForScans(model));
        JsonSettings::store(qpath(file)).sync();
        const auto kept = keptAside(file);
        ASSERT_EQ(kept.size(), 1u);
        const auto said = "settings file " + file.string() + " could not be read: it is kept as " +
                          kept[0].string() + " and the settings begin anew";
        EXPECT_TRUE(testing::waitFor([&] {
            const auto& lines = model.share().logLines();
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.size() > said.size() &&
                       line.compare(line.size() - said.size(), said.size(), said) == 0;
            });
        }));
        JsonSettings::onNotice({});
    }
    const auto kept = keptAside(file);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::readFile(kept[0]), settingsWithATrailingComma);
    EXPECT_EQ(readSettings(file), nlohmann::json({{"theme", "gs"}}));
}

// A notice said before anyone listens waits for the first listener, and reaches it once.
TEST(JsonSettings, ANoticeWaitsForItsListener) {
    testing::TempFolder temp;
    const auto file = temp.write("settings.json", "{ not json");
    JsonSettings::onNotice([](const std::string&) {}); // what earlier tests said
    JsonSettings::onNotice({});
    auto store = JsonSettings::store(qpath(file));
    store.setValue("port", 9000);
    store.sync();
    std::vector<std::string> heard;
    JsonSettings::onNotice([&](const std::string& line) { heard.push_back(line); });
    JsonSettings::onNotice({});
    JsonSettings::onNotice([&](const std::string& line) { heard.push_back(line); });
    JsonSettings::onNotice({});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find(file.string() + " could not be read"), std::string::npos) << heard[0];
}

// Changes are written behind their callers: every thread reads its own change back at once,
// another store on the file sees it too, and after sync() the file holds the last value of every
// key, a change made while the file was being written included.
TEST(JsonSettings, ChangesFromManyThreadsAllReachTheFile) {
    testing::TempFolder temp;
    const auto file = temp.write("settings.json", R"({"port": 9123, "stale": 1})");
    constexpr int threads = 8;
    constexpr int rounds = 60;
    std::vector<std::thread> writers;
    std::atomic<int> misread{0};
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            auto store = JsonSettings::store(qpath(file));
            const auto key = "pane." + std::to_string(t) + "/width";
            for (int round = 0; round < rounds; ++round) {
                store.setValue(key, round);
                if (store.value(key) != nlohmann::json(round))
                    ++misread;
                if (round % 7 == 0) {
                    store.remove(key);
                    if (store.value(key))
                        ++misread;
                }
            }
        });
    JsonSettings::store(qpath(file)).remove("stale");
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(misread, 0);
    EXPECT_EQ(JsonSettings::store(qpath(file)).value("pane.3/width"), nlohmann::json(rounds - 1));

    JsonSettings::store(qpath(file)).sync();
    auto expected = nlohmann::json::object({{"port", 9123}});
    for (int t = 0; t < threads; ++t)
        expected["pane." + std::to_string(t) + "/width"] = rounds - 1;
    EXPECT_EQ(readSettings(file), expected);
}

// Reads follow the file as other programs change it: edited in place (same size), replaced by
// another file, removed.
TEST(JsonSettings, AFileChangedByAnotherProgramIsReadAgain) {
    testing::TempFolder temp;
    const auto file = temp.write("settings.json", R"({"port": 9123})");
    auto store = JsonSettings::store(qpath(file));
    EXPECT_EQ(store.value("port"), nlohmann::json(9123));

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::fstream inPlace(file, std::ios::in | std::ios::out | std::ios::binary);
        inPlace.seekp(std::strlen(R"({"port": )"));
        inPlace << "9200";
    }
    EXPECT_EQ(store.value("port"), nlohmann::json(9200));

    const auto other = temp.write("other.json", R"({"port": 8080, "theme": "gs"})");
    std::filesystem::rename(other, file);
    EXPECT_EQ(store.value("port"), nlohmann::json(8080));
    EXPECT_EQ(store.value("theme"), nlohmann::json("gs"));

    std::filesystem::remove(file);
    EXPECT_FALSE(store.value("port"));
}

TEST(JsonSettings, DefaultFileFollowsXdgConfigHome) {
    const auto saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/vusk-config-home");
    EXPECT_EQ(JsonSettings::defaultPath().toStdString(),
              "/tmp/vusk-config-home/VuskImageManager/settings.json");
    qputenv("XDG_CONFIG_HOME", saved);
}

// The core's settings (a picture's conversion settings) live in the same file.
TEST(JsonSettings, TheCoresUserDefaultsShareTheStore) {
    testing::TempFolder temp;
    const auto file = temp.path() / "settings.json";
    const auto picture = temp.write("lib/photo.jpg", "jpeg");
    JsonSettings::install(qpath(file));
    StillPic::Knobs knobs;
    knobs.sat = 0.5;
    knobs.dither = true;
    PictureTranscoder::saveKnobs(knobs, picture);
    SettingsStore::standard().setValue("theme", "gs");
    SettingsStore::standard().sync();
    const auto json = readSettings(file);
    SettingsStore::setStandard(SettingsStore::inMemory());

    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["theme"], "gs");
    const auto key = PictureTranscoder::knobsKey(picture);
    ASSERT_TRUE(json.contains(key)) << json.dump();
    EXPECT_EQ(json[key]["sat"], 0.5);
}

// Before the application installs its file, the process's store is one store in memory for the
// model and the core alike; removing a key through either removes it for both.
TEST(JsonSettings, TheStoreInMemoryIsTheCoresToo) {
    SettingsStore::setStandard(SettingsStore::inMemory());
    SettingsStore::standard().setValue("theme", "gs");
    UserDefaults::standard().setValue("pic.knobs./lib/a.png", {{"sat", 1.5}});
    EXPECT_EQ(UserDefaults::standard().value("theme"), nlohmann::json("gs"));
    EXPECT_EQ(SettingsStore::standard().value("pic.knobs./lib/a.png"),
              nlohmann::json({{"sat", 1.5}}));

    UserDefaults::standard().remove("theme");
    EXPECT_EQ(SettingsStore::standard().value("theme"), std::nullopt);
    SettingsStore::standard().remove("pic.knobs./lib/a.png");
    EXPECT_EQ(UserDefaults::standard().value("pic.knobs./lib/a.png"), std::nullopt);
    SettingsStore::standard().sync();
    SettingsStore::setStandard(SettingsStore::inMemory());
}

} // namespace
} // namespace vusk

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <QByteArray>

#include "common/UserDefaults.h"
#include "media/PictureTranscoder.h"

#include "ModelTestSupport.h"
#include "app/JsonSettings.h"

namespace vusk {
namespace {

nlohmann::json readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
        nullptr, false);
}

QString qpath(const std::filesystem::path& file) {
    return QString::fromStdString(file.string());
}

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

    const auto json = readFile(file);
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
    const auto json = readFile(file);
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

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QSignalSpy>

#include "ModelTestSupport.h"
#include "model/AppSettings.h"
#include "model/ConversionState.h"
#include "model/ModelWork.h"

namespace vusk {
namespace {

// Each typed setter stores its value under the key and with the JSON type the settings file
// has always held, and the getter reads it back.
TEST(ModelAppSettings, EachSettingIsStoredUnderItsKeyWithItsJsonType) {
    const auto store = SettingsStore::inMemory();
    AppSettings settings(store);
    const std::string library = "/home/me/Apple II";
    struct Case {
        const char* what;
        std::function<void()> set;
        std::string key;
        nlohmann::json stored;
        std::function<bool()> readsBack;
    };
    const nlohmann::json hub = {{"cats", nlohmann::json::array()}, {"prefixSubfolder", true}};
    const std::vector<Case> cases = {
        {"folder", [&] { settings.setFolder("/home/me/lib"); }, "folder", "/home/me/lib",
         [&] {
             return settings.folder() == "/home/me/lib";
         }},
        {"writable", [&] { settings.setWritable(false); }, "writable", false,
         [&] {
             return !settings.writable();
         }},
        {"advertise", [&] { settings.setAdvertise(false); }, "advertise", false,
         [&] {
             return !settings.advertise();
         }},
        {"port", [&] { settings.setPort(9123); }, "port", 9123,
         [&] {
             return settings.port() == 9123;
         }},
        {"theme gs", [&] { settings.setTheme(UITheme::gs); }, "theme", "gs",
         [&] {
             return settings.theme() == UITheme::gs;
         }},
        {"theme 8-bit", [&] { settings.setTheme(UITheme::eightBit); }, "theme", "8bit",
         [&] {
             return settings.theme() == UITheme::eightBit;
         }},
        {"categories", [&] { settings.setHub(library, hub); }, "zum.hub." + library, hub,
         [&] {
             return settings.hub(library) == hub;
         }},
        {"mirror folder", [&] { settings.setLocalDir(library, "/data/mirror"); },
         "zum.localdir." + library, "/data/mirror",
         [&] {
             return settings.localDir(library) == "/data/mirror";
         }},
        {"help dismissed", [&] { settings.setConversionHelpDismissed(true); },
         "zum.conversionHelpDismissed", true,
         [&] {
             return settings.conversionHelpDismissed();
         }},
        {"sidebar width", [&] { settings.setSidebarWidth(212.5); }, "sidebarWidth", 212.5,
         [&] {
             return settings.sidebarWidth() == 212.5;
         }},
        {"log open", [&] { settings.setLogOpen(false); }, "logOpen", false,
         [&] {
             return !settings.logOpen();
         }},
        {"log height", [&] { settings.setLogHeight(130.0); }, "logHeight", 130.0,
         [&] {
             return settings.logHeight() == 130.0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        const auto stored = store.value(c.key);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type(), c.stored.type());
        EXPECT_EQ(stored->dump(), c.stored.dump());
        EXPECT_TRUE(c.readsBack());
    }
    settings.removeHub(library);
    EXPECT_FALSE(store.value("zum.hub." + library));
    EXPECT_FALSE(settings.hub(library));
}

// Nothing stored, or a value of another type than the setting's, reads as the setting's
// default; the port reads an integer out of whatever is stored and keeps it when it is one a
// share may listen on.
TEST(ModelAppSettings, AbsentOrWrongTypedValuesReadAsBefore) {
    const auto store = SettingsStore::inMemory();
    const AppSettings settings(store);
    EXPECT_EQ(settings.folder(), "");
    EXPECT_TRUE(settings.writable());
    EXPECT_TRUE(settings.advertise());
    EXPECT_EQ(settings.port(), ShareServer::defaultPort);
    EXPECT_EQ(settings.theme(), UITheme::eightBit);
    EXPECT_FALSE(settings.localDir("/lib"));
    EXPECT_FALSE(settings.conversionHelpDismissed());
    EXPECT_FALSE(settings.sidebarWidth());
    EXPECT_TRUE(settings.logOpen());
    EXPECT_FALSE(settings.logHeight());

    store.setValue("folder", 5);
    store.setValue("writable", "false");
    store.setValue("advertise", 0);
    store.setValue("theme", "GS");
    store.setValue("zum.localdir./lib", "");
    store.setValue("zum.localdir./other", 7);
    store.setValue("zum.conversionHelpDismissed", "true");
    store.setValue("sidebarWidth", "200");
    store.setValue("logOpen", 0);
    store.setValue("logHeight", false);
    EXPECT_EQ(settings.folder(), "");
    EXPECT_TRUE(settings.writable());
    EXPECT_TRUE(settings.advertise());
    EXPECT_EQ(settings.theme(), UITheme::eightBit);
    EXPECT_FALSE(settings.localDir("/lib"));
    EXPECT_FALSE(settings.localDir("/other"));
    EXPECT_FALSE(settings.conversionHelpDismissed());
    EXPECT_FALSE(settings.sidebarWidth());
    EXPECT_TRUE(settings.logOpen());
    EXPECT_FALSE(settings.logHeight());
    // The stored category choice is handed over as it is: its reader judges it.
    store.setValue("zum.hub./lib", "not an object");
    EXPECT_EQ(settings.hub("/lib"), nlohmann::json("not an object"));

    const std::vector<std::pair<nlohmann::json, std::uint16_t>> ports = {
        {9000, 9000},   {"9001 and more", 9001},
        {2048.9, 2048}, {1023, 8271},
        {65536, 8271},  {true, 8271},
        {"none", 8271}, {nlohmann::json::object(), 8271},
        {-9000, 8271},  {65535u, 65535},
    };
    for (const auto& [stored, read] : ports) {
        SCOPED_TRACE(stored.dump());
        store.setValue("port", stored);
        EXPECT_EQ(settings.port(), read);
    }
}

ConversionTools::Status missingTools() {
    return {};
}

// Counts the state's change signals.
struct Changes {
    explicit Changes(ConversionState& state) : spy(&state, &ConversionState::changed) {}
    int take() {
        const int n = static_cast<int>(spy.count());
        spy.clear();
        return n;
    }
    QSignalSpy spy;
};

TEST(ModelConversionState, ChoicesSignalOncePerChangeAndNeverForTheValueHeld) {
    testing::FakeClock clock;
    ConversionState state(clock.clock(), missingTools, AppSettings(SettingsStore::inMemory()));
    Changes changes(state);

    state.setShowHelp(false);
    EXPECT_EQ(changes.take(), 0);
    state.setShowHelp(true);
    EXPECT_EQ(changes.take(), 1);
    state.setShowHelp(true);
    EXPECT_EQ(changes.take(), 0);

    StillPic pic;
    pic.fileName = "Moon.shr";
    state.setPreviewPic(pic);
    EXPECT_EQ(changes.take(), 1);
    state.setPreviewPic(pic);
    EXPECT_EQ(changes.take(), 0);
    state.setPreviewPic(std::nullopt);
    EXPECT_EQ(changes.take(), 1);
    EXPECT_FALSE(state.previewPic());

    // A search that finds what is shown changes nothing, once the first has been made.
    state.probeNow();
    EXPECT_TRUE(state.probed());
    EXPECT_EQ(changes.take(), 1);
    state.probeNow();
    EXPECT_EQ(changes.take(), 0);
}

// The command copied shows for 1.2 seconds; a later copy of another command keeps its own
// time, and the clearing of the first leaves it alone.
TEST(ModelConversionState, CopiedCommandClearsAfterItsOwnTime) {
    testing::FakeClock clock;
    ConversionState state(clock.clock(), missingTools, AppSettings(SettingsStore::inMemory()));
    Changes changes(state);
    state.noteCopied("a");
    EXPECT_EQ(state.copiedCommand(), "a");
    EXPECT_EQ(changes.take(), 1);
    clock.advance(std::chrono::milliseconds(700));
    state.noteCopied("b");
    EXPECT_EQ(changes.take(), 1);
    clock.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(state.copiedCommand(), "b");
    EXPECT_EQ(changes.take(), 0);
    clock.advance(std::chrono::milliseconds(700));
    EXPECT_EQ(state.copiedCommand(), "");
    EXPECT_EQ(changes.take(), 1);
}

// A probe the test lets go of: each call takes the next result, and a call may be held at its
// start until released.
class HeldProbe {
public:
    explicit HeldProbe(std::vector<ConversionTools::Status> results)
        : state_(std::make_shared<State>()) {
        state_->results = std::move(results);
    }
    void holdNext() {
        std::lock_guard lock(state_->mutex);
        state_->holdNext = true;
        state_->released = false;
    }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }
    bool waiting() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiting;
    }
    std::function<ConversionTools::Status()> probe() const {
        return [state = state_] {
            std::unique_lock lock(state->mutex);
            const auto result = state->results.at(state->calls++);
            if (std::exchange(state->holdNext, false)) {
                state->waiting = true;
                state->changed.wait_for(lock, std::chrono::seconds(60),
                                        [&] { return state->released; });
                state->waiting = false;
            }
            return result;
        };
    }
    ~HeldProbe() { release(); }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<ConversionTools::Status> results;
        std::size_t calls = 0;
        bool holdNext = false;
        bool released = false;
        bool waiting = false;
    };
    std::shared_ptr<State> state_;
};

// A search asked for earlier never replaces the result of one asked for later, however late it
// comes; what waits for it still runs.
TEST(ModelConversionState, AnEarlierSearchNeverReplacesALaterResult) {
    testing::FakeClock clock;
    HeldProbe probe({missingTools(), testing::readyTools()});
    ModelWork work;
    ConversionState state(clock.clock(), probe.probe(), AppSettings(SettingsStore::inMemory()));
    Changes changes(state);
    probe.holdNext();
    bool done = false;
    state.probeThen(work, [&] { done = true; });
    ASSERT_TRUE(testing::waitFor([&] { return probe.waiting(); }));
    state.probeNow();
    EXPECT_EQ(state.conversion(), testing::readyTools());
    EXPECT_EQ(changes.take(), 1);
    probe.release();
    ASSERT_TRUE(testing::waitFor([&] { return done; }));
    EXPECT_EQ(state.conversion(), testing::readyTools());
    EXPECT_EQ(changes.take(), 0);
}

// The sheet is offered once the launch's search is in, unless it was dismissed or nothing is
// missing; an offer made before that waits for it. The search's result and probed() come in one
// change.
TEST(ModelConversionState, TheHelpIsOfferedByTheLaunchSearchResult) {
    struct Case {
        const char* what;
        ConversionTools::Status found;
        bool dismissed;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"tools missing", missingTools(), false, true},
        {"tools missing, dismissed", missingTools(), true, false},
        {"nothing missing", testing::readyTools(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FakeClock clock;
        const auto store = SettingsStore::inMemory();
        if (c.dismissed)
            store.setValue("zum.conversionHelpDismissed", true);
        HeldProbe probe({c.found});
        probe.holdNext();
        ModelWork work;
        ConversionState state(clock.clock(), probe.probe(), AppSettings(store));
        state.probeAtLaunch(work);
        state.offerHelpIfNeeded();
        EXPECT_FALSE(state.probed());
        EXPECT_FALSE(state.showHelp());
        // probed() and the result at each change.
        std::vector<std::pair<bool, ConversionTools::Status>> seen;
        QObject::connect(&state, &ConversionState::changed,
                         [&] { seen.emplace_back(state.probed(), state.conversion()); });
        probe.release();
        ASSERT_TRUE(testing::waitFor([&] { return state.probed(); }));
        ASSERT_TRUE(testing::drainMainThread());
        EXPECT_EQ(state.showHelp(), c.shown);
        ASSERT_EQ(seen.size(), c.shown ? 2u : 1u);
        EXPECT_TRUE(seen.front().first);
        EXPECT_EQ(seen.front().second, c.found);
    }
}

// The state may go while a search runs: its result is dropped and what waited for it never
// runs.
TEST(ModelConversionState, GoneMidSearchIsLeftAlone) {
    testing::FakeClock clock;
    HeldProbe probe({testing::readyTools()});
    probe.holdNext();
    ModelWork work;
    bool done = false;
    auto state = std::make_unique<ConversionState>(clock.clock(), probe.probe(),
                                                   AppSettings(SettingsStore::inMemory()));
    state->probeThen(work, [&] { done = true; });
    ASSERT_TRUE(testing::waitFor([&] { return probe.waiting(); }));
    state.reset();
    probe.release();
    work.wait();
    ASSERT_TRUE(testing::drainMainThread());
    EXPECT_FALSE(done);
}

} // namespace
} // namespace vusk

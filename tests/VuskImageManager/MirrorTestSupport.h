#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeCatalogSite.h"
#include "ModelTestSupport.h"
#include "TempFolder.h"
#include "model/ShareModel.h"

namespace vusk::testing {

// One title of the fake catalog.
struct SiteTitle {
    SiteTitle(std::string name, std::string file, std::string cat = "G", std::string host = "",
              bool boot = false, bool gsalso = false,
              std::optional<std::int64_t> featured = std::nullopt, std::size_t size = 1024)
        : name(std::move(name)), file(std::move(file)), cat(std::move(cat)), host(std::move(host)),
          boot(boot), gsalso(gsalso), featured(featured), size(size) {}

    std::string name;
    std::string file;
    std::string cat = "G";
    std::string host;
    bool boot = false;
    bool gsalso = false;
    std::optional<std::int64_t> featured;
    std::size_t size = 1024;
};

// The bytes the site serves for a file: a pattern of its name, whole 512-byte blocks.
inline std::string siteBytes(const std::string& file, std::size_t size) {
    std::string bytes;
    while (bytes.size() < size)
        bytes += file + "|";
    bytes.resize(size);
    return bytes;
}

// A library folder with its mirror folder beside it, the fake catalog site on loopback with a
// catalog of titles, and a view model whose mirror downloads from that site.
class MirrorWorld {
public:
    MirrorWorld() {
        library = temp.path() / "Library";
        mirror = temp.path() / "Mirror";
        std::filesystem::create_directories(library);
        store.setValue("folder", library.string());
        store.setValue("zum.localdir." + library.string(), mirror.string());
    }

    void publish(const std::vector<SiteTitle>& titles) {
        nlohmann::json volumes = nlohmann::json::array();
        for (const auto& t : titles) {
            site.put(t.file, siteBytes(t.file, t.size));
            nlohmann::json v = {{"name", t.name},
                                {"url", site.url("files", t.file)},
                                {"bytes", t.size},
                                {"blocks", t.size / 512},
                                {"cat", t.cat}};
            if (!t.host.empty())
                v["host"] = t.host;
            if (t.boot)
                v["boot"] = true;
            if (t.gsalso)
                v["gsalso"] = true;
            if (t.featured)
                v["featured"] = *t.featured;
            volumes.push_back(v);
        }
        site.put("catalog.json",
                 nlohmann::json{{"volumes", volumes}, {"mirror", nlohmann::json::object()}}.dump());
    }

    // The catalog answers slowly, so that a job is seen running (for the models made after).
    bool slowCatalog = false;
    // The mirror's folder is asked for through the real chooser (for the models made after).
    bool realChooser = false;

    MirrorState::Hooks hooks() {
        MirrorState::Hooks h;
        h.catalogURL = site.url(slowCatalog ? "slow" : "files", "catalog.json");
        h.reveal = [revealed = revealed](const std::filesystem::path& p) {
            revealed->push_back(p);
        };
        h.pickDir = [picks = picks](const std::string& prompt, const std::string& message) {
            picks->asked.push_back(prompt + "|" + message);
            return picks->answer;
        };
        if (realChooser)
            h.pickDir = nullptr;
        return h;
    }

    // The answer to the model's alerts while set; every alert is declined while not.
    using AlertHook = std::function<void(const ModelAlert&, std::function<void(bool)>)>;
    std::shared_ptr<AlertHook> alerts = std::make_shared<AlertHook>();

    // The model on this world's settings, its mirror made for the fake site.
    ShareModel& make(const FakeClock* clock = nullptr) {
        auto environment = testEnvironment(store, clock);
        environment.confirm = [alerts = alerts](const ModelAlert& alert,
                                                std::function<void(bool)> answered) {
            if (*alerts)
                (*alerts)(alert, std::move(answered));
            else
                answered(false);
        };
        environment.pickFolder = [libraries = libraryPicks] {
            libraries->asked.push_back("library");
            return libraries->answer;
        };
        environment.localHooks = hooks();
        model = std::make_unique<ShareModel>(std::move(environment));
        return *model;
    }

    // Runs a job on the model's mirror to its end and lets the model take in the result.
    bool runJob(const std::string& what,
                const LocalCatalog::Reset& reset = LocalCatalog::Reset::none()) {
        if (!model->mirror().local()->start(what, reset, true))
            return false;
        return finish();
    }
    bool finish() {
        if (!waitFor([&] { return !model->mirror().local()->busy(); }))
            return false;
        drainMainThread();
        model->refreshLocal();
        return true;
    }

    std::filesystem::path disk(const std::string& file) const { return mirror / "disks" / file; }

    // An image the user puts into the mirror's folder.
    void putDisk(const std::string& file, const std::string& bytes) const {
        std::filesystem::create_directories(mirror / "disks");
        std::ofstream out(disk(file), std::ios::binary);
        out << bytes;
    }

    // The user changes an image in the mirror folder, as a program outside the share would.
    void scribble(const std::string& file) {
        std::ofstream out(disk(file), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(0);
        out << "changed by the user";
        out.close();
        // A later time than the download's, whatever the clock's granularity.
        const auto path = disk(file);
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) +
                                                   std::chrono::seconds(100));
    }

    struct Picks {
        std::vector<std::string> asked;
        std::optional<std::string> answer;
    };

    FakeCatalogSite site;
    TempFolder temp;
    std::filesystem::path library;
    std::filesystem::path mirror;
    SettingsStore store = SettingsStore::inMemory();
    std::shared_ptr<std::vector<std::filesystem::path>> revealed =
        std::make_shared<std::vector<std::filesystem::path>>();
    // The mirror folders picked (Change...), and the library folders picked (Choose...).
    std::shared_ptr<Picks> picks = std::make_shared<Picks>();
    std::shared_ptr<Picks> libraryPicks = std::make_shared<Picks>();
    std::unique_ptr<ShareModel> model;
};

} // namespace vusk::testing

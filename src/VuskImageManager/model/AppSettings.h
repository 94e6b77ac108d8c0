#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/SettingsStore.h"
#include "model/Theme.h"

namespace vusk {

// The window's settings, one typed getter and setter each, over the settings store: every key
// is named here alone, and each value keeps the JSON type it has in the store (a Boolean, a
// number, a text, an object). A stored value of another type than the setting's reads as the
// setting's default, except the port, which is read the way the platform's defaults read an
// integer. Holds no state of its own beside the store; any thread. Writing a setting changes
// the store: a const AppSettings only reads.
class AppSettings {
public:
    explicit AppSettings(SettingsStore store) : store_(std::move(store)) {}

    const SettingsStore& store() const { return store_; }

    // The library folder's path; empty when none was chosen.
    std::string folder() const;
    void setFolder(const std::string& path);
    // The card may write to the library; true when never set.
    bool writable() const;
    void setWritable(bool on);
    // The share is announced on the LAN; true when never set.
    bool advertise() const;
    void setAdvertise(bool on);
    // The share's port: the stored integer when it is 1024 to 65535, else the server's default.
    std::uint16_t port() const;
    void setPort(std::uint16_t port);
    // "gs" is the IIGS look; anything else, or nothing, the 8-bit look.
    UITheme theme() const;
    void setTheme(UITheme theme);

    // The category choice stored for a library folder, as stored (an object when the choice
    // was saved by this system; anything else is the caller's to judge).
    std::optional<nlohmann::json> hub(const std::string& library) const;
    void setHub(const std::string& library, const nlohmann::json& object);
    void removeHub(const std::string& library);
    // The mirror folder picked for a library folder; none when nothing, or no text, or an
    // empty text is stored.
    std::optional<std::string> localDir(const std::string& library) const;
    void setLocalDir(const std::string& library, const std::string& dir);

    // The conversion tools sheet was dismissed with Done; false when never set.
    bool conversionHelpDismissed() const;
    void setConversionHelpDismissed(bool dismissed);

    // The views' pane sizes in points, and whether the log pane is open (true when never set);
    // none when no number is stored.
    std::optional<double> sidebarWidth() const;
    void setSidebarWidth(double width);
    bool logOpen() const;
    void setLogOpen(bool open);
    std::optional<double> logHeight() const;
    void setLogHeight(double height);

    // The keys of the library folder and the look, for what keeps their stored values as they
    // are (absent included) and puts them back.
    static const std::string folderKey;
    static const std::string themeKey;

private:
    std::optional<bool> flag(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<std::string> text(const std::string& key) const;

    SettingsStore store_;
};

} // namespace vusk

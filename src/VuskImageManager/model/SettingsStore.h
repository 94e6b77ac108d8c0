#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/UserDefaults.h"

namespace vusk {

// The application's settings as the view model sees them: JSON values under flat keys, so that
// a stored Boolean, number and text stay apart. The application backs it with QSettings in the
// JSON file format (app/JsonSettings); tests keep it in memory. The core's UserDefaults is the
// same store seen through userDefaults(). Every member may be called from any thread.
struct SettingsStore {
    std::function<std::optional<nlohmann::json>(const std::string& key)> value;
    std::function<void(const std::string& key, const nlohmann::json& value)> setValue;
    std::function<void(const std::string& key)> remove;
    // Writes what is held out to its file at once; a store in memory has nothing to do.
    std::function<void()> sync;

    static SettingsStore inMemory();

    // The store of the process; a store in memory until the application installs its own.
    static SettingsStore standard();
    static void setStandard(SettingsStore store);

    UserDefaults userDefaults() const;
};

} // namespace vusk

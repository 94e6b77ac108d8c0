#pragma once

#include <functional>

#include "common/UserDefaults.h"

namespace vusk {

// The application's settings as the view model sees them: the core's UserDefaults (JSON values
// under flat keys, so that a stored Boolean, number and text stay apart) and a way to wait until
// they are written. The application backs it with QSettings in the JSON file format
// (app/JsonSettings); tests keep it in memory. Every member may be called from any thread.
struct SettingsStore : UserDefaults {
    // Returns when every change made so far is in its file (the process calls it before it
    // ends); a store in memory has nothing to do.
    std::function<void()> sync;

    static SettingsStore inMemory();

    // The store of the process, which is also the core's UserDefaults::standard(); a store in
    // memory until the application installs its own.
    static SettingsStore standard();
    static void setStandard(SettingsStore store);
};

} // namespace vusk

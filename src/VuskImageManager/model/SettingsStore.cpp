#include "model/SettingsStore.h"

#include <mutex>

namespace vusk {

namespace {

// The process's store is the core's; this is what it adds, kept with it.
std::mutex standardMutex;
std::function<void()> standardSync = [] {
};

} // namespace

SettingsStore SettingsStore::inMemory() {
    return SettingsStore{UserDefaults::inMemory(), [] {
                         }};
}

SettingsStore SettingsStore::standard() {
    std::lock_guard lock(standardMutex);
    return SettingsStore{UserDefaults::standard(), standardSync};
}

void SettingsStore::setStandard(SettingsStore store) {
    std::lock_guard lock(standardMutex);
    standardSync = std::move(store.sync);
    UserDefaults::setStandard(std::move(store));
}

} // namespace vusk

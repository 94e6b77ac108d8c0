/*
 * Builds a key-value store from three closures over one mutex-guarded map, and holds the
 * process-wide store, which starts as such a map and can be replaced at run time.
 */
#include "common/UserDefaults.h"

#include <map>
#include <memory>
#include <mutex>

namespace vusk {

namespace {

struct Memory {
    std::mutex mutex;
    std::map<std::string, nlohmann::json> values;
};

std::mutex standardMutex;

// Callers hold standardMutex while they use the reference.
UserDefaults& standardStore() {
    static UserDefaults store = UserDefaults::inMemory();
    return store;
}

} // namespace

UserDefaults UserDefaults::inMemory() {
    // Each closure shares ownership of this block, so copies of the store see the same values.
    auto memory = std::make_shared<Memory>();
    UserDefaults store;
    store.value = [memory](const std::string& key) -> std::optional<nlohmann::json> {
        std::lock_guard lock(memory->mutex);
        auto found = memory->values.find(key);
        if (found == memory->values.end())
            return std::nullopt;
        return found->second;
    };
    store.setValue = [memory](const std::string& key, const nlohmann::json& value) {
        std::lock_guard lock(memory->mutex);
        memory->values[key] = value;
    };
    store.remove = [memory](const std::string& key) {
        std::lock_guard lock(memory->mutex);
        memory->values.erase(key);
    };
    return store;
}

UserDefaults UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    // The copy outlives the lock: a caller that keeps it still uses the former store after
    // setStandard.
    return standardStore();
}

void UserDefaults::setStandard(UserDefaults store) {
    std::lock_guard lock(standardMutex);
    standardStore() = std::move(store);
}

} // namespace vusk

#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vusk {

// The user-defaults store as the core sees it: JSON values by key, so that numbers, Booleans,
// texts and dictionaries stay apart. The application plugs its own store in at launch; until
// then, and in tests, the values live in memory. Every function may be called from any thread.
struct UserDefaults {
    std::function<std::optional<nlohmann::json>(const std::string& key)> value;
    std::function<void(const std::string& key, const nlohmann::json& value)> setValue;
    std::function<void(const std::string& key)> remove;

    // A store of its own in memory, safe to use from several threads.
    static UserDefaults inMemory();

    // The process-wide store that the core reads and writes.
    static UserDefaults standard();
    static void setStandard(UserDefaults store);
};

} // namespace vusk

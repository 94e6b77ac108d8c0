// Every converter test of this process writes its caches below one temp folder of its own,
// never into the user's caches. Set before any test runs, since the cache folders are worked
// out once per process.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class CacheHome : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vusk-cache-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        ::setenv("XDG_CACHE_HOME", folder_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

[[maybe_unused]] auto* const cacheHome = ::testing::AddGlobalTestEnvironment(new CacheHome);

} // namespace

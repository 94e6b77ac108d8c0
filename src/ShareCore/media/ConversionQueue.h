#pragma once

#include <filesystem>
#include <functional>

#include <asio/thread_pool.hpp>

namespace vusk {

// A converter's serial queue: one thread runs the jobs one after the other, in the order they
// were posted. Made with the converter's cache folder, which it creates (a failure is left to
// the jobs, which then cannot write their output).
class ConversionQueue {
public:
    ConversionQueue(const char* threadName, const std::filesystem::path& cacheFolder);
    // Waits for the jobs already posted.
    ~ConversionQueue();
    ConversionQueue(const ConversionQueue&) = delete;
    ConversionQueue& operator=(const ConversionQueue&) = delete;

    void post(std::function<void()> job);

private:
    asio::thread_pool pool_{1};
};

} // namespace vusk

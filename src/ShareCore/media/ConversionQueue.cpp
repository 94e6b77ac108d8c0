/*
 * Runs posted jobs on the pool's single thread, which the constructor's own first job names.
 */
#include "media/ConversionQueue.h"

#include <string>
#include <system_error>

#include <asio/post.hpp>
#include <pthread.h>

namespace vusk {

ConversionQueue::ConversionQueue(const char* threadName, const std::filesystem::path& cacheFolder) {
    std::error_code ignored;
    std::filesystem::create_directories(cacheFolder, ignored);
    asio::post(pool_, [name = std::string(threadName)] {
        // Linux takes at most 15 characters plus the closing null and refuses a longer name.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    });
}

ConversionQueue::~ConversionQueue() {
    pool_.join();
}

void ConversionQueue::post(std::function<void()> job) {
    asio::post(pool_, std::move(job));
}

} // namespace vusk

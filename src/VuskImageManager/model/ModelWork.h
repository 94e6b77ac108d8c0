#pragma once

#include <QThreadPool>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vusk {

// The view model's background work, in one place: a lane per kind of work, each with its own
// threads, so that a long step of one kind never holds up another. The serial lanes run their
// work one piece at a time in the order given. Destroying it waits for everything under way
// and queued, so that nothing of the model's outlives it.
class ModelWork {
public:
    enum class Lane {
        scan,    // serial: library rescans, and freeing the lists they replaced
        servers, // serial: making share servers and letting stopped ones end, in that order
        removal, // serial: deleting the mirror's files
        probe,   // serial: searches for the converters
        mirror,  // two threads: reads of the mirror's state and its timed checks
        attach,  // serial: opening the mirror of a library switched to and closing the one it
                 // replaced, in that order
    };

    ModelWork();
    ~ModelWork();
    ModelWork(const ModelWork&) = delete;
    ModelWork& operator=(const ModelWork&) = delete;

    void run(Lane lane, std::function<void()> work);
    // Waits until every lane has run all the work given to it so far.
    void wait();
    // A number that orders steps taken on different threads: each call gives a larger one.
    std::uint64_t stamp() { return stamps_.fetch_add(1) + 1; }

private:
    static constexpr std::size_t laneCount = 6;
    std::atomic<std::uint64_t> stamps_{0};
    std::array<QThreadPool, laneCount> lanes_;
};

} // namespace vusk

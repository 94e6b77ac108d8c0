#pragma once

#include <chrono>
#include <functional>

#include "common/Time.h"

class QObject;

namespace vusk {

// The view model's sense of time: the wall clock, and work deferred on the main thread (the
// activity tick, the copy pulse, the watcher's gathering window). Tests drive both by hand, so
// that no timer logic needs a sleep.
struct ModelClock {
    std::function<Date()> now;
    // Runs work once on the main thread after the delay.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;

    // The system clock and Qt's single-shot timers; the work is dropped once context is gone.
    static ModelClock system(QObject* context);
};

} // namespace vusk

/*
 * Supplies wall time and deferred work as two callables, the second bound to the lifetime of a
 * context object.
 */
#include "model/ModelClock.h"

#include <QPointer>
#include <QTimer>

namespace vusk {

ModelClock ModelClock::system(QObject* context) {
    ModelClock clock;
    clock.now = [] {
        return std::chrono::system_clock::now();
    };
    clock.after = [guard = QPointer<QObject>(context)](std::chrono::milliseconds delay,
                                                       std::function<void()> work) {
        // The test covers a context that is null or already destroyed; passing it to singleShot
        // also drops work still pending when it dies.
        if (guard)
            QTimer::singleShot(delay, guard.data(), std::move(work));
    };
    return clock;
}

} // namespace vusk

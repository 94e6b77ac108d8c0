/*
 * Searches for the converters on the calling thread or on a worker lane, and passes each result to
 * take(), the one place that writes the status. A search draws its serial when it is asked for,
 * and take() compares it with the serial last shown. The help sheet is offered from the same
 * state: an offer made too early is remembered and repeated once the launch's search is in.
 */
#include "model/ConversionState.h"

#include <chrono>
#include <utility>

#include <QCoreApplication>
#include <QPointer>

#include "model/ModelWork.h"

namespace vusk {

namespace {

constexpr auto copiedCommandTime = std::chrono::milliseconds(1200);

} // namespace

ConversionState::ConversionState(ModelClock clock, std::function<ConversionTools::Status()> probe,
                                 AppSettings settings, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), probe_(std::move(probe)),
      settings_(std::move(settings)) {}

void ConversionState::setShowHelp(bool show) {
    if (show == showHelp_)
        return;
    showHelp_ = show;
    Q_EMIT changed();
}

void ConversionState::dismissHelp() {
    setShowHelp(false);
    settings_.setConversionHelpDismissed(true);
}

void ConversionState::setPreviewPic(std::optional<StillPic> pic) {
    if (pic == previewPic_)
        return;
    previewPic_ = std::move(pic);
    Q_EMIT changed();
}

void ConversionState::take(std::uint64_t serial, ConversionTools::Status found, bool marksProbed) {
    bool change = false;
    // Apart from the serial check: when the launch's search, serial 1, comes in after serial 2 was
    // shown, its status is dropped but probed_ still turns true.
    if (marksProbed && !probed_) {
        probed_ = true;
        change = true;
    }
    // A search asked for later may have been answered already (on the calling thread): its
    // result stands.
    if (serial > searchShown_) {
        // Noted even when the status is unchanged, so that an older result still on its way is
        // refused.
        searchShown_ = serial;
        if (found != conversion_) {
            conversion_ = std::move(found);
            change = true;
        }
    }
    if (change)
        Q_EMIT changed();
}

void ConversionState::probeNow() {
    take(++searchSerial_, probe_(), true);
}

void ConversionState::search(ModelWork& work, bool launch, std::function<void()> done) {
    // The worker gets copies of the probe and the serial and touches no member, since this state
    // may be gone before the lane runs the search.
    work.run(ModelWork::Lane::probe, [guard = QPointer<ConversionState>(this), probe = probe_,
                                      serial = ++searchSerial_, launch,
                                      done = std::move(done)]() mutable {
        auto found = probe();
        // Posted to the application object's thread, because the guard may be tested and used only
        // where this state lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, serial, launch, found = std::move(found), done = std::move(done)]() mutable {
                if (!guard)
                    return;
                // Must come before done: probeAtLaunch() repeats the offer there, and with probed_
                // still false the offer would only be put off again.
                guard->take(serial, std::move(found), launch);
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void ConversionState::probeThen(ModelWork& work, std::function<void()> done) {
    search(work, false, std::move(done));
}

void ConversionState::probeAtLaunch(ModelWork& work) {
    // The plain this holds because search() skips done once this state is gone.
    search(work, true, [this] {
        if (std::exchange(offerAfterProbe_, false))
            offerHelpIfNeeded();
    });
}

void ConversionState::offerHelpIfNeeded() {
    // Until the launch's search is in, nothing is known to be missing.
    if (!probed_) {
        offerAfterProbe_ = true;
        return;
    }
    if (settings_.conversionHelpDismissed())
        return;
    if (conversion_.ffmpegPath && conversion_.picturesReady)
        return;
    setShowHelp(true);
}

void ConversionState::noteCopied(const std::string& command) {
    if (command != copiedCommand_) {
        copiedCommand_ = command;
        Q_EMIT changed();
    }
    clock_.after(copiedCommandTime, [guard = QPointer<ConversionState>(this), command] {
        // A later copy of another command keeps its own "Copied".
        if (!guard || guard->copiedCommand_ != command)
            return;
        guard->copiedCommand_.clear();
        Q_EMIT guard->changed();
    });
}

} // namespace vusk

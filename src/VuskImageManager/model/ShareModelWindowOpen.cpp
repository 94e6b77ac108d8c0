#include "model/ShareModel.h"

#include <QPointer>

namespace vusk {

namespace {

const std::string helpDismissedKey = "zum.conversionHelpDismissed";
constexpr auto atOpenDelay = std::chrono::seconds(2);

} // namespace

void ShareModel::offerConversionHelpIfNeeded() {
    // Until the launch's search is in, nothing is known to be missing: the offer waits for it.
    if (!conversionProbed_) {
        offerAfterProbe_ = true;
        return;
    }
    const auto dismissed = settings_.value(helpDismissedKey);
    if (dismissed && dismissed->is_boolean() && dismissed->get<bool>())
        return;
    if (conversion_.ffmpegPath && conversion_.picturesReady)
        return;
    setShowConversionHelp(true);
}

void ShareModel::localAutoSyncAtOpen() {
    clock_.after(atOpenDelay, [guard = QPointer<ShareModel>(this)] {
        if (!guard || !guard->local_)
            return;
        // The check may read the mirror's folder; it runs off the main thread.
        guard->work_->run(
            ModelWork::Lane::mirror,
            [mirror = guard->local_, now = std::chrono::duration_cast<std::chrono::seconds>(
                                               guard->clock_.now().time_since_epoch())
                                               .count()] { mirror->autoSync(true, now); });
    });
}

} // namespace vusk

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
        if (guard)
            guard->mirror_->autoSync(true);
    });
}

} // namespace vusk

#include "model/ShareModel.h"

#include <QPointer>

namespace vusk {

namespace {

constexpr auto atOpenDelay = std::chrono::seconds(2);

} // namespace

void ShareModel::offerConversionHelpIfNeeded() {
    conversionState_.offerHelpIfNeeded();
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

/*
 * Calls the mirror's autoSync(true) once, two seconds after being asked, unless the model is gone
 * by then.
 */
#include "model/ShareModel.h"

#include <QPointer>

namespace vusk {

namespace {

constexpr auto atOpenDelay = std::chrono::seconds(2);

} // namespace

void ShareModel::localAutoSyncAtOpen() {
    clock_.after(atOpenDelay, [guard = QPointer<ShareModel>(this)] {
        if (guard)
            guard->mirror_->autoSync(true);
    });
}

} // namespace vusk

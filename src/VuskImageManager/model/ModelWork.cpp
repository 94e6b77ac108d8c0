#include "model/ModelWork.h"

namespace vusk {

ModelWork::ModelWork() {
    for (auto& lane : lanes_)
        lane.setMaxThreadCount(1);
    // A read of the mirror's state need not wait for a timed check that reads its folder.
    lanes_[static_cast<std::size_t>(Lane::mirror)].setMaxThreadCount(2);
}

ModelWork::~ModelWork() {
    wait();
}

void ModelWork::run(Lane lane, std::function<void()> work) {
    lanes_[static_cast<std::size_t>(lane)].start(std::move(work));
}

void ModelWork::wait() {
    // Work hands results on only through the main thread, which is here: one pass is enough.
    for (auto& lane : lanes_)
        lane.waitForDone();
}

} // namespace vusk

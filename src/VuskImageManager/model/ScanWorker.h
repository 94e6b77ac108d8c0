#pragma once

#include <QThreadPool>

#include "model/ShareModel.h"

namespace vusk {

// One thread, so that rescans never overlap; destroying it waits for the scan under way.
struct ShareModel::ScanWorker {
    QThreadPool pool;
    ScanWorker() { pool.setMaxThreadCount(1); }
};

} // namespace vusk

#pragma once

#include <QThreadPool>

#include "model/ShareModel.h"

namespace vusk {

// One thread, so that rescans never overlap; destroying it waits for the scan under way.
struct ShareModel::ScanWorker {
    QThreadPool pool;
    // What the table's seeds measured before, used on the pool's thread only.
    std::shared_ptr<TableMemo> tableMemo = newTableMemo();
    ScanWorker() { pool.setMaxThreadCount(1); }
};

} // namespace vusk

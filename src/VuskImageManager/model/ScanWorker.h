#pragma once

#include "model/ShareModel.h"

namespace vusk {

// What the rescans keep from one to the next; used on the scan lane only.
struct ShareModel::ScanWorker {
    // What the table's seeds measured before.
    std::shared_ptr<TableState::Memo> tableMemo = TableState::newMemo();
};

} // namespace vusk

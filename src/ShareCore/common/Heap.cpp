#include "common/Heap.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include <malloc.h>

namespace vusk::Heap {

void giveBackBeyondUse() {
    // The memory kept is taken in pieces small enough to come from the free memory of the
    // heap (larger ones would be mapped apart), held while the rest is given back, then freed
    // again with its pages still made. Taking stops once the heap grows: the free memory left
    // is then another arena's.
    constexpr std::size_t piece = 64 * 1024;
    constexpr std::size_t checkEvery = 16;
    const auto before = ::mallinfo2();
    const std::size_t keep = std::min(before.fordblks, before.uordblks);
    std::vector<void*> held;
    held.reserve(keep / piece);
    while ((held.size() + 1) * piece <= keep) {
        void* p = std::malloc(piece);
        if (!p) {
            break;
        }
        held.push_back(p);
        if (held.size() % checkEvery == 0 && ::mallinfo2().arena > before.arena) {
            break;
        }
    }
    ::malloc_trim(0);
    for (void* p : held) {
        std::free(p);
    }
}

} // namespace vusk::Heap

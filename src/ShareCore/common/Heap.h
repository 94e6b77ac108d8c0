#pragma once

// The process's heap as a whole.
namespace vusk::Heap {

// Gives the heap's free memory back to the system, all but as much of it as is in use: the
// next scan of a library that did not shrink finds most of the pages it needs already made, as
// page faults cost more than a scan's own work where they are dear (virtual machines), while
// the process never holds more than about twice what it uses. The memory kept comes from the
// free memory of the calling thread's arena: call it on the thread whose work is to find it.
void giveBackBeyondUse();

} // namespace vusk::Heap

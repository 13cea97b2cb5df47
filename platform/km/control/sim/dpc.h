// Test view of deferred execution: the DPC processor, timers and system
// worker threads.
//
// DPCs run on the machine's DPC processor, a thread of its own, at
// DISPATCH_LEVEL. A thread that queues a DPC below DISPATCH_LEVEL, or queues
// it above and then lowers below, waits until it has run, as the DPC would
// run on its processor on Windows; so does every sim::Advance (see
// sim/clock.h). DPCs queued by other contexts (a DPC, the real clock's
// timers) run when the DPC processor gets to them.
#pragma once

#include <wdm.h>

#include <cstdint>

namespace sim {

// Waits until no DPC is queued or running. Not from a DPC routine.
void RunDpcsUntilIdle();
SIZE_T QueuedDpcs();
uint64_t DpcsRun(); // since the machine reset

// Kernel timers now set.
SIZE_T TimersSet();

// Waits until no work item is queued or running on the system worker
// threads.
void WaitForWorkItems();

} // namespace sim

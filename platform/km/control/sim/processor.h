// Test view of the processors: each host thread is one, with its own IRQL
// and the spin locks it holds.
#pragma once

#include <wdm.h>

namespace sim {

// Spin locks held by the calling thread, and by all threads.
SIZE_T SpinLocksHeldByThisThread();
SIZE_T SpinLocksHeld();

} // namespace sim

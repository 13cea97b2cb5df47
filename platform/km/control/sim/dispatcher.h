// Test view of the dispatcher: which threads wait on which object, so a
// test can act exactly when a thread has blocked.
#pragma once

#include <wdm.h>

namespace sim {

// Threads now blocked in a wait on `object` (a KEVENT, ...).
SIZE_T WaitersOn(const void* object);

// Returns once at least `count` threads wait on `object`; host time passes
// meanwhile, the machine's clock does not.
void AwaitWaiters(const void* object, SIZE_T count);

} // namespace sim

// The one clock's scheduler: "call me when the clock reaches T". On the
// virtual clock an advance steps through the deadlines it passes in order,
// setting the clock to each and letting the layers settle after each; on the
// real clock a host thread of the machine calls them at host time. Kernel
// timers, the USB bus's frame clock and user-mode timers all use it.
#pragma once

#include <cstdint>

namespace base {

using ScheduledCall = void (*)(void* context, uint64_t id);

// `call(context, id)` runs once the clock reaches `clockNs`, on the thread
// that advances the clock past it (virtual) or on the machine's timer thread
// (real), never with a lock of the scheduler held. Calls due at the same
// time run in the order they were scheduled. The id is never 0.
uint64_t ScheduleAt(int64_t clockNs, ScheduledCall call, void* context);

// True when the call had not run yet and now never will. A call already
// running on another thread is not waited for.
bool CancelScheduled(uint64_t id);

// Deadlines still scheduled.
uint64_t ScheduledCount();

// The earliest deadline still scheduled; false when none is.
bool NextDeadline(int64_t* clockNs);

// Runs after each deadline an advance of the virtual clock passes, and at
// its end: where a layer lets its deferred work run until it is idle.
void AddSettleHook(void (*hook)());

} // namespace base

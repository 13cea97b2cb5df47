// What events and mutexes share: the dispatcher lock and the waiter queues.
#pragma once

#include "thread_state.h"

#include <wdm.h>

#include <mutex>

namespace km {

std::mutex& DispatcherLock();

// With the dispatcher lock held: wakes the longest waiter on `header` and
// returns its thread, or nullptr when nobody waits.
const ThreadState* SatisfyFirstWaiter(DISPATCHER_HEADER* header);

// ---- mutexes (mutex.cpp), with the dispatcher lock held

bool IsMutex(const DISPATCHER_HEADER* header);
// Takes the mutex for `thread` when it is free or already the thread's.
bool TryAcquireMutex(DISPATCHER_HEADER* header, const ThreadState* thread);

} // namespace km

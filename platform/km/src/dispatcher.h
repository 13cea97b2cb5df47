// The dispatcher: one lock over every waitable object's signal state and
// its waiters. Events, timers, threads and mutexes are its objects.
#pragma once

#include <wdm.h>

#include <mutex>

namespace km {

// Dispatcher object types, as Windows numbers them.
constexpr UCHAR kNotificationEventObject = 0;
constexpr UCHAR kSynchronizationEventObject = 1;
constexpr UCHAR kMutantObject = 2;
constexpr UCHAR kThreadObject = 6;
constexpr UCHAR kTimerNotificationObject = 8;
constexpr UCHAR kTimerSynchronizationObject = 9;

extern std::mutex g_dispatcherLock;

// Sets the header up as an unsignalled or signalled object of `type`;
// `size` is the object's size in LONGs.
void InitializeHeader(DISPATCHER_HEADER& header, UCHAR type, UCHAR size, bool signalled);

// With the dispatcher lock held: signals the object and releases its
// waiters, all of them for notification objects, one for synchronization
// objects (which then stay unsignalled).
void SignalLocked(DISPATCHER_HEADER* header);

struct ThreadState;

// With the dispatcher lock held: wakes the longest waiter on `header` and
// returns its thread, or nullptr when nobody waits.
const ThreadState* SatisfyFirstWaiter(DISPATCHER_HEADER* header);

// Waits at PASSIVE_LEVEL for any or all of `count` objects, which are no
// mutexes, until the clock reaches `deadline` (negative: no time-out):
// STATUS_WAIT_0 plus the index of the object that satisfied a wait for any,
// STATUS_SUCCESS for all, or STATUS_TIMEOUT. A wait for all takes nothing
// until every object is signalled.
NTSTATUS WaitForObjects(DISPATCHER_HEADER* const* objects, ULONG count, bool waitAll,
                        int64_t deadline);

// ---- mutexes (mutex.cpp), with the dispatcher lock held

// Takes the mutex for `thread` when it is free or already the thread's.
bool TryAcquireMutex(DISPATCHER_HEADER* header, const ThreadState* thread);

} // namespace km

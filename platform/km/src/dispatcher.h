// The dispatcher: one lock over every waitable object's signal state and
// its waiters. Events, timers and threads are its objects.
#pragma once

#include <wdm.h>

#include <mutex>

namespace km {

// Dispatcher object types, as Windows numbers them.
constexpr UCHAR kNotificationEventObject = 0;
constexpr UCHAR kSynchronizationEventObject = 1;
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

} // namespace km

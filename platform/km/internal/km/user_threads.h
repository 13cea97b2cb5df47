// The system calls behind user-mode threads and waits. Plain types only, as
// in user_calls.h; statuses are NTSTATUS values.
#pragma once

#include <cstdint>
#include <functional>

#include <km/user_calls.h>

namespace km::user {

// A thread object in the current process's table: unsignalled until
// ThreadObjectEnded. `context` belongs to the object and `release(context)`
// runs when the object goes. `running` is the running thread's own
// reference, which ThreadObjectEnded drops.
Status CreateThreadObject(std::uint32_t access, void* context, void (*release)(void*),
                          void** handle, void** running);
// Signals the thread object, waking its waiters, and drops `running`.
void ThreadObjectEnded(void* running);
// Calls `use` with the context of the thread a handle of the caller names,
// when the handle grants `access`; the object is referenced meanwhile.
Status UseThreadContext(void* handle, std::uint32_t access,
                        const std::function<void(void* context)>& use);

// Waits for any or all of the events and threads that `count` handles name
// (1..64; no object twice when waiting for all), each handle granting
// SYNCHRONIZE, until the machine's clock reads `deadlineNs` (negative: no
// time-out). STATUS_WAIT_0 plus the index of the object that satisfied a
// wait for any, STATUS_SUCCESS for all, or STATUS_TIMEOUT.
Status WaitForObjects(void* const* handles, std::uint32_t count, bool waitAll,
                      std::int64_t deadlineNs);

} // namespace km::user

// Thread identifiers, per host thread: every host thread that runs
// simulated user-mode code is a Windows thread.
#include "thread_identity.h"

#include <atomic>

namespace {

// Windows thread identifiers are multiples of 4 and never 0.
std::atomic<DWORD> g_nextThreadId{0x104};

thread_local DWORD t_threadId = 0;

} // namespace

namespace um {

DWORD NewThreadId()
{
    return g_nextThreadId.fetch_add(4, std::memory_order_relaxed);
}

void AdoptThreadId(DWORD id)
{
    t_threadId = id;
}

} // namespace um

DWORD WINAPI GetCurrentThreadId(VOID)
{
    if (t_threadId == 0) {
        t_threadId = um::NewThreadId();
    }
    return t_threadId;
}

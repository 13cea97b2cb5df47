// Per-thread processor state: each host thread is a processor of its own,
// with its own IRQL and the spin locks it holds.
#pragma once

#include <wdm.h>

#include <atomic>
#include <vector>

namespace km {

struct ThreadState
{
    ThreadState();
    ~ThreadState();

    KIRQL irql = PASSIVE_LEVEL;
    std::vector<PKSPIN_LOCK> heldLocks;
    ULONG_PTR lockToken; // what a spin lock holds while this thread owns it
};

ThreadState& ThisThread();

// Lowers the calling thread's IRQL, checking the rules of KeLowerIrql.
void LowerIrql(const char* call, KIRQL newIrql);

extern std::atomic<SIZE_T> g_spinLocksHeld;

// Spin lock owner tokens carry a marker so that a lock word holding anything
// else (never initialised, or overwritten) is told apart from a held lock.
constexpr ULONG_PTR kLockOwnerMarker = 0x5157000000000001ul;
constexpr ULONG_PTR kLockOwnerMask = 0xFFFF000000000001ul;
inline bool IsLockOwnerToken(ULONG_PTR value)
{
    return (value & kLockOwnerMask) == kLockOwnerMarker;
}

} // namespace km

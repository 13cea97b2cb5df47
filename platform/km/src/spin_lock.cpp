// Spin locks. The lock word holds the owner's token, so two threads really
// exclude each other and misuse by the owner is caught at the call.
#include "thread_state.h"

#include <sim/verifier.h>

#include <algorithm>
#include <thread>

namespace {

using km::ThisThread;
using km::ThreadState;

void CheckLockWord(const char* call, PKSPIN_LOCK lock, ULONG_PTR value)
{
    if (value != 0 && !km::IsLockOwnerToken(value)) {
        sim::ReportViolation(sim::Rule::SpinLockNotInitialized, call,
                             "spin lock %p holds 0x%lx: never initialised or overwritten",
                             static_cast<void*>(lock), value);
    }
}

void Acquire(const char* call, PKSPIN_LOCK lock)
{
    ThreadState& thread = ThisThread();
    ULONG_PTR value = __atomic_load_n(lock, __ATOMIC_RELAXED);
    if (value == thread.lockToken) {
        sim::ReportViolation(sim::Rule::SpinLockRecursiveAcquire, call,
                             "spin lock %p is already held by this thread",
                             static_cast<void*>(lock));
    }
    for (unsigned spins = 0;; ++spins) {
        CheckLockWord(call, lock, value);
        ULONG_PTR expected = 0;
        if (value == 0 && __atomic_compare_exchange_n(lock, &expected, thread.lockToken, true,
                                                      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            break;
        }
        // Host threads can be preempted while they hold a lock, unlike a
        // processor at DISPATCH_LEVEL: give the owner a chance to run.
        if (spins >= 64) {
            std::this_thread::yield();
        }
        value = __atomic_load_n(lock, __ATOMIC_RELAXED);
    }
    thread.heldLocks.push_back(lock);
    km::g_spinLocksHeld.fetch_add(1, std::memory_order_relaxed);
}

void Release(const char* call, PKSPIN_LOCK lock)
{
    ThreadState& thread = ThisThread();
    const ULONG_PTR value = __atomic_load_n(lock, __ATOMIC_RELAXED);
    if (value != thread.lockToken) {
        CheckLockWord(call, lock, value);
        sim::ReportViolation(sim::Rule::SpinLockNotOwner, call, "spin lock %p is %s",
                             static_cast<void*>(lock),
                             value == 0 ? "not held" : "held by another thread");
    }
    auto held = std::find(thread.heldLocks.rbegin(), thread.heldLocks.rend(), lock);
    if (held != thread.heldLocks.rend()) {
        thread.heldLocks.erase(std::next(held).base());
    }
    km::g_spinLocksHeld.fetch_sub(1, std::memory_order_relaxed);
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

} // namespace

VOID NTAPI KeInitializeSpinLock(PKSPIN_LOCK SpinLock)
{
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELAXED);
}

KIRQL NTAPI KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock)
{
    ThreadState& thread = ThisThread();
    if (thread.irql > DISPATCH_LEVEL) {
        sim::ReportViolation(sim::Rule::SpinLockAboveDispatchLevel, "KeAcquireSpinLock",
                             "spin lock %p acquired at IRQL %u", static_cast<void*>(SpinLock),
                             thread.irql);
    }
    const KIRQL old = thread.irql;
    thread.irql = DISPATCH_LEVEL;
    Acquire("KeAcquireSpinLock", SpinLock);
    return old;
}

VOID NTAPI KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    Release("KeReleaseSpinLock", SpinLock);
    km::LowerIrql("KeReleaseSpinLock", NewIrql);
}

VOID NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock)
{
    const KIRQL irql = ThisThread().irql;
    if (irql < DISPATCH_LEVEL) {
        sim::ReportViolation(sim::Rule::SpinLockBelowDispatchLevel, "KeAcquireSpinLockAtDpcLevel",
                             "spin lock %p acquired at IRQL %u", static_cast<void*>(SpinLock),
                             irql);
    }
    Acquire("KeAcquireSpinLockAtDpcLevel", SpinLock);
}

VOID NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock)
{
    const KIRQL irql = ThisThread().irql;
    if (irql < DISPATCH_LEVEL) {
        sim::ReportViolation(sim::Rule::SpinLockBelowDispatchLevel, "KeReleaseSpinLockFromDpcLevel",
                             "spin lock %p released at IRQL %u", static_cast<void*>(SpinLock),
                             irql);
    }
    Release("KeReleaseSpinLockFromDpcLevel", SpinLock);
}

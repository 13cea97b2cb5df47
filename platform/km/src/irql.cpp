// IRQL per thread: KeGetCurrentIrql, raising and lowering, PAGED_CODE.
#include "deferred_state.h"
#include "km_state.h"
#include "thread_state.h"

#include <sim/processor.h>
#include <sim/verifier.h>

#include <cstdio>
#include <string>

namespace km {

std::atomic<SIZE_T> g_spinLocksHeld{0};

namespace {
std::atomic<ULONG_PTR> g_nextThreadSerial{1};
}

ThreadState::ThreadState() : lockToken(kLockOwnerMarker | (g_nextThreadSerial.fetch_add(1) << 1)) {}

// A thread that ends at raised IRQL or holding a spin lock would leave its
// processor unusable on Windows.
ThreadState::~ThreadState()
{
    if (irql != PASSIVE_LEVEL || !heldLocks.empty()) {
        sim::ReportViolation(sim::Rule::ThreadExitAtRaisedIrql, "thread exit",
                             "thread ends at %s holding %zu spin lock(s)", IrqlName(irql),
                             heldLocks.size());
    }
}

ThreadState& ThisThread()
{
    thread_local ThreadState state;
    return state;
}

const char* IrqlName(KIRQL irql)
{
    switch (irql) {
    case PASSIVE_LEVEL: return "PASSIVE_LEVEL";
    case APC_LEVEL: return "APC_LEVEL";
    case DISPATCH_LEVEL: return "DISPATCH_LEVEL";
    case HIGH_LEVEL: return "HIGH_LEVEL";
    default: return "a device IRQL";
    }
}

void LowerIrql(const char* call, KIRQL newIrql)
{
    ThreadState& thread = ThisThread();
    if (newIrql > thread.irql) {
        sim::ReportViolation(sim::Rule::IrqlLowerToHigher, call, "lowering from %s (%u) to %s (%u)",
                             IrqlName(thread.irql), thread.irql, IrqlName(newIrql), newIrql);
    }
    if (newIrql < DISPATCH_LEVEL && !thread.heldLocks.empty()) {
        sim::ReportViolation(sim::Rule::IrqlLoweredWhileSpinLockHeld, call,
                             "lowering to %s while holding spin lock %p", IrqlName(newIrql),
                             static_cast<void*>(thread.heldLocks.back()));
    }
    thread.irql = newIrql;
    RunOwnDpcsBeforeLowering(newIrql);
}

void ResetThisThread()
{
    ThreadState& thread = ThisThread();
    for (PKSPIN_LOCK lock : thread.heldLocks) {
        ULONG_PTR expected = thread.lockToken;
        __atomic_compare_exchange_n(lock, &expected, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
    }
    g_spinLocksHeld.fetch_sub(thread.heldLocks.size(), std::memory_order_relaxed);
    thread.heldLocks.clear();
    thread.irql = PASSIVE_LEVEL;
}

void CollectThreadProblems(std::vector<std::string>& problems)
{
    ThreadState& thread = ThisThread();
    char line[160];
    if (thread.irql != PASSIVE_LEVEL) {
        std::snprintf(line, sizeof line, "the test thread is at %s (%u), not PASSIVE_LEVEL",
                      IrqlName(thread.irql), thread.irql);
        problems.push_back(line);
    }
    if (!thread.heldLocks.empty()) {
        std::string text = "the test thread still holds " +
                           std::to_string(thread.heldLocks.size()) + " spin lock(s):";
        for (PKSPIN_LOCK lock : thread.heldLocks) {
            std::snprintf(line, sizeof line, " %p", static_cast<void*>(lock));
            text += line;
        }
        problems.push_back(text);
    }
    const SIZE_T others = g_spinLocksHeld.load(std::memory_order_relaxed) - thread.heldLocks.size();
    if (others != 0) {
        problems.push_back(std::to_string(others) + " spin lock(s) still held by other threads");
    }
}

} // namespace km

namespace sim {

SIZE_T SpinLocksHeldByThisThread()
{
    return km::ThisThread().heldLocks.size();
}
SIZE_T SpinLocksHeld()
{
    return km::g_spinLocksHeld.load(std::memory_order_relaxed);
}

} // namespace sim

using km::ThisThread;

KIRQL NTAPI KeGetCurrentIrql(VOID)
{
    return ThisThread().irql;
}

KIRQL FASTCALL KfRaiseIrql(KIRQL NewIrql)
{
    km::ThreadState& thread = ThisThread();
    if (NewIrql > HIGH_LEVEL) {
        sim::ReportViolation(sim::Rule::IrqlInvalid, "KeRaiseIrql", "no IRQL %u", NewIrql);
    }
    if (NewIrql < thread.irql) {
        sim::ReportViolation(sim::Rule::IrqlRaiseToLower, "KeRaiseIrql",
                             "raising from %s (%u) to %s (%u)", km::IrqlName(thread.irql),
                             thread.irql, km::IrqlName(NewIrql), NewIrql);
    }
    const KIRQL old = thread.irql;
    thread.irql = NewIrql;
    return old;
}

VOID NTAPI KeLowerIrql(KIRQL NewIrql)
{
    km::LowerIrql("KeLowerIrql", NewIrql);
}

KIRQL NTAPI KeRaiseIrqlToDpcLevel(VOID)
{
    km::ThreadState& thread = ThisThread();
    if (thread.irql > DISPATCH_LEVEL) {
        sim::ReportViolation(sim::Rule::IrqlRaiseToLower, "KeRaiseIrqlToDpcLevel",
                             "raising from %s (%u) to DISPATCH_LEVEL", km::IrqlName(thread.irql),
                             thread.irql);
    }
    const KIRQL old = thread.irql;
    thread.irql = DISPATCH_LEVEL;
    return old;
}

VOID q57kmCheckPagedCode(PCSTR Function, PCSTR File, ULONG Line)
{
    const KIRQL irql = ThisThread().irql;
    if (irql > APC_LEVEL) {
        sim::ReportViolation(sim::Rule::PagedCodeAboveApcLevel, Function,
                             "pageable code entered at %s (%s:%u)", km::IrqlName(irql), File, Line);
    }
}

namespace km {

void CheckIrqlAtMost(const char* call, KIRQL highest)
{
    const KIRQL irql = ThisThread().irql;
    if (irql > highest) {
        sim::ReportViolation(sim::Rule::IrqlTooHigh, call, "called at %s, allowed up to %s",
                             IrqlName(irql), IrqlName(highest));
    }
}

} // namespace km

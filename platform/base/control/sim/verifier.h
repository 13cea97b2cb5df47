// The verifier: every rule the stand-in checks, and how a violation stops
// the machine. A violation prints
//   *** VERIFIER: <RULE> in <call>: <details>
// and a backtrace to stderr, then aborts; tests expect it with a death test
// (see sim/expect_violation.h).
#pragma once

#include <string>

namespace sim {

enum class Rule
{
    PoolZeroSize,
    PoolZeroTag,
    PoolBadType,
    PoolAboveDispatchLevel,
    PoolPagedAboveApcLevel,
    PoolDoubleFree,
    PoolFreeUnknownAddress,
    PoolFreeWrongTag,
    PoolOverrun,
    PoolWriteAfterFree,
    IrqlInvalid,
    IrqlRaiseToLower,
    IrqlLowerToHigher,
    IrqlLoweredWhileSpinLockHeld,
    PagedCodeAboveApcLevel,
    SpinLockAboveDispatchLevel,
    SpinLockBelowDispatchLevel,
    SpinLockRecursiveAcquire,
    SpinLockNotOwner,
    SpinLockNotInitialized,
    ObjectNotInitialized,
    EventIrql,
    WaitAtDispatchLevel,
    DebugPrintFormat,
    DebugPrintUnicodeAbovePassive,
    ThreadExitAtRaisedIrql,
    AssertionFailed,
    BugCheck,
    CallAbovePassiveLevel,
    InvalidHandle,
    MutexNotOwner,
    IrqlTooHigh,
    ExceptionNotHandled,
    MdlUnknown,
    MdlInvalidSource,
    MdlViewUnknown,
    MdlUnmapWrongProcess,
    MdlFreedWithLiveView,
    PoolFreedWhileMapped,
    IrpCompletedTwice,
    IrpFreedInDriver,
    IrpNoMoreStackLocations,
    IrpCompletedWithPending,
    IrpPendingNotMarked,
    IrpPendingNotPropagated,
    IrpCompletedWithCancelRoutine,
    DriverUnloadedWithDevices,
    WorkItemQueued,
    TimerOrDpcInFreedPool,
    PnpIrpInitialStatus,
    PnpIrpFailedAndPassedDown,
    PnpIrpNotSupportedChanged,
    PnpIrpNotHandled,
    PnpIrpMustNotFail,
    PnpIrpNotPassedDown,
    DeviceDeletedWhileAttached,
    RemoveLockReleasedWithoutAcquire,
    RemoveLockReleasedAndWaitedTwice,
    PowerIrpAtDispatchToPagable,
    PowerSystemSetFailed,
    MappingTagInUse,
    MappingTagUnknown,
    HeapInvalidBlock,
    SimulationMisuse,
};

const char* RuleName(Rule rule);

// A regular expression matching the stop message of `rule`, for death tests.
std::string ViolationPattern(Rule rule);

// Stops the machine. `call` names the API routine that found the violation.
[[noreturn]] void ReportViolation(Rule rule, const char* call, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace sim

// Every check of the verifier, each caught in a death test.
#include <wdm.h>

#include <sim/clock.h>
#include <sim/expect_violation.h>
#include <sim/pool.h>
#include <sim/registry_store.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "registry_test_support.h"
#include "verifier_stops.h"

#include <cstring>
#include <thread>

namespace kmtest {

// Provokes one forbidden kernel call per case and expects the simulated kernel to stop with the
// rule named beside it. This shared test runs a case's `violate` function, and the instantiations
// below feed it groups for pool, IRQL, spin locks, events, debug output, the machine and the
// registry. A death test runs its statement in a child process, so raised levels, held locks and
// unfreed blocks vanish with the child and cannot disturb later cases. Within a case, the steps
// before the last call have to be legal, or an earlier stop would hide the one being tested.
TEST_P(VerifierStops, TheMachine)
{
    EXPECT_VIOLATION(GetParam().violate(), GetParam().rule);
}

} // namespace kmtest

namespace {

using sim::Rule;

constexpr ULONG kTag = sim::PoolTag("QtsV");

// Drops the previous level, because the cases do not return to it. It belongs inside a death test,
// since elsewhere it would leave the test's own thread raised.
void RaiseTo(KIRQL irql)
{
    KIRQL old;
    KeRaiseIrql(irql, &old);
}

using kmtest::VerifierStops;
using kmtest::ViolationCase;

INSTANTIATE_TEST_SUITE_P(
    Pool, VerifierStops,
    testing::Values(ViolationCase{"DoubleFree",
                                  [] {
                                      // Both frees use the right tag, so the second can be faulted
                                      // only for the block being free already.
                                      void* block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
                                      ExFreePoolWithTag(block, kTag);
                                      ExFreePoolWithTag(block, kTag);
                                  },
                                  Rule::PoolDoubleFree},
                    ViolationCase{"FreeWithWrongTag",
                                  [] {
                                      void* block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
                                      // The address is valid and the block is live, which leaves
                                      // the tag as the only mismatch.
                                      ExFreePoolWithTag(block, sim::PoolTag("Qbad"));
                                  },
                                  Rule::PoolFreeWrongTag},
                    ViolationCase{"FreeOfAnAddressNeverAllocated",
                                  [] {
                                      // Static storage that did not come from the pool. ExFreePool
                                      // takes no tag, so the address alone is judged.
                                      static char notPool[16];
                                      ExFreePool(notPool);
                                  },
                                  Rule::PoolFreeUnknownAddress},
                    ViolationCase{"FreeOfTheMiddleOfABlock",
                                  [] {
                                      auto* block = static_cast<char*>(
                                          ExAllocatePoolWithTag(NonPagedPool, 16, kTag));
                                      // Points 8 bytes into a live 16-byte block. Only the address
                                      // an allocation returned may be freed, so this counts as
                                      // unknown just like foreign memory.
                                      ExFreePoolWithTag(block + 8, kTag);
                                  },
                                  Rule::PoolFreeUnknownAddress},
                    ViolationCase{"PagedAllocationAtDispatchLevel",
                                  [] {
                                      // Paged pool may be used up to APC_LEVEL (1), and
                                      // DISPATCH_LEVEL (2) is the next level above it.
                                      RaiseTo(DISPATCH_LEVEL);
                                      ExAllocatePoolWithTag(PagedPool, 16, kTag);
                                  },
                                  Rule::PoolPagedAboveApcLevel},
                    ViolationCase{"PagedFreeAtDispatchLevel",
                                  [] {
                                      // Allocated before the raise, because a paged allocation at
                                      // DISPATCH_LEVEL breaks the same rule and the free would go
                                      // untested.
                                      void* block = ExAllocatePoolWithTag(PagedPool, 16, kTag);
                                      RaiseTo(DISPATCH_LEVEL);
                                      ExFreePoolWithTag(block, kTag);
                                  },
                                  Rule::PoolPagedAboveApcLevel},
                    ViolationCase{"AllocationAboveDispatchLevel",
                                  [] {
                                      // Nonpaged pool is allowed at DISPATCH_LEVEL itself, so this
                                      // case has to go higher.
                                      RaiseTo(HIGH_LEVEL);
                                      ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
                                  },
                                  Rule::PoolAboveDispatchLevel},
                    ViolationCase{"FreeAboveDispatchLevel",
                                  [] {
                                      // Again allocated first, since an allocation at HIGH_LEVEL
                                      // would stop with the same rule as the free.
                                      void* block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
                                      RaiseTo(HIGH_LEVEL);
                                      ExFreePoolWithTag(block, kTag);
                                  },
                                  Rule::PoolAboveDispatchLevel},
                    ViolationCase{"ZeroBytes", [] { ExAllocatePoolWithTag(NonPagedPool, 0, kTag); },
                                  Rule::PoolZeroSize},
                    ViolationCase{"ZeroTag", [] { ExAllocatePoolWithTag(NonPagedPool, 8, 0); },
                                  Rule::PoolZeroTag},
                    ViolationCase{"MustSucceedPool",
                                  [] { ExAllocatePoolWithTag(NonPagedPoolMustSucceed, 8, kTag); },
                                  Rule::PoolBadType}),
    sim::CaseName());

#if !defined(__SANITIZE_ADDRESS__)
// Under ASan the sanitizer itself stops these at the faulting write.
INSTANTIATE_TEST_SUITE_P(
    PoolGuards, VerifierStops,
    testing::Values(ViolationCase{"WritePastTheEnd",
                                  [] {
                                      auto* block = static_cast<char*>(
                                          ExAllocatePoolWithTag(NonPagedPool, 10, kTag));
                                      // Index 10 is the first byte behind the 10 requested, so the
                                      // case passes only if the pool watches the exact size and
                                      // not a rounded one.
                                      block[10] = 0;
                                      // The stray write is no call into the pool, so the damage
                                      // can come to light only at a later pool call, here the
                                      // free.
                                      ExFreePoolWithTag(block, kTag);
                                  },
                                  Rule::PoolOverrun},
                    ViolationCase{"WriteAfterFreeFoundWhenQuarantineTurnsOver",
                                  [] {
                                      auto* block = static_cast<char*>(
                                          ExAllocatePoolWithTag(NonPagedPool, 10, kTag));
                                      ExFreePoolWithTag(block, kTag);
                                      // Alters a block that has been freed but is still held in
                                      // quarantine. Nothing notices at this point.
                                      block[3] = 1;
                                      // Enough allocate and free pairs to push the altered block
                                      // out of quarantine, which is when its contents are checked.
                                      // If the quarantine grew beyond what 5000 small blocks turn
                                      // over, the case would end without a stop and fail.
                                      for (int i = 0; i < 5000; ++i) {
                                          ExFreePoolWithTag(
                                              ExAllocatePoolWithTag(NonPagedPool, 8, kTag), kTag);
                                      }
                                  },
                                  Rule::PoolWriteAfterFree}),
    sim::CaseName());
#else
// Under ASan the pool leaves these to the sanitizer: exact-size blocks and
// poisoned quarantine.
TEST(PoolUnderAsan, WritePastTheEndStopsAtTheWrite)
{
    // The pointer is volatile so that the compiler cannot drop a store whose value is not read.
    // The expected text comes from the sanitizer's report and not from a verifier rule.
    EXPECT_DEATH(
        {
            auto* block =
                static_cast<volatile char*>(ExAllocatePoolWithTag(NonPagedPool, 10, kTag));
            block[10] = 0;
        },
        "heap-buffer-overflow");
}

TEST(PoolUnderAsan, WriteAfterFreeStopsAtTheWrite)
{
    // The report says poison and not use after free because the pool keeps the block in its own
    // quarantine, so the heap has not got it back. The const_cast removes volatile for the free
    // alone, and the store after it still goes through the volatile pointer.
    EXPECT_DEATH(
        {
            auto* block =
                static_cast<volatile char*>(ExAllocatePoolWithTag(NonPagedPool, 10, kTag));
            ExFreePoolWithTag(const_cast<char*>(block), kTag);
            block[3] = 1;
        },
        "use-after-poison");
}
#endif

// LowerToAHigherLevel starts at PASSIVE_LEVEL, so asking for APC_LEVEL would go from 0 up to 1.
// ThreadEndsAtDispatchLevel needs a thread of its own, because the check happens when the raised
// thread ends.
INSTANTIATE_TEST_SUITE_P(
    Irql, VerifierStops,
    testing::Values(ViolationCase{"RaiseToALowerLevel",
                                  [] {
                                      // The first raise, from 0 to 2, is legal. The second asks
                                      // for 1 while at 2 and is the violation.
                                      RaiseTo(DISPATCH_LEVEL);
                                      RaiseTo(APC_LEVEL);
                                  },
                                  Rule::IrqlRaiseToLower},
                    ViolationCase{"LowerToAHigherLevel", [] { KeLowerIrql(APC_LEVEL); },
                                  Rule::IrqlLowerToHigher},
                    ViolationCase{"RaiseToDpcLevelFromHigh",
                                  [] {
                                      // The call names no level but still means DISPATCH_LEVEL,
                                      // which lies below HIGH_LEVEL, so it would lower and not
                                      // raise.
                                      RaiseTo(HIGH_LEVEL);
                                      KeRaiseIrqlToDpcLevel();
                                  },
                                  Rule::IrqlRaiseToLower},
                    ViolationCase{"RaiseBeyondHighLevel", [] { RaiseTo(HIGH_LEVEL + 1); },
                                  Rule::IrqlInvalid},
                    ViolationCase{"PagedCodeAtDispatchLevel",
                                  [] {
                                      // PAGED_CODE checks the current level and nothing else, so
                                      // no pageable function is needed to trigger it.
                                      RaiseTo(DISPATCH_LEVEL);
                                      PAGED_CODE();
                                  },
                                  Rule::PagedCodeAboveApcLevel},
                    ViolationCase{"ThreadEndsAtDispatchLevel",
                                  [] { std::thread([] { RaiseTo(DISPATCH_LEVEL); }).join(); },
                                  Rule::ThreadExitAtRaisedIrql}),
    sim::CaseName());

// Shared by the spin lock cases and one event case. Each user initialises it first, and as a
// global it can be reached from lambdas without a capture and from the threads they start.
KSPIN_LOCK g_lock;

INSTANTIATE_TEST_SUITE_P(
    SpinLock, VerifierStops,
    testing::Values(
        ViolationCase{"ReleasedTwice",
                      [] {
                          KeInitializeSpinLock(&g_lock);
                          KIRQL old;
                          KeAcquireSpinLock(&g_lock, &old);
                          KeReleaseSpinLock(&g_lock, old);
                          // The first release has already given up ownership and restored the old
                          // level. The rule expected is the one about ownership, not one about the
                          // level.
                          KeReleaseSpinLock(&g_lock, old);
                      },
                      Rule::SpinLockNotOwner},
        ViolationCase{"ReleasedByAnotherThread",
                      [] {
                          KeInitializeSpinLock(&g_lock);
                          const KIRQL old = KeAcquireSpinLockRaiseToDpc(&g_lock);
                          // Ownership belongs to the acquiring thread, so a release with the
                          // correct old level still fails when another thread makes it.
                          std::thread([old] { KeReleaseSpinLock(&g_lock, old); }).join();
                      },
                      Rule::SpinLockNotOwner},
        ViolationCase{"RecursiveAcquire",
                      [] {
                          KeInitializeSpinLock(&g_lock);
                          KIRQL old;
                          KeAcquireSpinLock(&g_lock, &old);
                          // The first acquire has raised to DISPATCH_LEVEL, so this variant is
                          // called at a permitted level and only the recursion is wrong. A real
                          // multiprocessor kernel would spin here forever on its own lock.
                          KeAcquireSpinLockAtDpcLevel(&g_lock);
                      },
                      Rule::SpinLockRecursiveAcquire},
        ViolationCase{"AcquireAboveDispatchLevel",
                      [] {
                          KeInitializeSpinLock(&g_lock);
                          // Acquiring raises to DISPATCH_LEVEL, which is impossible as a raise
                          // when the caller is already above it.
                          RaiseTo(HIGH_LEVEL);
                          KeAcquireSpinLockRaiseToDpc(&g_lock);
                      },
                      Rule::SpinLockAboveDispatchLevel},
        ViolationCase{"AcquireAtDpcLevelCalledAtPassive",
                      [] {
                          KeInitializeSpinLock(&g_lock);
                          // This variant leaves the level alone and relies on the caller being at
                          // DISPATCH_LEVEL. Here the caller is still at PASSIVE_LEVEL.
                          KeAcquireSpinLockAtDpcLevel(&g_lock);
                      },
                      Rule::SpinLockBelowDispatchLevel},
        ViolationCase{"ReleaseFromDpcLevelCalledAtPassive",
                      [] {
                          KeInitializeSpinLock(&g_lock);
                          // The lock is not held either, but the case expects the level to be
                          // reported, so that check has to come before the one for ownership.
                          KeReleaseSpinLockFromDpcLevel(&g_lock);
                      },
                      Rule::SpinLockBelowDispatchLevel},
        ViolationCase{"LowerBelowDispatchWhileHoldingALock",
                      [] {
                          KeInitializeSpinLock(&g_lock);
                          KIRQL old;
                          KeAcquireSpinLock(&g_lock, &old);
                          // Lowers by hand instead of through the release, which would leave the
                          // lock held at level 0.
                          KeLowerIrql(PASSIVE_LEVEL);
                      },
                      Rule::IrqlLoweredWhileSpinLockHeld},
        ViolationCase{"LowerToApcLevelWhileHoldingALock",
                      [] {
                          KeInitializeSpinLock(&g_lock);
                          KIRQL old;
                          KeAcquireSpinLock(&g_lock, &old);
                          // Shows that the limit is DISPATCH_LEVEL and not PASSIVE_LEVEL: going
                          // from 2 to 1 is already too low for a held lock.
                          KeLowerIrql(APC_LEVEL);
                      },
                      Rule::IrqlLoweredWhileSpinLockHeld},
        ViolationCase{"ReleaseInTheWrongOrder",
                      [] {
                          KSPIN_LOCK first;
                          KSPIN_LOCK second;
                          KeInitializeSpinLock(&first);
                          KeInitializeSpinLock(&second);
                          KIRQL firstOld;
                          KIRQL secondOld;
                          // `firstOld` receives PASSIVE_LEVEL and `secondOld` DISPATCH_LEVEL.
                          // Releasing `second` and then `first` would keep the level at 2 and then
                          // drop it to 0 with no lock held, whereas the order below drops it to 0
                          // at once.
                          KeAcquireSpinLock(&first, &firstOld);
                          KeAcquireSpinLock(&second, &secondOld);
                          KeReleaseSpinLock(&first, firstOld); // back to PASSIVE with `second` held
                      },
                      Rule::IrqlLoweredWhileSpinLockHeld},
        ViolationCase{"ReleaseToHigherIrql",
                      [] {
                          KeInitializeSpinLock(&g_lock);
                          KIRQL old;
                          KeAcquireSpinLock(&g_lock, &old);
                          // The level handed to a release is the one to return to. HIGH_LEVEL lies
                          // above the current DISPATCH_LEVEL, so the release is judged as a
                          // lowering that goes up.
                          KeReleaseSpinLock(&g_lock, HIGH_LEVEL);
                      },
                      Rule::IrqlLowerToHigher},
        ViolationCase{"LockInUninitialisedPool",
                      [] {
                          // The block is large enough for a KSPIN_LOCK, but KeInitializeSpinLock
                          // is left out and pool memory comes with no promised contents.
                          auto* lock = static_cast<PKSPIN_LOCK>(
                              ExAllocatePoolWithTag(NonPagedPool, 8, kTag));
                          KIRQL old;
                          KeAcquireSpinLock(lock, &old);
                      },
                      Rule::SpinLockNotInitialized},
        ViolationCase{"ThreadEndsHoldingALock",
                      [] {
                          KeInitializeSpinLock(&g_lock);
                          // The thread ends both raised and holding the lock. The case expects the
                          // rule for the level, so a held lock has no separate rule at this point.
                          std::thread([] { KeAcquireSpinLockRaiseToDpc(&g_lock); }).join();
                      },
                      Rule::ThreadExitAtRaisedIrql}),
    sim::CaseName());

// Each case that uses it initialises it first, with the type and starting state that the case
// needs.
KEVENT g_event;

INSTANTIATE_TEST_SUITE_P(
    Event, VerifierStops,
    testing::Values(ViolationCase{"UnboundedWaitAtDispatchLevel",
                                  [] {
                                      // The event starts signalled, so the wait could be satisfied
                                      // at once. The stop therefore comes from the level and does
                                      // not depend on the wait blocking.
                                      KeInitializeEvent(&g_event, NotificationEvent, TRUE);
                                      RaiseTo(DISPATCH_LEVEL);
                                      KeWaitForSingleObject(&g_event, Executive, KernelMode, FALSE,
                                                            nullptr);
                                  },
                                  Rule::WaitAtDispatchLevel},
                    ViolationCase{"TimedWaitAtDispatchLevel",
                                  [] {
                                      KeInitializeEvent(&g_event, NotificationEvent, TRUE);
                                      LARGE_INTEGER timeout;
                                      // Negative values are relative and count units of 100 ns, so
                                      // -10000 means 1 ms. At DISPATCH_LEVEL a wait is permitted
                                      // only with a timeout of zero, and even this short one is
                                      // refused.
                                      timeout.QuadPart = -10000;
                                      RaiseTo(DISPATCH_LEVEL);
                                      KeWaitForSingleObject(&g_event, Executive, KernelMode, FALSE,
                                                            &timeout);
                                  },
                                  Rule::WaitAtDispatchLevel},
                    ViolationCase{"WaitWhileHoldingASpinLock",
                                  [] {
                                      KeInitializeEvent(&g_event, NotificationEvent, TRUE);
                                      KeInitializeSpinLock(&g_lock);
                                      KIRQL old;
                                      // Acquiring the lock raises to DISPATCH_LEVEL, which is why
                                      // waiting under a lock falls under the same rule as the two
                                      // cases before it.
                                      KeAcquireSpinLock(&g_lock, &old);
                                      KeWaitForSingleObject(&g_event, Executive, KernelMode, FALSE,
                                                            nullptr);
                                  },
                                  Rule::WaitAtDispatchLevel},
                    ViolationCase{"SetAboveDispatchLevel",
                                  [] {
                                      KeInitializeEvent(&g_event, NotificationEvent, FALSE);
                                      // Setting an event without a following wait is allowed up to
                                      // and including DISPATCH_LEVEL, so the case has to go above
                                      // that.
                                      RaiseTo(HIGH_LEVEL);
                                      KeSetEvent(&g_event, IO_NO_INCREMENT, FALSE);
                                  },
                                  Rule::EventIrql},
                    ViolationCase{"SetWithWaitAtDispatchLevel",
                                  [] {
                                      KeInitializeEvent(&g_event, NotificationEvent, FALSE);
                                      RaiseTo(DISPATCH_LEVEL);
                                      // TRUE announces that a wait follows directly, which lowers
                                      // the permitted level to below DISPATCH_LEVEL. With FALSE
                                      // the same call would be legal here.
                                      KeSetEvent(&g_event, IO_NO_INCREMENT, TRUE);
                                  },
                                  Rule::EventIrql},
                    ViolationCase{"UninitialisedEvent",
                                  [] {
                                      KEVENT event;
                                      // Gives the memory the same contents on each run, where
                                      // leftovers on the stack might happen to resemble an
                                      // initialised event.
                                      std::memset(&event, 0, sizeof event);
                                      KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
                                  },
                                  Rule::ObjectNotInitialized},
                    ViolationCase{"WaitOnSomethingElse",
                                  [] {
                                      // Eight LONGs make 32 bytes, enough room for an object
                                      // header to be read from memory that holds no object.
                                      static LONG notAnObject[8] = {};
                                      LARGE_INTEGER timeout;
                                      // A timeout of zero only polls, so neither the level nor the
                                      // length of the wait can be at fault, and the object remains
                                      // as the cause.
                                      timeout.QuadPart = 0;
                                      KeWaitForSingleObject(notAnObject, Executive, KernelMode,
                                                            FALSE, &timeout);
                                  },
                                  Rule::ObjectNotInitialized}),
    sim::CaseName());

// The two format cases run at PASSIVE_LEVEL, so the format alone is at fault: DbgPrint does not
// support floating point, and "%l" stops after the size prefix with no conversion letter.
INSTANTIATE_TEST_SUITE_P(
    DebugPrint, VerifierStops,
    testing::Values(ViolationCase{"WideStringAtDispatchLevel",
                                  [] {
                                      // Unicode conversions are limited to PASSIVE_LEVEL. The
                                      // format and its argument match, so only the level is wrong.
                                      RaiseTo(DISPATCH_LEVEL);
                                      DbgPrint("%ws\n", L"name");
                                  },
                                  Rule::DebugPrintUnicodeAbovePassive},
                    ViolationCase{"FloatingPoint", [] { DbgPrint("%f\n", 1.0); },
                                  Rule::DebugPrintFormat},
                    ViolationCase{"FormatEndsInsideAConversion", [] { DbgPrint("%l"); },
                                  Rule::DebugPrintFormat}),
    sim::CaseName());

INSTANTIATE_TEST_SUITE_P(Machine, VerifierStops,
                         testing::Values(ViolationCase{"FailedAssert",
                                                       [] {
                                                           // 3 == 4 is false, so the assertion has to fire.
                                                           // PassingAssertDoesNothing at the end covers the
                                                           // true condition.
                                                           const int frames = 3;
                                                           ASSERT(frames == 4);
                                                       },
                                                       Rule::AssertionFailed},
                                         ViolationCase{"BugCheck",
                                                       [] { KeBugCheckEx(0xC4, 1, 2, 3, 4); },
                                                       Rule::BugCheck},
                                         ViolationCase{"AdvancingTheRealClock",
                                                       [] {
                                                           // Moving time by hand makes sense only for the
                                                           // simulated clock, so the switch to the real one is
                                                           // what turns the next call into misuse.
                                                           sim::UseRealClock();
                                                           sim::Advance(
                                                               std::chrono::milliseconds(1));
                                                       },
                                                       Rule::SimulationMisuse}),
                         sim::CaseName());

// The caller owns the handle. The cases below close it too early, close it twice, or keep it open
// when the raised level or the open key is the point.
HANDLE OpenSoftwareKey()
{
    HANDLE key = nullptr;
    registry_test::OpenKey(L"\\Registry\\Machine\\Software", &key);
    return key;
}

INSTANTIATE_TEST_SUITE_P(
    Registry, VerifierStops,
    testing::Values(
        ViolationCase{"CloseOfAHandleNeverOpened",
                      [] { ZwClose(reinterpret_cast<HANDLE>(0x1234)); }, Rule::InvalidHandle},
        ViolationCase{"DoubleClose",
                      [] {
                          // A real open makes the first close legal, so the second is the one that
                          // stops.
                          HANDLE key = OpenSoftwareKey();
                          ZwClose(key);
                          ZwClose(key);
                      },
                      Rule::InvalidHandle},
        ViolationCase{"QueryOnAClosedHandle",
                      [] {
                          HANDLE key = OpenSoftwareKey();
                          ZwClose(key);
                          ULONG type = 0;
                          std::vector<uint8_t> data;
                          // `type` and `data` only satisfy the signature, since the stop is
                          // expected before anything is read into them.
                          registry_test::ReadValue(key, L"Value", &type, &data);
                      },
                      Rule::InvalidHandle},
        ViolationCase{"OpenBelowAClosedHandle",
                      [] {
                          HANDLE key = OpenSoftwareKey();
                          ZwClose(key);
                          HANDLE child = nullptr;
                          // The closed key is passed as the parent for a relative name. The case
                          // is about the parent handle, so it does not depend on a key called
                          // Child being there.
                          registry_test::OpenKey(L"Child", &child, KEY_READ, key);
                      },
                      Rule::InvalidHandle},
        ViolationCase{"OpenAtDispatchLevel",
                      [] {
                          RaiseTo(DISPATCH_LEVEL);
                          OpenSoftwareKey();
                      },
                      Rule::CallAbovePassiveLevel},
        ViolationCase{"CreateAtApcLevel",
                      [] {
                          // APC_LEVEL is the first level above passive, so this pins the limit for
                          // registry calls at exactly PASSIVE_LEVEL.
                          RaiseTo(APC_LEVEL);
                          HANDLE key = nullptr;
                          registry_test::CreateKey(L"\\Registry\\Machine\\Software\\Q57Apc", &key);
                      },
                      Rule::CallAbovePassiveLevel},
        ViolationCase{"SetValueAtDispatchLevel",
                      [] {
                          // Opened before the raise, because opening at DISPATCH_LEVEL breaks the
                          // same rule and would stop the case too early.
                          HANDLE key = OpenSoftwareKey();
                          RaiseTo(DISPATCH_LEVEL);
                          const ULONG value = 1;
                          registry_test::SetValue(key, L"Value", REG_DWORD, &value, sizeof value);
                      },
                      Rule::CallAbovePassiveLevel},
        ViolationCase{"CloseAtDispatchLevel",
                      [] {
                          // The handle is open and valid, so the close can be refused only for the
                          // level.
                          HANDLE key = OpenSoftwareKey();
                          RaiseTo(DISPATCH_LEVEL);
                          ZwClose(key);
                      },
                      Rule::CallAbovePassiveLevel},
        ViolationCase{"RestartWithAKeyOpen",
                      [] {
                          // The returned handle is dropped on purpose, so the key is still open
                          // when the registry restarts.
                          OpenSoftwareKey();
                          sim::RestartRegistry();
                      },
                      Rule::SimulationMisuse}),
    sim::CaseName());

// Matches the whole message, with the regex characters escaped and the address left as a pattern
// because it changes between runs. The size is the 24 bytes requested, and "#1" holds because the
// block is the first one allocated here, so another allocation placed before it would change the
// number.
TEST(Verifier, StopMessageNamesRuleCallAndBlock)
{
    EXPECT_DEATH(
        {
            void* block = ExAllocatePoolWithTag(NonPagedPool, 24, kTag);
            ExFreePoolWithTag(block, kTag);
            ExFreePoolWithTag(block, kTag);
        },
        "\\*\\*\\* VERIFIER: POOL_DOUBLE_FREE in ExFreePoolWithTag: block 0x[0-9a-f]+ "
        "\\('QtsV', 24 bytes, allocation #1\\) was already freed");
}

TEST(Verifier, PassingAssertDoesNothing)
{
    // There is no death test around these lines: the test process itself has to come through both
    // macros, which shows that a true condition lets execution continue.
    const int frames = 4;
    ASSERT(frames == 4);
    NT_ASSERT(frames > 0);
}

} // namespace

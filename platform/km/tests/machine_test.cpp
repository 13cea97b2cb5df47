/*
 * Checks the two operations that keep tests apart, MachineProblems, which describes whatever a
 * test left behind, and ResetMachine, which returns clock, debug output, IRQL, pool and injected
 * failures to their starting state. The Machine tests create each kind of leftover and read the
 * report. The MachineCheckListener tests leave the same leftovers in place and call the listener
 * by hand, capturing the failures it raises and then checking that it has cleaned up. All of this
 * state is global to the process, so each test must undo its own leftovers or have them reset.
 */
#include <wdm.h>

#include <sim/clock.h>
#include <sim/debug_output.h>
#include <sim/machine.h>
#include <sim/processor.h>
#include "machine_check_listener.h"
#include <sim/pool.h>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

using testing::HasSubstr;

constexpr ULONG kTag = sim::PoolTag("QtsM");

TEST(Machine, CleanMachineHasNoProblems)
{
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST(Machine, ProblemsNameLeakIrqlAndHeldLock)
{
    void* leaked = ExAllocatePoolWithTag(NonPagedPool, 12, kTag);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);

    // Read while all three leftovers exist. Taking the lock also raised the IRQL, so one forgotten
    // release gives two problems, and the leaked block comes first in the list.
    const std::vector<std::string> problems = sim::MachineProblems();
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_THAT(problems[0], HasSubstr("tag 'QtsM' size 12"));
    EXPECT_THAT(problems[1], HasSubstr("DISPATCH_LEVEL"));
    EXPECT_THAT(problems[2], HasSubstr("holds 1 spin lock(s)"));

    KeReleaseSpinLock(&lock, old);
    ExFreePoolWithTag(leaked, kTag);
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST(Machine, LocksHeldByOtherThreadsAreReported)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KEVENT taken;
    KEVENT done;
    KeInitializeEvent(&taken, NotificationEvent, FALSE);
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    std::thread holder([&] {
        const KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
        KeSetEvent(&taken, IO_NO_INCREMENT, FALSE);
        // Polls rather than waits, because this thread is at DISPATCH_LEVEL while it holds the
        // lock and may not block there.
        while (KeReadStateEvent(&done) == 0) {
        }
        KeReleaseSpinLock(&lock, old);
    });
    // Without this wait the counts below could be read before the holder has the lock.
    KeWaitForSingleObject(&taken, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(sim::SpinLocksHeld(), 1u);
    // The lock counts for the machine but not for this thread, which is why the problem below is
    // worded for other threads and no raised IRQL is reported with it.
    EXPECT_EQ(sim::SpinLocksHeldByThisThread(), 0u);
    EXPECT_THAT(sim::MachineProblems(),
                testing::ElementsAre(HasSubstr("1 spin lock(s) still held by other threads")));
    KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
    holder.join();
    EXPECT_EQ(sim::SpinLocksHeld(), 0u);
}

TEST(Machine, ResetReturnsToPowerOn)
{
    sim::Advance(std::chrono::seconds(2));
    DbgPrint("before\n");
    sim::FailAllocationsWithTag(kTag);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Leaked on purpose for the reset to reclaim. It needs a tag of its own, since allocations
    // with kTag fail from here on.
    ExAllocatePoolWithTag(NonPagedPool, 4, sim::PoolTag("Qrst"));

    sim::ResetMachine();
    EXPECT_EQ(sim::Now(), std::chrono::nanoseconds(0));
    EXPECT_TRUE(sim::DebugLines().empty());
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(sim::OutstandingAllocations().empty());
    // Success with kTag shows that the reset also dropped the injected failure.
    void* block = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    EXPECT_NE(block, nullptr);
    ExFreePoolWithTag(block, kTag);
}

// At namespace scope because the callbacks of the added part capture nothing and can run after the
// test that added it has returned.
int g_partResets = 0;
bool g_partDirty = false;

TEST(Machine, AddedPartsJoinResetAndCheck)
{
    // The static initialiser runs once per process, so repeating the test in one run does not add
    // the part again. The comma expression supplies the true.
    static const bool added =
        (sim::AddMachinePart({"test part", sim::MachineLayer::Km,
                              [] {
                                  ++g_partResets;
                                  g_partDirty = false;
                              },
                              [](std::vector<std::string>& problems) {
                                  if (g_partDirty) {
                                      problems.push_back("test part is dirty");
                                  }
                              }}),
         true);
    ASSERT_TRUE(added);
    // Resets made outside this test may already have been counted, so only the difference is
    // checked.
    const int resets = g_partResets;
    g_partDirty = true;
    EXPECT_THAT(sim::MachineProblems(), testing::ElementsAre("test part is dirty"));
    sim::ResetMachine();
    EXPECT_EQ(g_partResets, resets + 1);
    EXPECT_TRUE(sim::MachineProblems().empty());
}

// The listener of the test main, driven by hand: it must fail a test that
// leaves the machine unclean, and clean up after it.
std::vector<std::string> FailuresAtTestEnd()
{
    sim::MachineCheckListener listener;
    testing::TestPartResultArray results;
    {
        // The inner scope ends the interception before the loop below. Otherwise the EXPECT_TRUE
        // there would report into the very array being examined instead of failing the real test.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        listener.OnTestEnd(*testing::UnitTest::GetInstance()->current_test_info());
    }
    std::vector<std::string> failures;
    for (int i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results.GetTestPartResult(i).nonfatally_failed());
        failures.push_back(results.GetTestPartResult(i).message());
    }
    return failures;
}

TEST(MachineCheckListener, PassesACleanTest)
{
    EXPECT_TRUE(FailuresAtTestEnd().empty());
}

TEST(MachineCheckListener, FailsATestThatLeaks)
{
    ExAllocatePoolWithTag(NonPagedPool, 40, kTag);
    EXPECT_THAT(FailuresAtTestEnd(), testing::ElementsAre(HasSubstr("tag 'QtsM' size 40 address")));
    EXPECT_TRUE(sim::OutstandingAllocations().empty());
}

TEST(MachineCheckListener, FailsATestThatEndsHoldingALock)
{
    // Left held on purpose, with no release in this test: OnTestEnd has to lower the IRQL and
    // clear the lock, and the checks after it prove that it did.
    static KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_THAT(FailuresAtTestEnd(), testing::ElementsAre(HasSubstr("is at DISPATCH_LEVEL"),
                                                          HasSubstr("holds 1 spin lock")));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(sim::SpinLocksHeld(), 0u);
    EXPECT_EQ(lock, 0u); // reusable by the next test
}

TEST(MachineCheckListener, FailsATestThatEndsAtRaisedIrql)
{
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    EXPECT_THAT(FailuresAtTestEnd(), testing::ElementsAre(HasSubstr("APC_LEVEL")));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

} // namespace

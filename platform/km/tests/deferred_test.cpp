// DPCs, timers, delays, work items and system threads on the machine's
// contexts and its one clock.
#include <wdm.h>

#include <sim/clock.h>
#include <sim/dispatcher.h>
#include <sim/dpc.h>
#include <sim/io.h>
#include <sim/machine.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Negative due times are relative to now and count 100 ns units: 10 ms are 10,000,000 ns, giving
// -100000. The division drops anything below 100 ns, so a shorter interval becomes 0, which is no
// longer a relative time.
LARGE_INTEGER Relative(std::chrono::nanoseconds in)
{
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(in.count() / 100);
    return due;
}

// What a DPC routine saw when it ran.
struct DpcRun
{
    // Tests that queue several DPCs pass each one its own address here, to tell the runs apart.
    PVOID argument1;
    KIRQL irql;
    std::thread::id thread;
    // On the virtual clock this is the deadline being served, so tests can compare it exactly.
    std::chrono::nanoseconds now;
};

// Passed to LoggingDpc as its DeferredContext. The DPC thread appends while the test thread reads,
// so runs is touched under the lock. The signal pointer is read without it and must be set before
// the DPC can run.
struct DpcLog
{
    std::mutex lock;
    std::vector<DpcRun> runs;
    PKEVENT signal = nullptr;

    // Returns a copy made under the lock, so the caller can walk it while further DPCs append.
    std::vector<DpcRun> Runs()
    {
        std::lock_guard<std::mutex> guard(lock);
        return runs;
    }
};

VOID LoggingDpc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(SystemArgument2);
    auto* log = static_cast<DpcLog*>(DeferredContext);
    {
        std::lock_guard<std::mutex> guard(log->lock);
        log->runs.push_back(
            {SystemArgument1, KeGetCurrentIrql(), std::this_thread::get_id(), sim::Now()});
    }
    // Signalled after the run is recorded and the lock released, so a woken waiter finds the entry
    // in the log.
    if (log->signal != nullptr) {
        KeSetEvent(log->signal, IO_NO_INCREMENT, FALSE);
    }
}

// Holds the DPC processor until released, so that what is queued behind it
// stays queued.
std::atomic<bool> g_blockerReleased;
VOID BlockingDpc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(DeferredContext);
    UNREFERENCED_PARAMETER(SystemArgument1);
    UNREFERENCED_PARAMETER(SystemArgument2);
    // The flag is atomic because Release sets it from the test thread while this loop polls it on
    // the DPC processor.
    while (!g_blockerReleased.load()) {
        std::this_thread::yield();
    }
}

// Holds the DPC processor busy at DISPATCH_LEVEL between Block and Release.
class BlockedDpcProcessor : public testing::Test
{
protected:
    // The flag is cleared before queueing, as an earlier test leaves it true and the blocker would
    // return at once. The level is raised before queueing, because at PASSIVE_LEVEL the insert
    // waits for the DPC to run, and this one would not end before Release.
    void Block()
    {
        KeInitializeDpc(&blocker, &BlockingDpc, NULL);
        g_blockerReleased = false;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        EXPECT_TRUE(KeInsertQueueDpc(&blocker, NULL, NULL));
    }
    // Lowering runs what was queued meanwhile.
    void Release()
    {
        // The flag must be set before lowering: KeLowerIrql waits for the queued DPCs, and none of
        // them can run while the blocker spins.
        g_blockerReleased = true;
        KeLowerIrql(old);
    }
    DpcLog log;
    KDPC blocker;
    KIRQL old = PASSIVE_LEVEL;
};

// ---------------------------------------------------------------- DPCs

TEST(Dpc, RunsAtDispatchLevelOnTheDpcProcessorBeforeAPassiveQueuerGoesOn)
{
    DpcLog log;
    KDPC dpc;
    KeInitializeDpc(&dpc, &LoggingDpc, &log);
    int argument = 0;
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, &argument, NULL));

    // No waiting is needed here, because queueing at PASSIVE_LEVEL returns after the DPC has run.
    const std::vector<DpcRun> runs = log.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].irql, DISPATCH_LEVEL);
    EXPECT_NE(runs[0].thread, std::this_thread::get_id());
    EXPECT_EQ(runs[0].argument1, &argument);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(Dpc, QueuedAtDispatchLevelHasRunOnceTheQueuerLowers)
{
    DpcLog log;
    KDPC dpc;
    KeInitializeDpc(&dpc, &LoggingDpc, &log);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    KeInsertQueueDpc(&dpc, NULL, NULL);
    // Releasing the lock lowers the level from DISPATCH_LEVEL back to PASSIVE_LEVEL, and that is
    // the point at which the queued DPC runs.
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(log.Runs().size(), 1u);
}

TEST_F(BlockedDpcProcessor, AQueuedDpcIsNotQueuedTwiceAndCanBeRemoved)
{
    KDPC dpc;
    KeInitializeDpc(&dpc, &LoggingDpc, &log);
    Block();
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, NULL, NULL));
    // The second insert returns FALSE and leaves the single entry as it is. Likewise the first
    // removal empties the queue and the second finds nothing to remove.
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, NULL, NULL));
    EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
    Release();
    sim::RunDpcsUntilIdle();
    EXPECT_TRUE(log.Runs().empty());
    // The one DPC counted is the blocker; the removed one must not have run.
    EXPECT_EQ(sim::DpcsRun(), 1u);
}

TEST_F(BlockedDpcProcessor, HighImportanceGoesToTheFrontOfTheQueue)
{
    KDPC medium;
    KDPC high;
    KeInitializeDpc(&medium, &LoggingDpc, &log);
    KeInitializeDpc(&high, &LoggingDpc, &log);
    KeSetImportanceDpc(&high, HighImportance);
    Block();
    // The medium DPC is queued first, so a plain first-in, first-out queue would run it first and
    // fail the test.
    KeInsertQueueDpc(&medium, &medium, NULL);
    KeInsertQueueDpc(&high, &high, NULL);
    Release();
    const std::vector<DpcRun> runs = log.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].argument1, &high);
    EXPECT_EQ(runs[1].argument1, &medium);
}

// ---------------------------------------------------------------- timers

struct TimerCase
{
    const char* name;
    std::chrono::milliseconds due;
    LONG periodMs;
    std::chrono::milliseconds advance;
    std::vector<std::chrono::milliseconds> firesAt;
};
Q57_PRINT_CASE_AS_NAME(TimerCase)

class TimerFires : public testing::TestWithParam<TimerCase>
{
};

TEST_P(TimerFires, AtEachDeadlineAnAdvancePasses)
{
    const TimerCase& c = GetParam();
    DpcLog log;
    KDPC dpc;
    KeInitializeDpc(&dpc, &LoggingDpc, &log);
    KTIMER timer;
    KeInitializeTimer(&timer);
    // FALSE because the timer was not set before this call.
    EXPECT_FALSE(KeSetTimerEx(&timer, Relative(c.due), c.periodMs, &dpc));

    // One advance has to stop at each deadline on its way. With a 10 ms period, advancing 100 ms
    // gives ten runs stamped 10 ms to 100 ms, not one run at the end.
    sim::Advance(c.advance);

    std::vector<std::chrono::nanoseconds> firedAt;
    for (const DpcRun& run : log.Runs()) {
        firedAt.push_back(run.now);
        EXPECT_EQ(run.irql, DISPATCH_LEVEL);
    }
    std::vector<std::chrono::nanoseconds> expected(c.firesAt.begin(), c.firesAt.end());
    EXPECT_EQ(firedAt, expected);
    // KeInitializeTimer makes a notification timer, which stays signalled once it has expired.
    EXPECT_EQ(KeReadStateTimer(&timer), c.firesAt.empty() ? FALSE : TRUE);
    // Cancelling returns TRUE if the timer was still set. A periodic timer sets itself again after
    // each expiry, whereas a one-shot timer is set only until it fires.
    EXPECT_EQ(KeCancelTimer(&timer), c.periodMs != 0 || c.firesAt.empty() ? TRUE : FALSE);
}

// The offset case fires at 5 ms and then every 20 ms. The expiry after 85 ms would be at 105 ms,
// beyond the 100 ms advance.
INSTANTIATE_TEST_SUITE_P(
    Deadlines, TimerFires,
    testing::Values(TimerCase{"OneShotNotYetDue", 10ms, 0, 9ms, {}},
                    TimerCase{"OneShotDueExactly", 10ms, 0, 10ms, {10ms}},
                    TimerCase{"OneShotOnlyOnce", 10ms, 0, 100ms, {10ms}},
                    TimerCase{"PeriodicTenTimes",
                              10ms,
                              10,
                              100ms,
                              {10ms, 20ms, 30ms, 40ms, 50ms, 60ms, 70ms, 80ms, 90ms, 100ms}},
                    TimerCase{
                        "PeriodicFromAnOffset", 5ms, 20, 100ms, {5ms, 25ms, 45ms, 65ms, 85ms}}),
    sim::CaseName());

TEST(Timer, PeriodicTimerKeepsItsPhaseAcrossManySmallAdvances)
{
    DpcLog log;
    KDPC dpc;
    KeInitializeDpc(&dpc, &LoggingDpc, &log);
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimerEx(&timer, Relative(1ms), 1, &dpc);
    // Thirty steps of 300 us make 9 ms, and most deadlines fall inside a step: 1 ms lies between
    // 900 us and 1200 us. If each period were counted from the end of that step, the runs would
    // come at 1.2, 2.4, 3.6 ms and so on, giving seven in place of nine.
    for (int i = 0; i < 30; ++i) {
        sim::Advance(std::chrono::microseconds(300));
    }
    EXPECT_EQ(log.Runs().size(), 9u); // 1 ms .. 9 ms within 9 ms
    KeCancelTimer(&timer);
}

TEST(Timer, CancelledOrResetTimersDoNotFireAtTheirOldTime)
{
    DpcLog log;
    KDPC dpc;
    KeInitializeDpc(&dpc, &LoggingDpc, &log);
    // Both timers share one DPC, so an empty log at 20 ms shows that neither fired at the old 10
    // ms deadline.
    KTIMER cancelled;
    KTIMER reset;
    KeInitializeTimer(&cancelled);
    KeInitializeTimer(&reset);
    KeSetTimer(&cancelled, Relative(10ms), &dpc);
    KeSetTimer(&reset, Relative(10ms), &dpc);
    EXPECT_TRUE(KeCancelTimer(&cancelled));
    EXPECT_FALSE(KeCancelTimer(&cancelled));
    EXPECT_TRUE(KeSetTimer(&reset, Relative(30ms), &dpc)); // was set: moved
    sim::Advance(20ms);
    EXPECT_TRUE(log.Runs().empty());
    // Only the moved timer is still set at 20 ms; the cancelled one no longer counts.
    EXPECT_EQ(sim::TimersSet(), 1u);
    sim::Advance(10ms);
    ASSERT_EQ(log.Runs().size(), 1u);
    EXPECT_EQ(log.Runs()[0].now, 30ms);
    EXPECT_EQ(sim::TimersSet(), 0u);
}

// A notification timer releases its waiters and stays signalled, while a synchronization timer is
// reset by the wait it satisfies. Both are set without a DPC, so the timer object itself is what
// gets waited on.
TEST(Timer, IsAWaitableObjectOfItsType)
{
    KTIMER notification;
    KTIMER synchronization;
    KeInitializeTimerEx(&notification, NotificationTimer);
    KeInitializeTimerEx(&synchronization, SynchronizationTimer);
    KeSetTimer(&notification, Relative(5ms), NULL);
    KeSetTimer(&synchronization, Relative(5ms), NULL);
    std::atomic<int> woken{0};
    std::thread waiter([&] {
        EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, NULL),
                  STATUS_SUCCESS);
        ++woken;
    });
    // Makes sure the thread is blocked before time moves. Otherwise it might arrive after the
    // expiry and find the timer already signalled, and waking a waiter would go untested.
    sim::AwaitWaiters(&notification, 1);
    sim::Advance(5ms);
    waiter.join();
    EXPECT_EQ(woken.load(), 1);

    LARGE_INTEGER poll;
    // A timeout of zero makes the wait a poll: it succeeds if the object is signalled and never
    // blocks.
    poll.QuadPart = 0;
    EXPECT_TRUE(KeReadStateTimer(&notification)); // stays signalled
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll),
              STATUS_SUCCESS);
    EXPECT_FALSE(KeReadStateTimer(&synchronization)); // the wait reset it
    KeSetTimer(&notification, Relative(5ms), NULL);
    EXPECT_FALSE(KeReadStateTimer(&notification)); // setting resets it
    // A timer left set counts as a problem at the end of a test, so this one is cancelled after
    // being set again.
    KeCancelTimer(&notification);
}

TEST(Timer, OnTheRealClockFiresByHostTime)
{
    sim::UseRealClock();
    KEVENT fired;
    KeInitializeEvent(&fired, NotificationEvent, FALSE);
    DpcLog log;
    // Set before the timer is armed, because the DPC reads the pointer without taking the lock.
    log.signal = &fired;
    KDPC dpc;
    KeInitializeDpc(&dpc, &LoggingDpc, &log);
    KTIMER timer;
    KeInitializeTimer(&timer);
    const auto start = sim::Now();
    KeSetTimer(&timer, Relative(20ms), &dpc);
    // Only an upper bound, so that a timer that does not fire fails the test after 10 s and does
    // not hang it.
    LARGE_INTEGER timeout = Relative(10s);
    EXPECT_EQ(KeWaitForSingleObject(&fired, Executive, KernelMode, FALSE, &timeout),
              STATUS_SUCCESS);
    // The event is set from inside the DPC routine, which may still be returning when the wait
    // ends. The log, DPC and event are locals, so the routine has to be finished before they go
    // out of scope.
    sim::RunDpcsUntilIdle();
    EXPECT_GE(log.Runs().at(0).now - start, 20ms);
}

// Runs on the real clock because the only thread here is the one being delayed; on the virtual
// clock nobody would be left to advance the time.
TEST(Delay, WaitsForTheIntervalOnTheMachinesClock)
{
    sim::UseRealClock();
    const auto start = sim::Now();
    LARGE_INTEGER interval = Relative(15ms);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
    EXPECT_GE(sim::Now() - start, 15ms);
}

// ---------------------------------------------------------------- work items and threads

struct WorkSeen
{
    // Starts at a level the tests do not expect, so a work routine that never ran cannot pass for
    // one that ran at PASSIVE_LEVEL.
    KIRQL irql = HIGH_LEVEL;
    std::thread::id thread;
    PDEVICE_OBJECT device = nullptr;
    // Optional: when set, the work routine blocks on this event before it reports that it is done.
    KEVENT* waitFor = nullptr;
    KEVENT done;
};

// The fields are filled in before done is set, so whoever waits for done can read them without a
// lock.
VOID RecordingWork(PDEVICE_OBJECT DeviceObject, PVOID Context)
{
    auto* seen = static_cast<WorkSeen*>(Context);
    seen->irql = KeGetCurrentIrql();
    seen->thread = std::this_thread::get_id();
    seen->device = DeviceObject;
    if (seen->waitFor != nullptr) {
        KeWaitForSingleObject(seen->waitFor, Executive, KernelMode, FALSE, NULL);
    }
    KeSetEvent(&seen->done, IO_NO_INCREMENT, FALSE);
}

NTSTATUS EmptyEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    UNREFERENCED_PARAMETER(DriverObject);
    UNREFERENCED_PARAMETER(RegistryPath);
    return STATUS_SUCCESS;
}

class WithDevice : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(sim::LoadDriver(&EmptyEntry, L"\\Driver\\deferred", &driver), STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(driver, 0, NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
                  STATUS_SUCCESS);
    }
    // The device is deleted before its driver is unloaded, the reverse of SetUp.
    void TearDown() override
    {
        IoDeleteDevice(device);
        sim::UnloadDriver(driver);
    }
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT device = nullptr;
};

TEST_F(WithDevice, WorkItemsRunAtPassiveLevelOnWorkerThreadsThatDoNotBlockEachOther)
{
    WorkSeen first;
    WorkSeen second;
    KeInitializeEvent(&first.done, NotificationEvent, FALSE);
    KeInitializeEvent(&second.done, NotificationEvent, FALSE);
    // The first item is queued first and cannot finish before the second has run. A single worker
    // serving them in order would hang here.
    first.waitFor = &second.done; // the first waits until the second has run
    PIO_WORKITEM firstItem = IoAllocateWorkItem(device);
    PIO_WORKITEM secondItem = IoAllocateWorkItem(device);
    ASSERT_NE(firstItem, nullptr);
    ASSERT_NE(secondItem, nullptr);

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old); // queued from DPC level, as drivers do
    IoQueueWorkItem(firstItem, &RecordingWork, DelayedWorkQueue, &first);
    IoQueueWorkItem(secondItem, &RecordingWork, DelayedWorkQueue, &second);
    KeLowerIrql(old);
    KeWaitForSingleObject(&first.done, Executive, KernelMode, FALSE, NULL);
    // The done event is set while a routine is still returning, so the items are waited for before
    // they are freed and their contexts on this stack disappear. The second needs no wait of its
    // own above, as the first finishes only after it.
    sim::WaitForWorkItems();

    for (const WorkSeen* seen : {&first, &second}) {
        EXPECT_EQ(seen->irql, PASSIVE_LEVEL);
        EXPECT_NE(seen->thread, std::this_thread::get_id());
        EXPECT_EQ(seen->device, device);
    }
    IoFreeWorkItem(firstItem);
    IoFreeWorkItem(secondItem);
}

// Shared by the test and the thread it starts. The test initialises go and terminateExplicitly
// before creating the thread, and sawGo is atomic because the test reads it while the thread may
// be writing.
struct ThreadContext
{
    KEVENT go;
    std::atomic<bool> sawGo{false};
    bool terminateExplicitly;
};

VOID WaitingThread(PVOID StartContext)
{
    auto* context = static_cast<ThreadContext*>(StartContext);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KeWaitForSingleObject(&context->go, Executive, KernelMode, FALSE, NULL);
    context->sawGo = true;
    if (context->terminateExplicitly) {
        // Does not return, so the thread ends inside this call. In the other variant it ends by
        // leaving the routine, and waiters must be released either way.
        PsTerminateSystemThread(STATUS_SUCCESS);
    }
}

VOID SignallingDpc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(SystemArgument1);
    UNREFERENCED_PARAMETER(SystemArgument2);
    KeSetEvent(static_cast<PKEVENT>(DeferredContext), IO_NO_INCREMENT, FALSE);
}

class SystemThread : public testing::TestWithParam<bool>
{
};

TEST_P(SystemThread, WaitsOnAnEventATimerDpcSignalsAndCanBeWaitedFor)
{
    ThreadContext context;
    KeInitializeEvent(&context.go, SynchronizationEvent, FALSE);
    context.terminateExplicitly = GetParam();
    HANDLE handle = nullptr;
    CLIENT_ID id;
    ASSERT_EQ(
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, NULL, NULL, &id, &WaitingThread, &context),
        STATUS_SUCCESS);
    PVOID thread = nullptr;
    // Waits take an object pointer, not a handle. The reference obtained here also keeps the
    // thread object alive after the handle is closed just below.
    ASSERT_EQ(
        ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, NULL),
        STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);

    // The thread must be blocked on the event before the clock moves, so that the DPC is what
    // wakes it.
    sim::AwaitWaiters(&context.go, 1);
    KDPC dpc;
    KeInitializeDpc(&dpc, &SignallingDpc, &context.go);
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, Relative(3ms), &dpc);
    // The 3 ms deadline is approached in two steps: at 2 ms the event must still be unset, and the
    // last 1 ms reaches the deadline.
    sim::Advance(2ms);
    EXPECT_FALSE(context.sawGo.load());
    sim::Advance(1ms);

    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, NULL), STATUS_SUCCESS);
    EXPECT_TRUE(context.sawGo.load());
    // Gives back the reference taken above, after the last use of the pointer.
    ObDereferenceObject(thread);
}

// Bool runs the test once with false and once with true; the names say how the thread ends.
INSTANTIATE_TEST_SUITE_P(Ending, SystemThread, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ByPsTerminateSystemThread" : "ByReturning";
                         });

// ---------------------------------------------------------------- end of test

TEST_F(BlockedDpcProcessor, QueuedAndRunningDpcsAreProblemsAtTheEndOfATest)
{
    KDPC dpc;
    KeInitializeDpc(&dpc, &LoggingDpc, &log);
    Block();
    KeInsertQueueDpc(&dpc, NULL, NULL);
    // Queueing at DISPATCH_LEVEL returns without waiting, so at first both DPCs may be in the
    // queue. The count falls to 1 when the blocker is taken out to run, which gives one running
    // and one queued DPC to report.
    while (sim::QueuedDpcs() != 1) { // until the blocker runs
        std::this_thread::yield();
    }

    const std::vector<std::string> problems = sim::MachineProblems();
    EXPECT_THAT(problems, testing::Contains(HasSubstr("is still queued")));
    EXPECT_THAT(problems, testing::Contains(HasSubstr("a DPC routine is still running")));

    Release();
    EXPECT_EQ(log.Runs().size(), 1u);
    // The same check comes back empty once both DPCs have finished, so the problems describe the
    // current state and are not kept.
    EXPECT_TRUE(sim::MachineProblems().empty());
}

TEST(DeferredEndOfTest, SetTimersAndOpenThreadHandlesAreProblems)
{
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, Relative(1s), NULL);
    ThreadContext context;
    KeInitializeEvent(&context.go, NotificationEvent, FALSE);
    context.terminateExplicitly = false;
    HANDLE handle;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, NULL, NULL, NULL, &WaitingThread,
                                   &context),
              STATUS_SUCCESS);

    const std::vector<std::string> problems = sim::MachineProblems();
    // The virtual clock starts at zero, so a timer set 1 s ahead is due at 1000000000 ns.
    EXPECT_THAT(problems, testing::Contains(HasSubstr("is still set (due at 1000000000 ns")));
    EXPECT_THAT(problems, testing::Contains(HasSubstr("opened by PsCreateSystemThread) is still open")));
    EXPECT_THAT(problems, testing::Contains(HasSubstr("still exists with 2 reference(s)")));

    KeCancelTimer(&timer);
    PVOID thread;
    // The object is referenced before the handle is closed, since the handle is the only way to
    // reach the thread. The thread uses the context on this stack, so it is released and waited
    // for before the test returns.
    ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, NULL);
    ZwClose(handle);
    KeSetEvent(&context.go, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, NULL);
    ObDereferenceObject(thread);
    EXPECT_TRUE(sim::MachineProblems().empty());
}

} // namespace

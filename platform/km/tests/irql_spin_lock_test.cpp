/*
 * Checks the simulated kernel's IRQL tracking, spin locks and Interlocked calls from ordinary user
 * threads. The IRQL belongs to the calling thread, and a test that raises it brings it back to
 * PASSIVE_LEVEL before it ends, since the next test on that thread starts from whatever is left.
 * The spin lock tests first check the IRQL and held-lock bookkeeping on one thread, then real
 * exclusion and waiting between two.
 */
#include <wdm.h>

#include <sim/machine.h>
#include <sim/processor.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Irql, RaiseAndLowerTrackTheThread)
{
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    // The return value is the level just left; old keeps PASSIVE_LEVEL until the next KeRaiseIrql
    // overwrites it.
    EXPECT_EQ(KeRaiseIrqlToDpcLevel(), APC_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeRaiseIrql(DISPATCH_LEVEL, &old); // to the same level is allowed
    EXPECT_EQ(old, DISPATCH_LEVEL);
    KeLowerIrql(APC_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    KeLowerIrql(PASSIVE_LEVEL);
}

TEST(Irql, IsPerThread)
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Starts at a level the new thread should not report, so the check also fails if the
    // assignment never runs.
    KIRQL other = HIGH_LEVEL;
    std::thread([&] { other = KeGetCurrentIrql(); }).join();
    EXPECT_EQ(other, PASSIVE_LEVEL);
    KeLowerIrql(old);
}

TEST(Irql, PagedCodeRunsUpToApcLevel)
{
    auto pageable = [] { PAGED_CODE(); };
    // PAGED_CODE asserts an IRQL of APC_LEVEL or lower, so the test passes simply by not tripping
    // it at either level.
    pageable();
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    pageable();
    KeLowerIrql(old);
}

TEST(SpinLock, AcquireRaisesToDispatchAndReleaseRestores)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // The DISPATCH_LEVEL round covers an acquire that has nothing to raise. In the APC_LEVEL round
    // old is APC_LEVEL, the release returns there, and entry then leads back to PASSIVE_LEVEL.
    for (KIRQL start : {KIRQL(PASSIVE_LEVEL), KIRQL(APC_LEVEL), KIRQL(DISPATCH_LEVEL)}) {
        KIRQL entry;
        KeRaiseIrql(start, &entry);
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        EXPECT_EQ(old, start);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        EXPECT_EQ(sim::SpinLocksHeldByThisThread(), 1u);
        KeReleaseSpinLock(&lock, old);
        EXPECT_EQ(KeGetCurrentIrql(), start);
        EXPECT_EQ(sim::SpinLocksHeldByThisThread(), 0u);
        KeLowerIrql(entry);
    }
}

TEST(SpinLock, DpcLevelVariantsLeaveTheIrql)
{
    KSPIN_LOCK outer;
    KSPIN_LOCK inner;
    KeInitializeSpinLock(&outer);
    KeInitializeSpinLock(&inner);
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&outer);
    KeAcquireSpinLockAtDpcLevel(&inner);
    EXPECT_EQ(sim::SpinLocksHeldByThisThread(), 2u);
    // The inner lock goes first: releasing outer with old lowers the thread to PASSIVE_LEVEL, and
    // no spin lock may still be held there.
    KeReleaseSpinLockFromDpcLevel(&inner);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&outer, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(SpinLock, TwoThreadsExcludeEachOther)
{
    constexpr int kRounds = 200000;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Read, yield-prone gap, write: without exclusion updates get lost.
    volatile long counter = 0;
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            // volatile keeps the read and the write as separate accesses but does not make them
            // atomic. If both threads read 7, both would store 8 and one update would vanish.
            const long seen = counter;
            counter = seen + 1;
            KeReleaseSpinLock(&lock, old);
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2L * kRounds);
}

TEST(SpinLock, AThreadWaitsForTheOwner)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Taken before the contender starts, so the contender cannot set acquired until the release
    // below.
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
    LONG acquired = 0;
    std::thread contender([&] {
        KIRQL contenderOld;
        KeAcquireSpinLock(&lock, &contenderOld);
        InterlockedExchange(&acquired, 1);
        KeReleaseSpinLock(&lock, contenderOld);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Swapping 0 for 0 changes nothing, which makes this an atomic read while the contender may be
    // writing.
    EXPECT_EQ(InterlockedCompareExchange(&acquired, 0, 0), 0);
    KeReleaseSpinLock(&lock, old);
    contender.join();
    EXPECT_EQ(acquired, 1);
}

TEST(Interlocked, ReturnWhatWindowsReturns)
{
    LONG value = 5;
    // Increment and decrement return the new value; the exchange, add, or, and compare calls below
    // return the old one.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    EXPECT_EQ(value, 12);
    // The arguments are target, new value, comparand: 1 is stored only if value is 7, and it is
    // 12.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12); // no match: unchanged
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(InterlockedOr(&value, 6), 1);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(InterlockedAnd(&value, 3), 7);
    EXPECT_EQ(value, 3);

    int a = 0;
    int b = 0;
    PVOID slot = &a;
    EXPECT_EQ(InterlockedExchangePointer(&slot, &b), &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &a, &a), &b); // no match
    EXPECT_EQ(slot, &b);
    EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &a, &b), &b);
    EXPECT_EQ(slot, &a);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost)
{
    LONG count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; ++i) {
                InterlockedIncrement(&count);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(count, 200000);
}

} // namespace

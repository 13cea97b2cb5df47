// Kernel mutexes: ownership, recursion, hand-over to a waiter, and the
// end-of-test check for a mutex left owned.
#include <wdm.h>

#include <sim/dispatcher.h>
#include <sim/machine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

// Waits without a time-out, so it returns only once the calling thread owns the mutex.
NTSTATUS Acquire(KMUTEX* mutex)
{
    return KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
}

// Looks for the wording alone, so other problems in the list do not disturb the result.
bool MentionsOwnedMutex(const std::vector<std::string>& problems)
{
    return std::any_of(problems.begin(), problems.end(), [](const std::string& problem) {
        return problem.find("still owned") != std::string::npos;
    });
}

TEST(Mutex, OwnerAcquiresAgainAndNeedsOneReleaseForEach)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(1, KeReadStateMutex(&mutex));

    EXPECT_EQ(STATUS_SUCCESS, Acquire(&mutex));
    EXPECT_EQ(STATUS_SUCCESS, Acquire(&mutex));
    // The state is 1 when free and drops by one for each acquire: 0 after the first, -1 after the
    // second.
    EXPECT_EQ(-1, KeReadStateMutex(&mutex));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    // KeReleaseMutex returns the state from before the release, hence -1 here although the state
    // is 0 afterwards.
    EXPECT_EQ(-1, KeReleaseMutex(&mutex, FALSE));
    EXPECT_EQ(0, KeReadStateMutex(&mutex));
    EXPECT_EQ(0, KeReleaseMutex(&mutex, FALSE));
    EXPECT_EQ(1, KeReadStateMutex(&mutex));
}

TEST(Mutex, ReleaseHandsItToTheWaiter)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    ASSERT_EQ(STATUS_SUCCESS, Acquire(&mutex));

    bool ownedByWaiter = false;
    std::thread waiter([&] {
        EXPECT_EQ(STATUS_SUCCESS, Acquire(&mutex));
        ownedByWaiter = KeReadStateMutex(&mutex) == 0;
        KeReleaseMutex(&mutex, FALSE);
    });
    // Releasing before the waiter has queued would only show it taking a free mutex, not the
    // hand-over.
    sim::AwaitWaiters(&mutex, 1);
    KeReleaseMutex(&mutex, FALSE);
    waiter.join();

    EXPECT_TRUE(ownedByWaiter);
    EXPECT_EQ(1, KeReadStateMutex(&mutex));
}

TEST(Mutex, AWaitWithATimeOutEndsWhileAnotherThreadOwnsIt)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    ASSERT_EQ(STATUS_SUCCESS, Acquire(&mutex));

    // Needs a second thread, because the owner's own wait would succeed as a recursive acquire.
    std::thread([&] {
        LARGE_INTEGER poll;
        // A time-out of zero tests the mutex and returns at once, so the clock need not move.
        poll.QuadPart = 0;
        EXPECT_EQ(STATUS_TIMEOUT,
                  KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll));
    }).join();
    KeReleaseMutex(&mutex, FALSE);
}

TEST(Mutex, OneLeftOwnedIsAProblemOfTheTest)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    ASSERT_EQ(STATUS_SUCCESS, Acquire(&mutex));
    EXPECT_TRUE(MentionsOwnedMutex(sim::MachineProblems()));

    // The mutex lives on this stack, so it has to be released before the test returns.
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_FALSE(MentionsOwnedMutex(sim::MachineProblems()));
}

} // namespace

#include <wdm.h>

#include <sim/clock.h>
#include <sim/dispatcher.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

LARGE_INTEGER RelativeTimeout(std::chrono::nanoseconds after)
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(after.count() / 100);
    return timeout;
}

LARGE_INTEGER Poll()
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = 0;
    return timeout;
}

NTSTATUS Wait(KEVENT& event, LARGE_INTEGER* timeout)
{
    return KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, timeout);
}

// Waits on another thread; the future gives its status.
std::future<NTSTATUS> WaitInBackground(KEVENT& event, std::chrono::nanoseconds timeout)
{
    return std::async(std::launch::async, [&event, timeout] {
        LARGE_INTEGER t = RelativeTimeout(timeout);
        return Wait(event, &t);
    });
}

// Gives a background thread host time to act, if it wrongly would.
void LetOthersRun()
{
    std::this_thread::sleep_for(10ms);
}

struct EventCase
{
    const char* name;
    EVENT_TYPE type;
    LONG stateAfterWait; // a satisfied wait resets only a synchronization event
};

Q57_PRINT_CASE_AS_NAME(EventCase)

class EventKind : public testing::TestWithParam<EventCase>
{
};

TEST_P(EventKind, SatisfiedWaitLeavesTheExpectedState)
{
    KEVENT event;
    KeInitializeEvent(&event, GetParam().type, TRUE);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    LARGE_INTEGER poll = Poll();
    EXPECT_EQ(Wait(event, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&event), GetParam().stateAfterWait);
}

TEST_P(EventKind, SetReturnsThePreviousState)
{
    KEVENT event;
    KeInitializeEvent(&event, GetParam().type, FALSE);
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 1);
    EXPECT_EQ(KeResetEvent(&event), 1);
    EXPECT_EQ(KeResetEvent(&event), 0);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    KeClearEvent(&event);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    LARGE_INTEGER poll = Poll();
    EXPECT_EQ(Wait(event, &poll), STATUS_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Events, EventKind,
                         testing::Values(EventCase{"Notification", NotificationEvent, 1},
                                         EventCase{"Synchronization", SynchronizationEvent, 0}),
                         sim::CaseName());

TEST(Events, NotificationSetReleasesEveryWaiter)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    auto first = WaitInBackground(event, 1h);
    auto second = WaitInBackground(event, 1h);
    sim::AwaitWaiters(&event, 2);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(first.get(), STATUS_SUCCESS);
    EXPECT_EQ(second.get(), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
}

TEST(Events, SynchronizationSetReleasesOneWaiterAndStaysReset)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    auto first = WaitInBackground(event, 1h);
    auto second = WaitInBackground(event, 1h);
    sim::AwaitWaiters(&event, 2);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    // Exactly one of the two returns; the other needs a second set.
    EXPECT_EQ(sim::WaitersOn(&event), 1u);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    while (first.wait_for(1ms) != std::future_status::ready &&
           second.wait_for(1ms) != std::future_status::ready) {
    }
    LetOthersRun();
    const bool firstDone = first.wait_for(0s) == std::future_status::ready;
    const bool secondDone = second.wait_for(0s) == std::future_status::ready;
    EXPECT_NE(firstDone, secondDone);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(first.get(), STATUS_SUCCESS);
    EXPECT_EQ(second.get(), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
}

TEST(Events, SetFromAnotherThreadWakesAnUnboundedWaiter)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    std::thread setter([&] {
        sim::AwaitWaiters(&event, 1);
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    });
    EXPECT_EQ(Wait(event, nullptr), STATUS_SUCCESS);
    setter.join();
}

TEST(Events, TimeoutOnTheVirtualClockNeedsTheTestToAdvanceTime)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    auto waiter = WaitInBackground(event, 100ms);
    sim::AwaitWaiters(&event, 1);
    sim::Advance(99ms);
    LetOthersRun();
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout) << "timed out before its time";
    sim::Advance(1ms);
    EXPECT_EQ(waiter.get(), STATUS_TIMEOUT);
    EXPECT_EQ(sim::Now(), 100ms);
}

TEST(Events, TimeoutCountsFromTheStartOfTheWait)
{
    sim::Advance(5s);
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    auto waiter = WaitInBackground(event, 10ms);
    sim::AwaitWaiters(&event, 1);
    sim::Advance(9ms);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(waiter.get(), STATUS_SUCCESS);
}

TEST(Events, AbsoluteTimeoutIsSystemTime)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    auto waiter = std::async(std::launch::async, [&] {
        LARGE_INTEGER deadline;
        deadline.QuadPart = now.QuadPart + 20 * 10000; // 20 ms later
        return Wait(event, &deadline);
    });
    sim::AwaitWaiters(&event, 1);
    sim::Advance(19ms);
    LetOthersRun();
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
    sim::Advance(1ms);
    EXPECT_EQ(waiter.get(), STATUS_TIMEOUT);
}

TEST(Events, TimeoutOnTheRealClockPassesByItself)
{
    sim::UseRealClock();
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER timeout = RelativeTimeout(30ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Wait(event, &timeout), STATUS_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Events, PollAtDispatchLevelIsAllowed)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER poll = Poll();
    EXPECT_EQ(Wait(event, &poll), STATUS_SUCCESS);
    EXPECT_EQ(Wait(event, &poll), STATUS_TIMEOUT);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    KeLowerIrql(old);
}

} // namespace

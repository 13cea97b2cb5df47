// Simulated threads in virtual time: settling, and running the clock deadline
// by deadline so that a thread's reaction to a signal happens at the time of
// the signal.
#include <windows.h>

#include <base/scheduler.h>

#include <sim/clock.h>
#include <sim/processes.h>
#include <sim/threads.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "kernel_side.h"

#include <vector>

namespace {

using std::chrono::milliseconds;

class ThreadSettling : public testing::Test
{
protected:
    void TearDown() override { sim::ExitProcess(m_host); }

    // Waits for the thread's end, closes its handle and gives its exit code.
    DWORD Join(HANDLE thread)
    {
        DWORD exitCode = 0;
        sim::RunInProcess(m_host, [&] {
            EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
            GetExitCodeThread(thread, &exitCode);
            CloseHandle(thread);
        });
        return exitCode;
    }

    HANDLE Start(LPTHREAD_START_ROUTINE body, void* parameter)
    {
        HANDLE thread = nullptr;
        sim::RunInProcess(
            m_host, [&] { thread = CreateThread(nullptr, 4096, body, parameter, 0, nullptr); });
        return thread;
    }

    sim::Process m_host = sim::CreateProcess("asio host");
};

// ---- a bus-like clock source signalling an event every period

struct Periods
{
    void* kernelEvent; // the user event as a driver referenced it
    milliseconds period;
    int left;
};

void SignalPeriod(void* context, uint64_t)
{
    auto* periods = static_cast<Periods*>(context);
    umtest::SetReferencedEvent(periods->kernelEvent);
    if (--periods->left > 0) {
        base::ScheduleAt((sim::Now() + periods->period).count(), &SignalPeriod, periods);
    }
}

struct Switches
{
    HANDLE event;
    int wanted;
    std::vector<std::chrono::nanoseconds> wokenAt;
};

DWORD WINAPI RecordSwitches(LPVOID parameter)
{
    auto* switches = static_cast<Switches*>(parameter);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    while (static_cast<int>(switches->wokenAt.size()) < switches->wanted) {
        if (WaitForSingleObject(switches->event, INFINITE) != WAIT_OBJECT_0) {
            return 1;
        }
        switches->wokenAt.push_back(sim::Now());
    }
    return 0;
}

TEST_F(ThreadSettling, EventFromAScheduledCallWakesTheWaiterAtThatTime)
{
    Switches switches{nullptr, 3, {}};
    umtest::Lookup lookup{};
    sim::RunInProcess(m_host, [&] {
        switches.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        lookup = umtest::ReferenceByHandle(switches.event, EVENT_MODIFY_STATE,
                                           umtest::LookupType::Event, true);
    });
    ASSERT_EQ(lookup.status, 0);
    Periods periods{lookup.object, milliseconds(5), 4};
    base::ScheduleAt(std::chrono::nanoseconds(periods.period).count(), &SignalPeriod, &periods);
    HANDLE thread = Start(&RecordSwitches, &switches);
    sim::RunFor(milliseconds(12));
    // Read only while the thread is blocked: settled threads are quiet.
    EXPECT_EQ(switches.wokenAt,
              (std::vector<std::chrono::nanoseconds>{milliseconds(5), milliseconds(10)}));
    sim::RunFor(milliseconds(10));
    EXPECT_EQ(Join(thread), 0u);
    EXPECT_EQ(switches.wokenAt.back(), milliseconds(15));
    EXPECT_EQ(sim::Now(), milliseconds(22));
    umtest::Dereference(lookup.object);
    sim::RunInProcess(m_host, [&] { CloseHandle(switches.event); });
}

// ---- a chain of threads reacting to each other within one instant

struct Relay
{
    HANDLE from;
    HANDLE to; // null at the end of the chain
    std::chrono::nanoseconds wokenAt{-1};
};

DWORD WINAPI PassOn(LPVOID parameter)
{
    auto* relay = static_cast<Relay*>(parameter);
    WaitForSingleObject(relay->from, INFINITE);
    relay->wokenAt = sim::Now();
    if (relay->to != nullptr) {
        SetEvent(relay->to);
    }
    return 0;
}

DWORD WINAPI SleepThenSignal(LPVOID parameter)
{
    Sleep(3);
    SetEvent(static_cast<HANDLE>(parameter));
    return 0;
}

TEST_F(ThreadSettling, AChainOfReactionsEndsBeforeTheClockMovesOn)
{
    HANDLE events[3] = {};
    sim::RunInProcess(m_host, [&] {
        for (HANDLE& event : events) {
            event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
    });
    Relay first{events[0], events[1]};
    Relay second{events[1], events[2]};
    Relay last{events[2], nullptr};
    HANDLE threads[] = {Start(&PassOn, &last), Start(&PassOn, &second), Start(&PassOn, &first),
                        Start(&SleepThenSignal, events[0])};
    sim::RunFor(milliseconds(4));
    EXPECT_EQ(first.wokenAt, milliseconds(3));
    EXPECT_EQ(second.wokenAt, milliseconds(3));
    EXPECT_EQ(last.wokenAt, milliseconds(3));
    for (HANDLE thread : threads) {
        Join(thread);
    }
    sim::RunInProcess(m_host, [&] {
        for (HANDLE event : events) {
            CloseHandle(event);
        }
    });
}

// ---- sleeps and time-outs end exactly at their deadlines

DWORD WINAPI SleepHundredTimes(LPVOID parameter)
{
    for (int i = 0; i < 100; ++i) {
        Sleep(10);
    }
    *static_cast<std::chrono::nanoseconds*>(parameter) = sim::Now();
    return 0;
}

TEST_F(ThreadSettling, SleepsInALoopAddUpExactly)
{
    std::chrono::nanoseconds endedAt{-1};
    HANDLE thread = Start(&SleepHundredTimes, &endedAt);
    sim::RunFor(milliseconds(999));
    EXPECT_EQ(endedAt, std::chrono::nanoseconds(-1));
    sim::RunFor(milliseconds(500));
    EXPECT_EQ(endedAt, milliseconds(1000));
    EXPECT_EQ(Join(thread), 0u);
}

struct TimeoutCase
{
    const char* name;
    DWORD milliseconds;
    bool several;
};
Q57_PRINT_CASE_AS_NAME(TimeoutCase)

struct TimedWait
{
    HANDLE event;
    const TimeoutCase* c;
    DWORD result = 0;
    std::chrono::nanoseconds returnedAt{-1};
};

DWORD WINAPI WaitWithTimeout(LPVOID parameter)
{
    auto* wait = static_cast<TimedWait*>(parameter);
    const HANDLE handles[] = {wait->event, wait->event};
    wait->result = wait->c->several
                       ? WaitForMultipleObjects(2, handles, FALSE, wait->c->milliseconds)
                       : WaitForSingleObject(wait->event, wait->c->milliseconds);
    wait->returnedAt = sim::Now();
    return 0;
}

class WaitTimeouts : public ThreadSettling, public testing::WithParamInterface<TimeoutCase>
{
};

TEST_P(WaitTimeouts, ReturnAtTheirDeadline)
{
    const TimeoutCase& c = GetParam();
    sim::Advance(milliseconds(2));
    TimedWait wait{nullptr, &c};
    sim::RunInProcess(m_host, [&] { wait.event = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    HANDLE thread = Start(&WaitWithTimeout, &wait);
    sim::RunFor(milliseconds(c.milliseconds + 50));
    EXPECT_EQ(wait.result, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(wait.returnedAt, milliseconds(2 + c.milliseconds));
    Join(thread);
    sim::RunInProcess(m_host, [&] { CloseHandle(wait.event); });
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitTimeouts,
                         testing::Values(TimeoutCase{"OneMillisecond", 1, false},
                                         TimeoutCase{"Seven", 7, false},
                                         TimeoutCase{"QuarterSecond", 250, false},
                                         TimeoutCase{"SeveralObjects", 33, true}),
                         sim::CaseName());

DWORD WINAPI SleepZero(LPVOID)
{
    Sleep(0);
    return 0;
}

void NoteRun(void* context, uint64_t)
{
    *static_cast<bool*>(context) = true;
}

TEST_F(ThreadSettling, SleepZeroOfAThreadLeavesTheClockToTheTest)
{
    bool ran = false;
    base::ScheduleAt(sim::Now().count(), &NoteRun, &ran);
    EXPECT_EQ(Join(Start(&SleepZero, nullptr)), 0u);
    EXPECT_FALSE(ran);
    sim::RunFor(std::chrono::nanoseconds(0));
    EXPECT_TRUE(ran);
}

TEST_F(ThreadSettling, AdvanceStillWakesSleepersItPasses)
{
    std::chrono::nanoseconds endedAt{-1};
    HANDLE thread = Start(&SleepHundredTimes, &endedAt);
    for (int i = 0; i < 100; ++i) {
        sim::SettleThreads();
        sim::Advance(milliseconds(10));
    }
    EXPECT_EQ(Join(thread), 0u);
    EXPECT_EQ(endedAt, milliseconds(1000));
}

DWORD WINAPI SleepFiveMilliseconds(LPVOID)
{
    Sleep(5);
    return 5;
}

TEST_F(ThreadSettling, OnTheRealClockRunForWaitsInHostTime)
{
    sim::UseRealClock();
    HANDLE thread = Start(&SleepFiveMilliseconds, nullptr);
    const auto start = std::chrono::steady_clock::now();
    sim::RunFor(milliseconds(20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(20));
    EXPECT_EQ(Join(thread), 5u);
}

} // namespace

// Threads of a user process: creation, identity, suspension, priorities,
// exit codes, and waits on thread handles and on several objects.
#include <windows.h>

#include <sim/expect_violation.h>
#include <sim/machine.h>
#include <sim/processes.h>
#include <sim/threads.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include <atomic>
#include <string>

namespace {

class Threads : public testing::Test
{
protected:
    void TearDown() override { sim::ExitProcess(m_host); }

    sim::Process m_host = sim::CreateProcess("asio host");
};

struct Seen
{
    sim::Process process = nullptr;
    DWORD threadId = 0;
    std::atomic<bool> ran{false};
};

DWORD WINAPI RecordIdentity(LPVOID parameter)
{
    auto* seen = static_cast<Seen*>(parameter);
    seen->process = sim::CurrentProcess();
    seen->threadId = GetCurrentThreadId();
    seen->ran = true;
    return 7;
}

TEST_F(Threads, RunsInTheCreatorsProcessWithTheIdItWasGiven)
{
    sim::RunInProcess(m_host, [&] {
        Seen seen;
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 4096, &RecordIdentity, &seen, 0, &id);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(seen.process, m_host);
        EXPECT_EQ(seen.threadId, id);
        EXPECT_NE(id, GetCurrentThreadId());
        DWORD exitCode = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
        EXPECT_EQ(exitCode, 7u);
        // Signalled for good: a second wait returns at once.
        EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(thread));
    });
    const std::vector<sim::SimulatedThread> threads = sim::SimulatedThreads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].stackSize, 4096u);
    EXPECT_EQ(threads[0].process, m_host);
    EXPECT_TRUE(threads[0].ended);
}

TEST_F(Threads, SuspendedThreadRunsOnlyOnceResumed)
{
    sim::RunInProcess(m_host, [&] {
        Seen seen;
        HANDLE thread = CreateThread(nullptr, 0, &RecordIdentity, &seen, CREATE_SUSPENDED, nullptr);
        ASSERT_NE(thread, nullptr);
        sim::SettleThreads();
        EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        DWORD exitCode = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
        EXPECT_EQ(exitCode, static_cast<DWORD>(STILL_ACTIVE));
        EXPECT_FALSE(seen.ran);
        EXPECT_EQ(ResumeThread(thread), 1u);
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(seen.ran);
        EXPECT_EQ(ResumeThread(thread), 0u);
        CloseHandle(thread);
    });
}

struct PriorityCase
{
    const char* name;
    int priority;
    bool accepted;
};
Q57_PRINT_CASE_AS_NAME(PriorityCase)

class ThreadPriorities : public Threads, public testing::WithParamInterface<PriorityCase>
{
};

DWORD WINAPI WaitForEvent(LPVOID parameter)
{
    return WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
}

TEST_P(ThreadPriorities, AreRecordedWhenWindowsKnowsThem)
{
    const PriorityCase& c = GetParam();
    sim::RunInProcess(m_host, [&] {
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = CreateThread(nullptr, 0, &WaitForEvent, release, 0, nullptr);
        EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(SetThreadPriority(thread, c.priority), c.accepted ? TRUE : FALSE);
        EXPECT_EQ(GetLastError(),
                  static_cast<DWORD>(c.accepted ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER));
        EXPECT_EQ(GetThreadPriority(thread), c.accepted ? c.priority : THREAD_PRIORITY_NORMAL);
        SetEvent(release);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(release);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Values, ThreadPriorities,
    testing::Values(PriorityCase{"TimeCritical", THREAD_PRIORITY_TIME_CRITICAL, true},
                    PriorityCase{"Highest", THREAD_PRIORITY_HIGHEST, true},
                    PriorityCase{"AboveNormal", THREAD_PRIORITY_ABOVE_NORMAL, true},
                    PriorityCase{"BelowNormal", THREAD_PRIORITY_BELOW_NORMAL, true},
                    PriorityCase{"Lowest", THREAD_PRIORITY_LOWEST, true},
                    PriorityCase{"Idle", THREAD_PRIORITY_IDLE, true},
                    PriorityCase{"RealTimeClassOnly", 6, false},
                    PriorityCase{"AboveTimeCritical", 16, false},
                    PriorityCase{"BelowIdle", -16, false}),
    sim::CaseName());

DWORD WINAPI RaiseOwnPriority(LPVOID)
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    return static_cast<DWORD>(GetThreadPriority(GetCurrentThread()));
}

TEST_F(Threads, ThePseudoHandleNamesTheCallingThread)
{
    sim::RunInProcess(m_host, [&] {
        HANDLE thread = CreateThread(nullptr, 0, &RaiseOwnPriority, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        DWORD exitCode = 0;
        GetExitCodeThread(thread, &exitCode);
        EXPECT_EQ(exitCode, static_cast<DWORD>(THREAD_PRIORITY_TIME_CRITICAL));
        EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
        CloseHandle(thread);
    });
}

struct Unwound
{
    bool* destroyed;
    ~Unwound() { *destroyed = true; }
};

DWORD WINAPI ExitEarly(LPVOID parameter)
{
    Unwound local{static_cast<bool*>(parameter)};
    ExitThread(42);
}

TEST_F(Threads, ExitThreadUnwindsAndSetsTheExitCode)
{
    sim::RunInProcess(m_host, [&] {
        bool destroyed = false;
        HANDLE thread = CreateThread(nullptr, 0, &ExitEarly, &destroyed, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        DWORD exitCode = 0;
        GetExitCodeThread(thread, &exitCode);
        EXPECT_EQ(exitCode, 42u);
        EXPECT_TRUE(destroyed);
        CloseHandle(thread);
    });
}

TEST_F(Threads, ExitThreadOnAThreadCreateThreadDidNotStartStops)
{
    EXPECT_VIOLATION(ExitThread(1), sim::Rule::SimulationMisuse);
}

TEST_F(Threads, ThreadCallsOnOtherHandlesFailWithInvalidHandle)
{
    sim::RunInProcess(m_host, [&] {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        DWORD exitCode = 0;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(GetExitCodeThread(event, &exitCode));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetThreadPriority(event, THREAD_PRIORITY_HIGHEST));
        EXPECT_EQ(GetThreadPriority(event), THREAD_PRIORITY_ERROR_RETURN);
        EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1));
        CloseHandle(event);
        EXPECT_FALSE(SetThreadPriority(event, THREAD_PRIORITY_HIGHEST));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    });
}

bool AnyProblemContains(const std::string& text)
{
    for (const std::string& problem : sim::MachineProblems()) {
        if (problem.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(Threads, ARunningThreadOrAnOpenHandleIsAProblemOfTheTest)
{
    sim::RunInProcess(m_host, [&] {
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = CreateThread(nullptr, 0, &WaitForEvent, release, 0, nullptr);
        sim::SettleThreads();
        EXPECT_TRUE(AnyProblemContains("of process asio host is still running"));
        SetEvent(release);
        WaitForSingleObject(thread, INFINITE);
        EXPECT_FALSE(AnyProblemContains("of process asio host is still running"));
        CloseHandle(release);
        EXPECT_TRUE(AnyProblemContains("Thread object"));
        CloseHandle(thread);
        EXPECT_FALSE(AnyProblemContains("Thread object"));
    });
}

// ---- waits on several objects

class WaitForMultiple : public Threads
{
protected:
    void SetUp() override
    {
        sim::RunInProcess(m_host, [&] {
            for (HANDLE& event : m_events) {
                event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            }
        });
    }
    void TearDown() override
    {
        sim::RunInProcess(m_host, [&] {
            for (HANDLE event : m_events) {
                CloseHandle(event);
            }
        });
        Threads::TearDown();
    }

    HANDLE m_events[3] = {};
};

TEST_F(WaitForMultiple, AnyAnswersTheFirstSignalledAndTakesOnlyIt)
{
    sim::RunInProcess(m_host, [&] {
        SetEvent(m_events[2]);
        SetEvent(m_events[1]);
        EXPECT_EQ(WaitForMultipleObjects(3, m_events, FALSE, 0), WAIT_OBJECT_0 + 1);
        EXPECT_EQ(WaitForMultipleObjects(3, m_events, FALSE, 0), WAIT_OBJECT_0 + 2);
        EXPECT_EQ(WaitForMultipleObjects(3, m_events, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    });
}

TEST_F(WaitForMultiple, AllTakesNothingUntilEveryObjectIsSignalled)
{
    sim::RunInProcess(m_host, [&] {
        SetEvent(m_events[0]);
        SetEvent(m_events[2]);
        EXPECT_EQ(WaitForMultipleObjects(3, m_events, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        SetEvent(m_events[1]);
        EXPECT_EQ(WaitForMultipleObjects(3, m_events, TRUE, 0), WAIT_OBJECT_0);
        for (HANDLE event : m_events) {
            EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        }
    });
}

struct MultiWait
{
    const HANDLE* handles;
    DWORD count;
    BOOL all;
};

DWORD WINAPI WaitForSeveral(LPVOID parameter)
{
    const auto* wait = static_cast<const MultiWait*>(parameter);
    return WaitForMultipleObjects(wait->count, wait->handles, wait->all, INFINITE);
}

DWORD WINAPI ReturnAtOnce(LPVOID)
{
    return 0;
}

TEST_F(WaitForMultiple, BlockedWaiterWakesForTheObjectThatIsSignalled)
{
    sim::RunInProcess(m_host, [&] {
        HANDLE ending = CreateThread(nullptr, 0, &ReturnAtOnce, nullptr, CREATE_SUSPENDED, nullptr);
        const HANDLE watched[] = {m_events[0], ending};
        MultiWait any{watched, 2, FALSE};
        HANDLE waiter = CreateThread(nullptr, 0, &WaitForSeveral, &any, 0, nullptr);
        sim::SettleThreads();
        EXPECT_EQ(WaitForSingleObject(waiter, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        ResumeThread(ending);
        WaitForSingleObject(waiter, INFINITE);
        DWORD exitCode = 0;
        GetExitCodeThread(waiter, &exitCode);
        EXPECT_EQ(exitCode, WAIT_OBJECT_0 + 1);
        // The waiter took nothing from the event it did not wake for.
        SetEvent(m_events[0]);
        EXPECT_EQ(WaitForSingleObject(m_events[0], 0), WAIT_OBJECT_0);
        CloseHandle(waiter);
        CloseHandle(ending);
    });
}

TEST_F(WaitForMultiple, WaiterForAllWakesOnlyWhenTheLastIsSignalled)
{
    sim::RunInProcess(m_host, [&] {
        MultiWait all{m_events, 3, TRUE};
        HANDLE waiter = CreateThread(nullptr, 0, &WaitForSeveral, &all, 0, nullptr);
        SetEvent(m_events[0]);
        SetEvent(m_events[1]);
        sim::SettleThreads();
        EXPECT_EQ(WaitForSingleObject(waiter, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        // A single waiter takes the auto-reset event the other could not.
        EXPECT_EQ(WaitForSingleObject(m_events[0], 0), WAIT_OBJECT_0);
        SetEvent(m_events[0]);
        SetEvent(m_events[2]);
        EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
        DWORD exitCode = 1;
        GetExitCodeThread(waiter, &exitCode);
        EXPECT_EQ(exitCode, WAIT_OBJECT_0);
        CloseHandle(waiter);
    });
}

struct BadWaitCase
{
    const char* name;
    DWORD count;
    bool duplicate;
    BOOL all;
    DWORD error;
};
Q57_PRINT_CASE_AS_NAME(BadWaitCase)

class BadWaits : public WaitForMultiple, public testing::WithParamInterface<BadWaitCase>
{
};

TEST_P(BadWaits, FailWithTheLastError)
{
    const BadWaitCase& c = GetParam();
    sim::RunInProcess(m_host, [&] {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS + 1];
        for (HANDLE& handle : handles) {
            handle = m_events[0];
        }
        handles[1] = c.duplicate ? m_events[0] : m_events[1];
        SetEvent(m_events[0]);
        SetEvent(m_events[1]);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForMultipleObjects(c.count, handles, c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
        // A failed wait took nothing.
        EXPECT_EQ(WaitForSingleObject(m_events[0], 0), WAIT_OBJECT_0);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadWaits,
    testing::Values(BadWaitCase{"NoHandles", 0, false, FALSE, ERROR_INVALID_PARAMETER},
                    BadWaitCase{"MoreThanTheMaximum", MAXIMUM_WAIT_OBJECTS + 1, false, FALSE,
                                ERROR_INVALID_PARAMETER},
                    BadWaitCase{"OneObjectTwiceForAll", 2, true, TRUE, ERROR_INVALID_PARAMETER}),
    sim::CaseName());

TEST_F(WaitForMultiple, OneObjectTwiceForAnyIsAllowed)
{
    sim::RunInProcess(m_host, [&] {
        const HANDLE twice[] = {m_events[1], m_events[1]};
        SetEvent(m_events[1]);
        EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    });
}

TEST_F(WaitForMultiple, AClosedHandleFailsTheWait)
{
    sim::RunInProcess(m_host, [&] {
        HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        CloseHandle(closed);
        const HANDLE handles[] = {m_events[0], closed};
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    });
}

} // namespace

// Waits and Sleep on the machine's one clock. A time-out is also a deadline
// of the clock's scheduler, so that sim::RunFor stops the clock exactly
// where a waiting thread wakes.
#include "last_error.h"

#include <base/clock_source.h>
#include <base/scheduler.h>
#include <base/thread_activity.h>

#include <km/user_threads.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr km::user::Status kStatusTimeout = 0x00000102;

void NothingDue(void*, uint64_t) {}

// Schedules nothing but a stop of the clock at `deadline` for its lifetime.
class CClockStop
{
public:
    explicit CClockStop(int64_t deadline)
        : m_id(deadline >= 0 ? base::ScheduleAt(deadline, &NothingDue, nullptr) : 0)
    {
    }
    ~CClockStop()
    {
        if (m_id != 0) {
            base::CancelScheduled(m_id);
        }
    }
    CClockStop(const CClockStop&) = delete;
    CClockStop& operator=(const CClockStop&) = delete;

private:
    uint64_t m_id;
};

int64_t DeadlineAfter(DWORD milliseconds)
{
    if (milliseconds == INFINITE) {
        return -1;
    }
    return base::ClockNowNs() + static_cast<int64_t>(milliseconds) * kNsPerMs;
}

DWORD Wait(const HANDLE* handles, DWORD count, bool waitAll, DWORD milliseconds)
{
    const int64_t deadline = DeadlineAfter(milliseconds);
    CClockStop stop(milliseconds == 0 ? -1 : deadline);
    const km::user::Status status = km::user::WaitForObjects(handles, count, waitAll, deadline);
    if (status == kStatusTimeout) {
        return WAIT_TIMEOUT;
    }
    if (!um::Succeeded(status)) {
        return WAIT_FAILED;
    }
    return WAIT_OBJECT_0 + static_cast<DWORD>(status);
}

// A simulated thread's sleep: it blocks until the scheduler reaches its end.
struct SleepingThread
{
    std::mutex lock;
    std::condition_variable woken;
    bool due = false;
    base::ActiveThread* thread;
};

void EndSleep(void* context, uint64_t)
{
    auto* sleeping = static_cast<SleepingThread*>(context);
    // Notified under the lock: once it is released the sleeper may return
    // and take the record with it.
    std::lock_guard<std::mutex> lock(sleeping->lock);
    sleeping->due = true;
    base::MarkRunnable(sleeping->thread);
    sleeping->woken.notify_one();
}

void SleepSimulatedThread(base::ActiveThread* thread, DWORD milliseconds)
{
    SleepingThread sleeping;
    sleeping.thread = thread;
    std::unique_lock<std::mutex> lock(sleeping.lock);
    if (milliseconds == INFINITE) {
        base::MarkBlocked(thread);
        for (;;) {
            sleeping.woken.wait(lock);
        }
    }
    // Scheduled before the thread counts as blocked, so that a settled
    // machine always sees the end of the sleep among its deadlines.
    base::ScheduleAt(DeadlineAfter(milliseconds), &EndSleep, &sleeping);
    base::MarkBlocked(thread);
    sleeping.woken.wait(lock, [&] { return sleeping.due; });
}

} // namespace

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return Wait(&hHandle, 1, false, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, CONST HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds)
{
    return Wait(lpHandles, nCount, bWaitAll != FALSE, dwMilliseconds);
}

// A thread CreateThread started sleeps until the clock reaches the end of
// its sleep, on either clock, and never moves the clock itself. Any other thread on the virtual
// clock lets its time pass at once, as the kernel's stall does: a single-threaded test of code that
// pauses (the panel waits between HID commands) keeps running, and the time it slept is seen by
// every timer of the machine. On the real clock it waits.
VOID WINAPI Sleep(DWORD dwMilliseconds)
{
    base::ActiveThread* simulated = base::CurrentActiveThread();
    if (simulated != nullptr) {
        // Sleep(0) gives up the rest of the time slice; the clock is not
        // the thread's to run.
        if (dwMilliseconds == 0) {
            std::this_thread::yield();
        } else {
            SleepSimulatedThread(simulated, dwMilliseconds);
        }
        return;
    }
    const int64_t ns = static_cast<int64_t>(dwMilliseconds) * kNsPerMs;
    if (base::ClockIsVirtual()) {
        if (dwMilliseconds == INFINITE) {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
        base::AdvanceClock("Sleep", ns);
        return;
    }
    std::this_thread::sleep_until(base::RealTimeAt(base::ClockNowNs() + ns));
}

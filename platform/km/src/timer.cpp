// Kernel timers on the machine's clock scheduler: a timer is a dispatcher
// object that signals when due, queues its DPC, and for a period re-arms
// itself from its previous due time. KeDelayExecutionThread waits on the
// same clock.
#include "deferred_state.h"
#include "dispatcher.h"
#include "io_state.h"
#include "km_state.h"

#include <base/clock_source.h>
#include <base/scheduler.h>

#include <sim/dpc.h>
#include <sim/verifier.h>

#include <cstdio>
#include <unordered_map>

namespace {

using km::g_dispatcherLock;

constexpr UCHAR kTimerSize = sizeof(KTIMER) / sizeof(LONG);

struct SetTimer
{
    uint64_t scheduled; // the scheduler's id of the next expiry
    int64_t dueNs;
    int64_t periodNs;
};

// Guarded by the dispatcher lock, like the timers' signal states.
std::unordered_map<PKTIMER, SetTimer> g_setTimers;

void CheckTimer(const char* call, PKTIMER timer)
{
    if (timer == nullptr ||
        (timer->Header.Type != km::kTimerNotificationObject &&
         timer->Header.Type != km::kTimerSynchronizationObject) ||
        timer->Header.Size != kTimerSize) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, call,
                             "%p is not an initialised timer", static_cast<void*>(timer));
    }
}

// Negative: relative, in 100-ns units. Positive: absolute system time.
int64_t ClockTimeOf(LARGE_INTEGER dueTime)
{
    return dueTime.QuadPart < 0 ? base::ClockNowNs() - dueTime.QuadPart * 100
                                : (dueTime.QuadPart - km::kSystemTimeAtBoot) * 100;
}

void Expire(void* context, uint64_t id)
{
    auto* timer = static_cast<PKTIMER>(context);
    PKDPC dpc;
    {
        std::lock_guard<std::mutex> lock(g_dispatcherLock);
        auto found = g_setTimers.find(timer);
        if (found == g_setTimers.end() || found->second.scheduled != id) {
            return; // cancelled or set again meanwhile
        }
        km::SignalLocked(&timer->Header);
        dpc = timer->Dpc;
        SetTimer& set = found->second;
        if (set.periodNs != 0) {
            set.dueNs += set.periodNs;
            set.scheduled = base::ScheduleAt(set.dueNs, &Expire, timer);
            timer->DueTime.QuadPart = static_cast<ULONGLONG>(set.dueNs / 100);
        } else {
            g_setTimers.erase(found);
        }
    }
    if (dpc != nullptr) {
        km::QueueDpc(dpc, nullptr, nullptr);
    }
}

// With the dispatcher lock held.
bool CancelLocked(PKTIMER timer)
{
    auto found = g_setTimers.find(timer);
    if (found == g_setTimers.end()) {
        return false;
    }
    base::CancelScheduled(found->second.scheduled);
    g_setTimers.erase(found);
    return true;
}

} // namespace

namespace km {

void ResetTimers()
{
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    for (const auto& entry : g_setTimers) {
        base::CancelScheduled(entry.second.scheduled);
    }
    g_setTimers.clear();
}

void CheckNoTimerIn(const char* call, const void* start, SIZE_T size)
{
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    for (const auto& entry : g_setTimers) {
        const auto* at = reinterpret_cast<const char*>(entry.first);
        if (at >= start && at < static_cast<const char*>(start) + size) {
            sim::ReportViolation(sim::Rule::TimerOrDpcInFreedPool, call,
                                 "block %p (%zu bytes) holds timer %p, still set", start, size,
                                 static_cast<void*>(entry.first));
        }
    }
}

void CollectTimerProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    char line[160];
    for (const auto& [timer, set] : g_setTimers) {
        std::snprintf(line, sizeof line, "timer %p is still set (due at %lld ns, period %lld ns)",
                      static_cast<void*>(timer), static_cast<long long>(set.dueNs),
                      static_cast<long long>(set.periodNs));
        problems.push_back(line);
    }
}

} // namespace km

VOID NTAPI KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type)
{
    km::CheckIrqlAtMost("KeInitializeTimerEx", DISPATCH_LEVEL);
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    CancelLocked(Timer);
    km::InitializeHeader(Timer->Header,
                         Type == SynchronizationTimer ? km::kTimerSynchronizationObject
                                                      : km::kTimerNotificationObject,
                         kTimerSize, false);
    Timer->DueTime.QuadPart = 0;
    Timer->TimerListEntry.Flink = &Timer->TimerListEntry;
    Timer->TimerListEntry.Blink = &Timer->TimerListEntry;
    Timer->Dpc = nullptr;
    Timer->Processor = 0;
    Timer->Period = 0;
}

VOID NTAPI KeInitializeTimer(PKTIMER Timer)
{
    KeInitializeTimerEx(Timer, NotificationTimer);
}

BOOLEAN NTAPI KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc)
{
    km::CheckIrqlAtMost("KeSetTimerEx", DISPATCH_LEVEL);
    CheckTimer("KeSetTimerEx", Timer);
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    const bool wasSet = CancelLocked(Timer);
    Timer->Header.SignalState = 0;
    Timer->Dpc = Dpc;
    Timer->Period = Period;
    const int64_t dueNs = ClockTimeOf(DueTime);
    Timer->DueTime.QuadPart = static_cast<ULONGLONG>(dueNs / 100);
    SetTimer& set = g_setTimers[Timer];
    set.dueNs = dueNs;
    set.periodNs = static_cast<int64_t>(Period) * 1000000;
    set.scheduled = base::ScheduleAt(dueNs, &Expire, Timer);
    return wasSet ? TRUE : FALSE;
}

BOOLEAN NTAPI KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc)
{
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN NTAPI KeCancelTimer(PKTIMER Timer)
{
    km::CheckIrqlAtMost("KeCancelTimer", DISPATCH_LEVEL);
    CheckTimer("KeCancelTimer", Timer);
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    return CancelLocked(Timer) ? TRUE : FALSE;
}

BOOLEAN NTAPI KeReadStateTimer(PKTIMER Timer)
{
    km::CheckIrqlAtMost("KeReadStateTimer", DISPATCH_LEVEL);
    CheckTimer("KeReadStateTimer", Timer);
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    return Timer->Header.SignalState != 0 ? TRUE : FALSE;
}

NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                      PLARGE_INTEGER Interval)
{
    km::CheckIrqlAtMost("KeDelayExecutionThread", APC_LEVEL);
    if (Interval->QuadPart == 0) {
        return STATUS_SUCCESS;
    }
    // A private event nobody signals: the wait ends by its time-out.
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    KeWaitForSingleObject(&never, DelayExecution, WaitMode, Alertable, Interval);
    return STATUS_SUCCESS;
}

namespace sim {

SIZE_T TimersSet()
{
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    return g_setTimers.size();
}

} // namespace sim

// KeWaitForSingleObject over the dispatcher's objects. A waiter sleeps on
// its own condition variable; time-outs follow the machine's clock.
#include "dispatcher.h"
#include "km_state.h"
#include "thread_state.h"

#include <base/clock_source.h>
#include <base/thread_activity.h>

#include <sim/dispatcher.h>
#include <sim/verifier.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <unordered_map>

namespace km {

std::mutex g_dispatcherLock;

namespace {

struct Waiter
{
    std::condition_variable wake;
    bool satisfied = false;
    const ThreadState* thread = nullptr;
    // A wait on several objects is queued on each; a wait for any of them
    // is satisfied by the first that signals, a wait for all only looks
    // again when one signals and takes them all itself.
    DISPATCHER_HEADER* const* objects = nullptr;
    ULONG count = 1;
    ULONG satisfiedIndex = 0;
    bool waitAll = false;
    base::ActiveThread* sleeper = base::CurrentActiveThread();
};

std::unordered_map<DISPATCHER_HEADER*, std::deque<Waiter*>> g_waiters;

// With the dispatcher lock held.
void Wake(Waiter* waiter)
{
    base::MarkRunnable(waiter->sleeper);
    waiter->wake.notify_one();
}

void WakeAllWaiters()
{
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    for (auto& entry : g_waiters) {
        for (Waiter* waiter : entry.second) {
            Wake(waiter);
        }
    }
}

// Time-outs are looked at whenever the clock moves. Added on first use, as
// the clock's statics may not exist yet at static initialisation.
void ListenToTheClock()
{
    static const bool added = (base::AddClockListener(&WakeAllWaiters), true);
    (void)added;
}

// With the dispatcher lock held: sleeps until woken or, on the real clock,
// until the deadline (negative: none).
void BlockUntilWoken(Waiter& waiter, std::unique_lock<std::mutex>& lock, int64_t deadline)
{
    base::MarkBlocked(waiter.sleeper);
    if (deadline < 0 || base::ClockIsVirtual()) {
        waiter.wake.wait(lock);
    } else {
        waiter.wake.wait_until(lock, base::RealTimeAt(deadline));
    }
    base::MarkRunnable(waiter.sleeper);
}

bool IsSynchronizationObject(const DISPATCHER_HEADER* header)
{
    return header->Type == kSynchronizationEventObject ||
           header->Type == kTimerSynchronizationObject;
}

bool IsWaitable(const DISPATCHER_HEADER* header)
{
    switch (header->Type) {
    case kNotificationEventObject:
    case kSynchronizationEventObject: return header->Size == sizeof(KEVENT) / sizeof(LONG);
    case kTimerNotificationObject:
    case kTimerSynchronizationObject: return header->Size == sizeof(KTIMER) / sizeof(LONG);
    case kThreadObject: return header->Size != 0;
    case kMutantObject: return header->Size == sizeof(KMUTEX) / sizeof(LONG);
    default: return false;
    }
}

// Called with the dispatcher lock held, on a signalled object.
void SatisfyWait(DISPATCHER_HEADER* header)
{
    if (IsSynchronizationObject(header)) {
        header->SignalState = 0;
    }
}

void RemoveWaiter(DISPATCHER_HEADER* header, Waiter* waiter)
{
    auto entry = g_waiters.find(header);
    if (entry == g_waiters.end()) {
        return;
    }
    std::deque<Waiter*>& waiters = entry->second;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
    if (waiters.empty()) {
        g_waiters.erase(entry);
    }
}

void RemoveFromAll(Waiter* waiter)
{
    for (ULONG i = 0; i < waiter->count; ++i) {
        RemoveWaiter(waiter->objects[i], waiter);
    }
}

// Satisfies a waiter that is not waiting for all: `header` is the object
// that satisfied it; it leaves every queue it was on.
void Satisfy(Waiter* waiter, DISPATCHER_HEADER* header)
{
    waiter->satisfied = true;
    if (waiter->objects != nullptr) {
        while (waiter->objects[waiter->satisfiedIndex] != header) {
            ++waiter->satisfiedIndex;
        }
        RemoveFromAll(waiter);
    } else {
        RemoveWaiter(header, waiter);
    }
    Wake(waiter);
}

} // namespace

void InitializeHeader(DISPATCHER_HEADER& header, UCHAR type, UCHAR size, bool signalled)
{
    header.Type = type;
    header.Signalling = 0;
    header.Size = size;
    header.Reserved1 = 0;
    header.SignalState = signalled ? 1 : 0;
    header.WaitListHead.Flink = &header.WaitListHead;
    header.WaitListHead.Blink = &header.WaitListHead;
}

// A notification object satisfies every waiter; a synchronization object
// the longest waiter that is not waiting for all, and stays signalled for
// the others to look at when there is none.
void SignalLocked(DISPATCHER_HEADER* header)
{
    auto entry = g_waiters.find(header);
    if (entry == g_waiters.end()) {
        header->SignalState = 1;
        return;
    }
    const std::deque<Waiter*> waiters = entry->second;
    const bool synchronization = IsSynchronizationObject(header);
    bool given = false;
    for (Waiter* waiter : waiters) {
        if (waiter->waitAll) {
            Wake(waiter);
        } else if (!waiter->satisfied && !given) {
            Satisfy(waiter, header);
            given = synchronization;
        }
    }
    if (!given) {
        header->SignalState = 1;
    }
}

const ThreadState* SatisfyFirstWaiter(DISPATCHER_HEADER* header)
{
    auto entry = g_waiters.find(header);
    if (entry == g_waiters.end()) {
        return nullptr;
    }
    Waiter* first = entry->second.front();
    Satisfy(first, header);
    return first->thread;
}

NTSTATUS WaitForObjects(DISPATCHER_HEADER* const* objects, ULONG count, bool waitAll,
                        int64_t deadline)
{
    ListenToTheClock();
    std::unique_lock<std::mutex> lock(g_dispatcherLock);
    Waiter waiter;
    waiter.objects = objects;
    waiter.count = count;
    waiter.waitAll = waitAll;
    waiter.thread = &ThisThread();
    bool queued = false;
    for (;;) {
        if (waiter.satisfied) {
            return STATUS_WAIT_0 + waiter.satisfiedIndex;
        }
        ULONG signalled = 0;
        while (signalled < count && objects[signalled]->SignalState > 0) {
            ++signalled;
        }
        if (waitAll && signalled == count) {
            for (ULONG i = 0; i < count; ++i) {
                SatisfyWait(objects[i]);
            }
            RemoveFromAll(&waiter);
            return STATUS_SUCCESS;
        }
        if (!waitAll) {
            for (ULONG i = 0; i < count; ++i) {
                if (objects[i]->SignalState > 0) {
                    SatisfyWait(objects[i]);
                    RemoveFromAll(&waiter);
                    return STATUS_WAIT_0 + i;
                }
            }
        }
        if (deadline >= 0 && base::ClockNowNs() >= deadline) {
            RemoveFromAll(&waiter);
            return STATUS_TIMEOUT;
        }
        if (!queued) {
            for (ULONG i = 0; i < count; ++i) {
                g_waiters[objects[i]].push_back(&waiter);
            }
            queued = true;
        }
        BlockUntilWoken(waiter, lock, deadline);
    }
}

} // namespace km

using km::g_dispatcherLock;

NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                     KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                     PLARGE_INTEGER Timeout)
{
    UNREFERENCED_PARAMETER(WaitReason);
    UNREFERENCED_PARAMETER(WaitMode);
    UNREFERENCED_PARAMETER(Alertable); // no APCs are delivered on the host
    km::ListenToTheClock();

    const bool poll = Timeout != nullptr && Timeout->QuadPart == 0;
    const KIRQL irql = km::ThisThread().irql;
    if (irql > DISPATCH_LEVEL || (irql == DISPATCH_LEVEL && !poll)) {
        sim::ReportViolation(sim::Rule::WaitAtDispatchLevel, "KeWaitForSingleObject",
                             "waiting on %p at %s with %s", Object, km::IrqlName(irql),
                             Timeout == nullptr ? "no time-out" : "a non-zero time-out");
    }
    auto* header = static_cast<DISPATCHER_HEADER*>(Object);
    if (header == nullptr || !km::IsWaitable(header)) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, "KeWaitForSingleObject",
                             "%p is not an initialised dispatcher object", Object);
    }

    std::unique_lock<std::mutex> lock(g_dispatcherLock);
    if (header->Type == km::kMutantObject) {
        if (km::TryAcquireMutex(header, &km::ThisThread())) {
            return STATUS_SUCCESS;
        }
    } else if (header->SignalState > 0) {
        km::SatisfyWait(header);
        return STATUS_SUCCESS;
    }
    if (poll) {
        return STATUS_TIMEOUT;
    }
    // Negative: relative, in 100-ns units. Positive: absolute system time.
    int64_t deadline = 0;
    if (Timeout != nullptr) {
        deadline = Timeout->QuadPart < 0 ? base::ClockNowNs() - Timeout->QuadPart * 100
                                         : (Timeout->QuadPart - km::kSystemTimeAtBoot) * 100;
    }

    km::Waiter waiter;
    waiter.thread = &km::ThisThread();
    km::g_waiters[header].push_back(&waiter);
    for (;;) {
        if (waiter.satisfied) {
            return STATUS_SUCCESS;
        }
        if (Timeout != nullptr && base::ClockNowNs() >= deadline) {
            km::RemoveWaiter(header, &waiter);
            return STATUS_TIMEOUT;
        }
        km::BlockUntilWoken(waiter, lock, Timeout == nullptr ? -1 : deadline);
    }
}

namespace sim {

SIZE_T WaitersOn(const void* object)
{
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    auto entry = km::g_waiters.find(static_cast<DISPATCHER_HEADER*>(const_cast<void*>(object)));
    return entry == km::g_waiters.end() ? 0 : entry->second.size();
}

void AwaitWaiters(const void* object, SIZE_T count)
{
    while (WaitersOn(object) < count) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace sim

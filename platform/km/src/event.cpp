// Kernel events and KeWaitForSingleObject. One dispatcher lock guards every
// object's signal state and its waiters; a waiter sleeps on its own
// condition variable, and time-outs follow the machine's clock. Mutexes
// (mutex.cpp) share the lock and the waiter queues.
#include "dispatcher_state.h"
#include "km_state.h"
#include "thread_state.h"

#include <base/clock_source.h>

#include <sim/dispatcher.h>
#include <sim/verifier.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// Dispatcher object types, as Windows numbers them.
constexpr UCHAR kNotificationEventObject = 0;
constexpr UCHAR kSynchronizationEventObject = 1;
constexpr UCHAR kEventSize = sizeof(KEVENT) / sizeof(LONG);

struct Waiter
{
    std::condition_variable wake;
    bool satisfied = false;
    const km::ThreadState* thread = nullptr;
};

std::mutex g_dispatcherLock;
std::unordered_map<DISPATCHER_HEADER*, std::deque<Waiter*>> g_waiters;

void WakeAllWaiters()
{
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    for (auto& entry : g_waiters) {
        for (Waiter* waiter : entry.second) {
            waiter->wake.notify_one();
        }
    }
}

bool IsEvent(const DISPATCHER_HEADER* header)
{
    return (header->Type == kNotificationEventObject ||
            header->Type == kSynchronizationEventObject) &&
           header->Size == kEventSize;
}

DISPATCHER_HEADER* CheckEvent(const char* call, PRKEVENT event)
{
    if (event == nullptr || !IsEvent(&event->Header)) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, call,
                             "%p is not an initialised event", static_cast<void*>(event));
    }
    return &event->Header;
}

void CheckEventIrql(const char* call, KIRQL highest)
{
    const KIRQL irql = km::ThisThread().irql;
    if (irql > highest) {
        sim::ReportViolation(sim::Rule::EventIrql, call, "called at %s, allowed up to %s",
                             km::IrqlName(irql), km::IrqlName(highest));
    }
}

// Called with the dispatcher lock held, on a signalled object.
void SatisfyWait(DISPATCHER_HEADER* header)
{
    if (header->Type == kSynchronizationEventObject) {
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
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        if (*it == waiter) {
            waiters.erase(it);
            break;
        }
    }
    if (waiters.empty()) {
        g_waiters.erase(entry);
    }
}

} // namespace

VOID NTAPI KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    DISPATCHER_HEADER& header = Event->Header;
    header.Type =
        Type == SynchronizationEvent ? kSynchronizationEventObject : kNotificationEventObject;
    header.Signalling = 0;
    header.Size = kEventSize;
    header.Reserved1 = 0;
    header.SignalState = State ? 1 : 0;
    header.WaitListHead.Flink = &header.WaitListHead;
    header.WaitListHead.Blink = &header.WaitListHead;
}

LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait)
{
    UNREFERENCED_PARAMETER(Increment);
    // With Wait set the caller goes on to wait at once, which needs APC_LEVEL.
    CheckEventIrql("KeSetEvent", Wait ? APC_LEVEL : DISPATCH_LEVEL);
    DISPATCHER_HEADER* header = CheckEvent("KeSetEvent", Event);

    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    const LONG previous = header->SignalState;
    auto entry = g_waiters.find(header);
    if (entry == g_waiters.end()) {
        header->SignalState = 1;
        return previous;
    }
    std::deque<Waiter*>& waiters = entry->second;
    if (header->Type == kNotificationEventObject) {
        header->SignalState = 1;
        for (Waiter* waiter : waiters) {
            waiter->satisfied = true;
            waiter->wake.notify_one();
        }
        waiters.clear();
    } else {
        // A synchronization event releases exactly one waiter and stays reset.
        Waiter* first = waiters.front();
        waiters.pop_front();
        first->satisfied = true;
        first->wake.notify_one();
    }
    if (waiters.empty()) {
        g_waiters.erase(entry);
    }
    return previous;
}

VOID NTAPI KeClearEvent(PRKEVENT Event)
{
    CheckEventIrql("KeClearEvent", DISPATCH_LEVEL);
    DISPATCHER_HEADER* header = CheckEvent("KeClearEvent", Event);
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    header->SignalState = 0;
}

LONG NTAPI KeResetEvent(PRKEVENT Event)
{
    CheckEventIrql("KeResetEvent", DISPATCH_LEVEL);
    DISPATCHER_HEADER* header = CheckEvent("KeResetEvent", Event);
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    const LONG previous = header->SignalState;
    header->SignalState = 0;
    return previous;
}

LONG NTAPI KeReadStateEvent(PRKEVENT Event)
{
    CheckEventIrql("KeReadStateEvent", DISPATCH_LEVEL);
    DISPATCHER_HEADER* header = CheckEvent("KeReadStateEvent", Event);
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    return header->SignalState;
}

NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                     KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                     PLARGE_INTEGER Timeout)
{
    UNREFERENCED_PARAMETER(WaitReason);
    UNREFERENCED_PARAMETER(WaitMode);
    UNREFERENCED_PARAMETER(Alertable); // no APCs are delivered on the host
    static const bool clockListenerAdded = (base::AddClockListener(&WakeAllWaiters), true);
    UNREFERENCED_PARAMETER(clockListenerAdded);

    const bool poll = Timeout != nullptr && Timeout->QuadPart == 0;
    const KIRQL irql = km::ThisThread().irql;
    if (irql > DISPATCH_LEVEL || (irql == DISPATCH_LEVEL && !poll)) {
        sim::ReportViolation(sim::Rule::WaitAtDispatchLevel, "KeWaitForSingleObject",
                             "waiting on %p at %s with %s", Object, km::IrqlName(irql),
                             Timeout == nullptr ? "no time-out" : "a non-zero time-out");
    }
    auto* header = static_cast<DISPATCHER_HEADER*>(Object);
    const bool mutex = header != nullptr && km::IsMutex(header);
    if (header == nullptr || (!IsEvent(header) && !mutex)) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, "KeWaitForSingleObject",
                             "%p is not an initialised dispatcher object", Object);
    }

    std::unique_lock<std::mutex> lock(g_dispatcherLock);
    if (mutex) {
        if (km::TryAcquireMutex(header, &km::ThisThread())) {
            return STATUS_SUCCESS;
        }
    } else if (header->SignalState > 0) {
        SatisfyWait(header);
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

    Waiter waiter;
    waiter.thread = &km::ThisThread();
    g_waiters[header].push_back(&waiter);
    for (;;) {
        if (waiter.satisfied) {
            return STATUS_SUCCESS;
        }
        if (Timeout == nullptr) {
            waiter.wake.wait(lock);
            continue;
        }
        if (base::ClockNowNs() >= deadline) {
            RemoveWaiter(header, &waiter);
            return STATUS_TIMEOUT;
        }
        if (base::ClockIsVirtual()) {
            waiter.wake.wait(lock);
        } else {
            waiter.wake.wait_until(lock, base::RealTimeAt(deadline));
        }
    }
}

namespace km {

std::mutex& DispatcherLock()
{
    return g_dispatcherLock;
}

const ThreadState* SatisfyFirstWaiter(DISPATCHER_HEADER* header)
{
    auto entry = g_waiters.find(header);
    if (entry == g_waiters.end()) {
        return nullptr;
    }
    Waiter* first = entry->second.front();
    entry->second.pop_front();
    if (entry->second.empty()) {
        g_waiters.erase(entry);
    }
    first->satisfied = true;
    first->wake.notify_one();
    return first->thread;
}

} // namespace km

namespace sim {

SIZE_T WaitersOn(const void* object)
{
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    auto entry = g_waiters.find(static_cast<DISPATCHER_HEADER*>(const_cast<void*>(object)));
    return entry == g_waiters.end() ? 0 : entry->second.size();
}

void AwaitWaiters(const void* object, SIZE_T count)
{
    while (WaitersOn(object) < count) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace sim

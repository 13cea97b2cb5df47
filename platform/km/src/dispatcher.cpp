// KeWaitForSingleObject over the dispatcher's objects. A waiter sleeps on
// its own condition variable; time-outs follow the machine's clock.
#include "dispatcher.h"
#include "km_state.h"
#include "thread_state.h"

#include <base/clock_source.h>

#include <sim/dispatcher.h>
#include <sim/verifier.h>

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
};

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

void SignalLocked(DISPATCHER_HEADER* header)
{
    auto entry = g_waiters.find(header);
    if (entry == g_waiters.end()) {
        header->SignalState = 1;
        return;
    }
    std::deque<Waiter*>& waiters = entry->second;
    if (!IsSynchronizationObject(header)) {
        header->SignalState = 1;
        for (Waiter* waiter : waiters) {
            waiter->satisfied = true;
            waiter->wake.notify_one();
        }
        waiters.clear();
    } else {
        Waiter* first = waiters.front();
        waiters.pop_front();
        first->satisfied = true;
        first->wake.notify_one();
    }
    if (waiters.empty()) {
        g_waiters.erase(entry);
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
    static const bool clockListenerAdded = (base::AddClockListener(&km::WakeAllWaiters), true);
    UNREFERENCED_PARAMETER(clockListenerAdded);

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
    if (header->SignalState > 0) {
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
    km::g_waiters[header].push_back(&waiter);
    for (;;) {
        if (waiter.satisfied) {
            return STATUS_SUCCESS;
        }
        if (Timeout == nullptr) {
            waiter.wake.wait(lock);
            continue;
        }
        if (base::ClockNowNs() >= deadline) {
            km::RemoveWaiter(header, &waiter);
            return STATUS_TIMEOUT;
        }
        if (base::ClockIsVirtual()) {
            waiter.wake.wait(lock);
        } else {
            waiter.wake.wait_until(lock, base::RealTimeAt(deadline));
        }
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

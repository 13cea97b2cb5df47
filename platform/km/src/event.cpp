// Kernel events, dispatcher objects of their own kind.
#include "dispatcher.h"
#include "km_state.h"
#include "thread_state.h"

#include <sim/verifier.h>

namespace {

using km::g_dispatcherLock;

constexpr UCHAR kEventSize = sizeof(KEVENT) / sizeof(LONG);

DISPATCHER_HEADER* CheckEvent(const char* call, PRKEVENT event)
{
    if (event == nullptr ||
        (event->Header.Type != km::kNotificationEventObject &&
         event->Header.Type != km::kSynchronizationEventObject) ||
        event->Header.Size != kEventSize) {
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

} // namespace

VOID NTAPI KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    km::InitializeHeader(Event->Header,
                         Type == SynchronizationEvent ? km::kSynchronizationEventObject
                                                      : km::kNotificationEventObject,
                         kEventSize, State != FALSE);
}

LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait)
{
    UNREFERENCED_PARAMETER(Increment);
    // With Wait set the caller goes on to wait at once, which needs APC_LEVEL.
    CheckEventIrql("KeSetEvent", Wait ? APC_LEVEL : DISPATCH_LEVEL);
    DISPATCHER_HEADER* header = CheckEvent("KeSetEvent", Event);
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    const LONG previous = header->SignalState;
    km::SignalLocked(header);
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

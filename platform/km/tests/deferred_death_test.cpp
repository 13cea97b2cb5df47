// The verifier's checks of deferred execution, each caught in a death test.
#include <wdm.h>

#include "verifier_stops.h"
#include <sim/io.h>
#include <sim/pool.h>

#include <gtest/gtest.h>

namespace {

using sim::Rule;

using kmtest::VerifierStops;
using kmtest::ViolationCase;

// DeferredContext is the event to wait for. The NULL timeout makes this a wait that may block,
// which is forbidden at the DISPATCH_LEVEL a DPC runs at.
VOID WaitingDpc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(SystemArgument1);
    UNREFERENCED_PARAMETER(SystemArgument2);
    KeWaitForSingleObject(DeferredContext, Executive, KernelMode, FALSE, NULL);
}

// Keeps the DPC processor busy for good, so what is queued behind stays queued.
VOID SpinningDpc(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(DeferredContext);
    UNREFERENCED_PARAMETER(SystemArgument1);
    UNREFERENCED_PARAMETER(SystemArgument2);
    for (;;) {
        // The fence emits no instruction. It gives the loop an effect, because C++ lets the
        // compiler assume that a loop without one comes to an end.
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
    }
}

// Empty on purpose: the case that queues it is about the state of the work item, not about the
// work.
VOID NoWork(PDEVICE_OBJECT DeviceObject, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Context);
}

// Succeeds without touching the driver object, which is enough for LoadDriver to hand back a
// driver that devices can be created on.
NTSTATUS EmptyEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    UNREFERENCED_PARAMETER(DriverObject);
    UNREFERENCED_PARAMETER(RegistryPath);
    return STATUS_SUCCESS;
}

// A work item belongs to a device and a device to a driver, so both are made first. Neither is
// released, because the case using the item ends in a stop.
PIO_WORKITEM NewWorkItem()
{
    PDRIVER_OBJECT driver;
    sim::LoadDriver(&EmptyEntry, L"\\Driver\\work", &driver);
    PDEVICE_OBJECT device;
    IoCreateDevice(driver, 0, NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    return IoAllocateWorkItem(device);
}

// Each case pairs a body that breaks one rule with the rule the verifier must name. The bodies
// leave IRQL, pool and devices as they are, since the stop ends the process running them.
INSTANTIATE_TEST_SUITE_P(
    Deferred, VerifierStops,
    testing::Values(ViolationCase{"SettingAnUninitialisedTimer",
                                  [] {
                                      KTIMER timer;
                                      // Gives the timer fixed contents that no initialisation
                                      // produced, so the outcome does not depend on what the stack
                                      // held before.
                                      RtlFillMemory(&timer, sizeof timer, 0xCD);
                                      LARGE_INTEGER due;
                                      // Negative due times are relative and count 100 ns units, so
                                      // -10000 means 1 ms from now.
                                      due.QuadPart = -10000;
                                      KeSetTimer(&timer, due, NULL);
                                  },
                                  Rule::ObjectNotInitialized},
                    ViolationCase{"QueueingAnUninitialisedDpc",
                                  [] {
                                      KDPC dpc;
                                      // All-zero memory must be refused too: zeroing a DPC is no
                                      // substitute for KeInitializeDpc.
                                      RtlZeroMemory(&dpc, sizeof dpc);
                                      KeInsertQueueDpc(&dpc, NULL, NULL);
                                  },
                                  Rule::ObjectNotInitialized},
                    ViolationCase{"WaitingInADpc",
                                  [] {
                                      // Static, because the DPC uses the event from another thread
                                      // and must find it alive whatever this lambda does. Nothing
                                      // sets it, so the wait cannot be satisfied at once.
                                      static KEVENT never;
                                      KeInitializeEvent(&never, NotificationEvent, FALSE);
                                      KDPC dpc;
                                      KeInitializeDpc(&dpc, &WaitingDpc, &never);
                                      KeInsertQueueDpc(&dpc, NULL, NULL);
                                  },
                                  Rule::WaitAtDispatchLevel},
                    ViolationCase{"DelayingAtDispatchLevel",
                                  [] {
                                      KIRQL old;
                                      KeRaiseIrql(DISPATCH_LEVEL, &old);
                                      LARGE_INTEGER interval;
                                      interval.QuadPart = -10000;
                                      // A delay of 1 ms has to block the thread, and that is not
                                      // allowed once the level is DISPATCH_LEVEL.
                                      KeDelayExecutionThread(KernelMode, FALSE, &interval);
                                  },
                                  Rule::IrqlTooHigh},
                    ViolationCase{"QueueingAWorkItemThatIsQueued",
                                  [] {
                                      PIO_WORKITEM item = NewWorkItem();
                                      KIRQL old;
                                      // A worker may take it between two
                                      // queueings; one of them finds it queued.
                                      KeRaiseIrql(DISPATCH_LEVEL, &old);
                                      // The same item is queued again and again without waiting
                                      // for it. A worker would have to take it before every one of
                                      // the 1000 calls for the rule to go unnoticed.
                                      for (int i = 0; i < 1000; ++i) {
                                          IoQueueWorkItem(item, &NoWork, DelayedWorkQueue, NULL);
                                      }
                                  },
                                  Rule::WorkItemQueued},
                    ViolationCase{"DeletingADeviceWhoseExtensionHoldsASetTimer",
                                  [] {
                                      PDRIVER_OBJECT driver;
                                      sim::LoadDriver(&EmptyEntry, L"\\Driver\\timer", &driver);
                                      PDEVICE_OBJECT device;
                                      // The extension is exactly one KTIMER, so the timer lives in
                                      // memory that goes away with the device.
                                      IoCreateDevice(driver, sizeof(KTIMER), NULL,
                                                     FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
                                      auto* timer = static_cast<PKTIMER>(device->DeviceExtension);
                                      KeInitializeTimer(timer);
                                      LARGE_INTEGER due;
                                      due.QuadPart = -10000;
                                      KeSetTimer(timer, due, NULL);
                                      // The virtual clock is not advanced after the timer is set,
                                      // so its 1 ms has not passed and it is still pending when
                                      // its memory is freed.
                                      IoDeleteDevice(device);
                                  },
                                  Rule::TimerOrDpcInFreedPool},
                    ViolationCase{"FreeingAQueuedDpc",
                                  [] {
                                      constexpr ULONG tag = sim::PoolTag("QDpc");
                                      // The blocker is static and outside the pool, so the only
                                      // DPC in the freed block is the one queued behind it.
                                      static KDPC blocker;
                                      KeInitializeDpc(&blocker, &SpinningDpc, NULL);
                                      auto* dpc = static_cast<PKDPC>(
                                          ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KDPC), tag));
                                      KeInitializeDpc(dpc, &SpinningDpc, NULL);
                                      KIRQL old;
                                      // Not lowered again: that would wait for the DPCs.
                                      KeRaiseIrql(DISPATCH_LEVEL, &old);
                                      // The order matters: the blocker occupies the DPC processor
                                      // first, which leaves the second DPC in the queue when its
                                      // block is freed.
                                      KeInsertQueueDpc(&blocker, NULL, NULL);
                                      KeInsertQueueDpc(dpc, NULL, NULL);
                                      ExFreePoolWithTag(dpc, tag);
                                  },
                                  Rule::TimerOrDpcInFreedPool},
                    ViolationCase{"CreatingAThreadAtDispatchLevel",
                                  [] {
                                      KIRQL old;
                                      KeRaiseIrql(DISPATCH_LEVEL, &old);
                                      HANDLE handle;
                                      // No start routine is given because the call is expected to
                                      // stop at the IRQL check, before a thread could start.
                                      PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, NULL, NULL,
                                                           NULL, NULL, NULL);
                                  },
                                  Rule::IrqlTooHigh}),
    sim::CaseName());

} // namespace

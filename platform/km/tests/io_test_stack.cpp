/*
 * Builds a stack of small test drivers and logs how IRPs move through it. DeviceStack loads one
 * driver and one device per layer, and Dispatch, shared by them all, picks its action from the
 * Behaviour held in the device's extension. Completion routines append to one global list under a
 * mutex, and tests empty it with TakeCompletionCalls. A pending layer publishes its IRP in the
 * extension, where CompleteParked picks it up, possibly on another thread, or CancelParked ends
 * it.
 */
#include "io_test_stack.h"

#include <sim/io.h>
#include <sim/processor.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace iotest {
namespace {

std::mutex g_callsLock;
std::vector<CompletionCall> g_calls;

// Captures IRQL, PendingReturned and status at the moment of the call, so it must run while the
// caller still owns the IRP. The device may be null, as it is for an originator without a stack
// location.
void Record(int layer, PDEVICE_OBJECT device, PIRP irp)
{
    std::lock_guard<std::mutex> lock(g_callsLock);
    g_calls.push_back(
        {layer, KeGetCurrentIrql(), device, irp->PendingReturned, irp->IoStatus.Status});
}

LayerExtension* ExtensionOf(PDEVICE_OBJECT device)
{
    return static_cast<LayerExtension*>(device->DeviceExtension);
}

NTSTATUS RecordingCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    auto* extension = static_cast<LayerExtension*>(Context);
    Record(extension->index, DeviceObject, Irp);
    // Once a routine is set, carrying the pending mark up is that routine's job. Without this step
    // the layer above would see PendingReturned as FALSE although the request pended below.
    if (extension->layer.propagatePending && Irp->PendingReturned) {
        IoMarkIrpPending(Irp);
    }
    return STATUS_CONTINUE_COMPLETION;
}

NTSTATUS SignallingCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Irp);
    KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
    // Stops completion here, which hands the IRP back to the ForwardAndWait branch of Dispatch;
    // that branch completes it a second time.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Entered with the cancel spin lock held. The IRQL and lock count are sampled before the release
// so that they show the state at entry. The release comes before IoCompleteRequest because
// completion runs other layers' routines, which must not execute under that lock.
VOID CancelParked(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    LayerExtension* extension = ExtensionOf(DeviceObject);
    extension->cancelIrql = KeGetCurrentIrql();
    extension->locksHeldInCancel = sim::SpinLocksHeldByThisThread();
    extension->parked = nullptr;
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
}

NTSTATUS Dispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    LayerExtension* extension = ExtensionOf(DeviceObject);
    ++extension->dispatched;
    switch (extension->layer.behaviour) {
    case Behaviour::CompleteInline:
        Irp->IoStatus.Status = extension->layer.status;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return extension->layer.status;
    case Behaviour::Pend:
        if (extension->layer.markPending) {
            IoMarkIrpPending(Irp);
        }
        // Publishing comes last: from here another thread can complete the IRP, so the pending
        // mark must already be there and Irp is not touched again.
        __atomic_store_n(&extension->parked, Irp, __ATOMIC_RELEASE);
        return STATUS_PENDING;
    case Behaviour::PendWithCancelRoutine: {
        IoMarkIrpPending(Irp);
        KIRQL irql;
        // The cancel lock spans both the publishing and the setting of the routine. CompleteParked
        // takes the same lock before it clears the routine, so it can't find the IRP parked with
        // no routine yet and mistake that for a cancel in progress.
        IoAcquireCancelSpinLock(&irql);
        __atomic_store_n(&extension->parked, Irp, __ATOMIC_RELEASE);
        IoSetCancelRoutine(Irp, &CancelParked);
        IoReleaseCancelSpinLock(irql);
        return STATUS_PENDING;
    }
    case Behaviour::ForwardWithRoutine:
        // The copy must precede IoSetCompletionRoutine, because it clears the control flags of the
        // next location.
        IoCopyCurrentIrpStackLocationToNext(Irp);
        IoSetCompletionRoutine(Irp, &RecordingCompletion, extension, TRUE, TRUE, TRUE);
        return IoCallDriver(extension->lower, Irp);
    case Behaviour::ForwardSkipping:
        IoSkipCurrentIrpStackLocation(Irp);
        return IoCallDriver(extension->lower, Irp);
    case Behaviour::ForwardAndWait: {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(Irp);
        IoSetCompletionRoutine(Irp, &SignallingCompletion, &done, TRUE, TRUE, TRUE);
        // Any other return value means the routine has already run. Waiting on STATUS_PENDING also
        // keeps `done`, which lives in this frame, alive until it is signalled.
        if (IoCallDriver(extension->lower, Irp) == STATUS_PENDING) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
        }
        Record(extension->index, DeviceObject, Irp);
        // Saved first, since the IRP may belong to someone else once IoCompleteRequest has run.
        const NTSTATUS status = Irp->IoStatus.Status;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return status;
    }
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS LayerDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    UNREFERENCED_PARAMETER(RegistryPath);
    DriverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &Dispatch;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &Dispatch;
    DriverObject->MajorFunction[IRP_MJ_READ] = &Dispatch;
    DriverObject->MajorFunction[IRP_MJ_WRITE] = &Dispatch;
    return STATUS_SUCCESS;
}

} // namespace

DeviceStack::DeviceStack(std::vector<Layer> layers)
{
    TakeCompletionCalls(); // what an earlier test left

    for (size_t i = 0; i < layers.size(); ++i) {
        const std::wstring name = L"\\Driver\\layer" + std::to_wstring(i);
        PDRIVER_OBJECT driver = nullptr;
        EXPECT_EQ(sim::LoadDriver(&LayerDriverEntry, name.c_str(), &driver), STATUS_SUCCESS);
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(IoCreateDevice(driver, sizeof(LayerExtension), NULL, FILE_DEVICE_UNKNOWN, 0,
                                 FALSE, &device),
                  STATUS_SUCCESS);
        LayerExtension* extension = ExtensionOf(device);
        extension->index = static_cast<int>(i);
        extension->layer = layers[i];
        extension->self = device;
        extension->lower =
            m_devices.empty() ? NULL : IoAttachDeviceToDeviceStack(device, m_devices.back());
        // IoCreateDevice sets this flag, and outside a driver's entry routine its creator has to
        // clear it.
        device->Flags &= ~DO_DEVICE_INITIALIZING;
        m_drivers.push_back(driver);
        m_devices.push_back(device);
    }
}

DeviceStack::~DeviceStack()
{
    // Goes from top to bottom, so three layers are visited as 2, 1, 0. Each device is detached and
    // deleted before its driver is unloaded, as a driver may not go while it has devices.
    for (size_t i = m_devices.size(); i-- > 0;) {
        if (LayerExtension* extension = ExtensionOf(m_devices[i]); extension->lower != nullptr) {
            IoDetachDevice(extension->lower);
        }
        IoDeleteDevice(m_devices[i]);
        sim::UnloadDriver(m_drivers[i]);
    }
}

LayerExtension& DeviceStack::Extension(int layer) const
{
    return *ExtensionOf(m_devices[layer]);
}

PIRP DeviceStack::WaitForParked(int layer) const
{
    PIRP irp;
    // Pairs with the release store in Dispatch. There is no timeout: for a layer that doesn't
    // park, this spins forever.
    while ((irp = __atomic_load_n(&Extension(layer).parked, __ATOMIC_ACQUIRE)) == nullptr) {
        std::this_thread::yield();
    }
    return irp;
}

void DeviceStack::CompleteParked(int layer, NTSTATUS status, KIRQL irql)
{
    LayerExtension& extension = Extension(layer);
    PIRP irp = WaitForParked(layer);
    extension.parked = nullptr;
    KIRQL old;
    KeRaiseIrql(irql, &old);
    if (extension.layer.behaviour == Behaviour::PendWithCancelRoutine) {
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        // The exchange decides who completes the IRP. A non-null result means the routine was
        // still set and can no longer run, so this thread completes; NULL means a cancel has
        // already claimed it.
        const bool cancelling = IoSetCancelRoutine(irp, NULL) == NULL;
        IoReleaseCancelSpinLock(cancelIrql);
        if (cancelling) {
            KeLowerIrql(old); // the cancel routine completes it
            return;
        }
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

std::vector<CompletionCall> TakeCompletionCalls()
{
    std::lock_guard<std::mutex> lock(g_callsLock);
    std::vector<CompletionCall> calls;
    calls.swap(g_calls);
    return calls;
}

NTSTATUS OriginatorCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(Context);
    Record(-1, DeviceObject, Irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

PIRP AllocateInternalControlIrp(const DeviceStack& stack, ULONG code)
{
    // The originator gets no location, so its completion routine is stored in the top device's
    // location and is called with a null device. A stack of three devices gives an IRP with three
    // locations.
    PIRP irp = IoAllocateIrp(stack.Top()->StackSize, FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    return irp;
}

} // namespace iotest

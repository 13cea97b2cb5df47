/*
 * Implements a filter device whose state lives in one PROBE_EXTENSION, built by ProbeAddFilter
 * before the other calls can use the filter. Internal device controls travel on to the lower
 * device, while device controls are answered here: an echo completes at once, and a pended request
 * sits in extension->pending until it is cancelled. The extension's lock guards that pointer and
 * the tick count. The timer's DPC also sets threadGo, so ProbeRunWorkers finishes only if ticking
 * has been started; its thread waits for that event without a timeout.
 */
#include "km_io_probe.h"

static_assert(IoSizeOfIrp(2) == sizeof(IRP) + 2 * sizeof(IO_STACK_LOCATION), "IRP size");
static_assert(METHOD_FROM_CTL_CODE(IOCTL_PROBE_ECHO) == METHOD_BUFFERED, "buffered");
static_assert(DEVICE_TYPE_FROM_CTL_CODE(IOCTL_PROBE_ECHO) == FILE_DEVICE_UNKNOWN, "type");
// Device type 0x22 shifted left by 16 gives 0x220000, function 0x801 shifted left by 2 gives
// 0x2004, and the access and method bits are 0.
static_assert(IOCTL_PROBE_ECHO == 0x00222004, "the Windows CTL_CODE value");

static DRIVER_UNLOAD ProbeUnload;
static DRIVER_ADD_DEVICE ProbeAddDevice;
static _Dispatch_type_(IRP_MJ_INTERNAL_DEVICE_CONTROL) DRIVER_DISPATCH ProbeForward;
static _Dispatch_type_(IRP_MJ_DEVICE_CONTROL) DRIVER_DISPATCH ProbeDeviceControl;
static IO_COMPLETION_ROUTINE ProbeForwardDone;
static IO_COMPLETION_ROUTINE ProbeRetryDone;
static DRIVER_CANCEL ProbeCancel;
static KDEFERRED_ROUTINE ProbeTick;
static IO_WORKITEM_ROUTINE ProbeWork;
static KSTART_ROUTINE ProbeThread;

static PPROBE_EXTENSION ExtensionOf(PDEVICE_OBJECT device)
{
    return (PPROBE_EXTENSION)device->DeviceExtension;
}

_Use_decl_annotations_ NTSTATUS ProbeDriverEntry(PDRIVER_OBJECT DriverObject,
                                                 PUNICODE_STRING RegistryPath)
{
    UNREFERENCED_PARAMETER(RegistryPath);
    DriverObject->DriverUnload = ProbeUnload;
    DriverObject->DriverExtension->AddDevice = ProbeAddDevice;
    DriverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = ProbeForward;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = ProbeDeviceControl;
    return STATUS_SUCCESS;
}

// There is nothing to free, since ProbeDriverEntry allocates nothing and ProbeRemoveFilter deletes
// the device, but Windows will not unload a driver that has no unload routine.
static VOID ProbeUnload(PDRIVER_OBJECT DriverObject)
{
    UNREFERENCED_PARAMETER(DriverObject);
}

// The filter pointer is dropped because the device can be reached later through the lower device's
// AttachedDevice.
static NTSTATUS ProbeAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject)
{
    PDEVICE_OBJECT filter;
    return ProbeAddFilter(DriverObject, PhysicalDeviceObject, &filter);
}

_Use_decl_annotations_ NTSTATUS ProbeAddFilter(PDRIVER_OBJECT driver, PDEVICE_OBJECT lower,
                                               PDEVICE_OBJECT* filter)
{
    PAGED_CODE();
    PDEVICE_OBJECT device;
    NTSTATUS status = IoCreateDevice(driver, sizeof(PROBE_EXTENSION), NULL, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PPROBE_EXTENSION extension = ExtensionOf(device);
    // Later code relies on these zeros: a NULL pending means no held request, and threadRan must
    // count up from 0.
    RtlZeroMemory(extension, sizeof(*extension));
    extension->self = device;
    KeInitializeSpinLock(&extension->lock);
    KeInitializeDpc(&extension->dpc, ProbeTick, extension);
    KeInitializeTimerEx(&extension->timer, NotificationTimer);
    // A wait on tick consumes its signal. The two notification events stay set, so a waiter that
    // arrives after the signal still gets through.
    KeInitializeEvent(&extension->tick, SynchronizationEvent, FALSE);
    KeInitializeEvent(&extension->workDone, NotificationEvent, FALSE);
    KeInitializeEvent(&extension->threadGo, NotificationEvent, FALSE);
    // Attaching comes after the lock, DPC and events are set up, because requests sent to the
    // stack can reach this device from here on. The result is the device that was on top until
    // now, which need not be the one passed in.
    extension->lower = IoAttachDeviceToDeviceStack(device, lower);
    if (extension->lower == NULL) {
        IoDeleteDevice(device);
        return STATUS_NO_SUCH_DEVICE;
    }
    // The I/O manager picks the buffering method from the top device's flags, so the filter must
    // show the same ones as the device below it.
    device->Flags |= extension->lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE);
    // Cleared last, once the device can take requests. The I/O manager does this itself only for
    // devices created in the driver's entry routine.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    *filter = device;
    return STATUS_SUCCESS;
}

static NTSTATUS ProbeForwardDone(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Context);
    // ProbeForward returns the lower driver's status unchanged. If that was STATUS_PENDING, this
    // stack location must be marked pending too, or the status and the IRP would disagree.
    if (Irp->PendingReturned) {
        IoMarkIrpPending(Irp);
    }
    return STATUS_CONTINUE_COMPLETION;
}

// Argument1 only selects the path and is never dereferenced. With NULL the lower driver reuses
// this stack location, which leaves no place for a completion routine; otherwise the location is
// copied down and ProbeForwardDone is set. The copy must come first, because it would wipe a
// routine that was already set.
static NTSTATUS ProbeForward(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PPROBE_EXTENSION extension = ExtensionOf(DeviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    if (stack->Parameters.Others.Argument1 == NULL) {
        IoSkipCurrentIrpStackLocation(Irp);
        return IoCallDriver(extension->lower, Irp);
    }
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, ProbeForwardDone, NULL, TRUE, TRUE, TRUE);
    return IoCallDriver(extension->lower, Irp);
}

static VOID ProbeCancel(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PPROBE_EXTENSION extension = ExtensionOf(DeviceObject);
    // The I/O manager calls a cancel routine with the cancel spin lock held. It is released first,
    // to the IRQL saved in the IRP, so that the extension's lock is not nested inside it and the
    // IRP is completed with neither held.
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    KIRQL irql;
    KeAcquireSpinLock(&extension->lock, &irql);
    // The slot is emptied only if it still names this IRP, so a different request stored there
    // stays reachable.
    if (extension->pending == Irp) {
        extension->pending = NULL;
    }
    KeReleaseSpinLock(&extension->lock, irql);
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
}

static NTSTATUS ProbeDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PPROBE_EXTENSION extension = ExtensionOf(DeviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_PROBE_ECHO: {
        static const CHAR echo[] = "echo";
        // The terminator counts, so five bytes are needed. An output length of 2 fails and reports
        // 0 bytes.
        if (outputLength < sizeof(echo)) {
            Irp->IoStatus.Status = STATUS_BUFFER_TOO_SMALL;
            Irp->IoStatus.Information = 0;
            break;
        }
        RtlCopyMemory(Irp->AssociatedIrp.SystemBuffer, echo, sizeof(echo));
        Irp->IoStatus.Status = STATUS_SUCCESS;
        // For a buffered request, Information tells the I/O manager how many bytes to copy from
        // the system buffer to the caller.
        Irp->IoStatus.Information = sizeof(echo);
        break;
    }
    case IOCTL_PROBE_PEND: {
        KIRQL irql;
        // Marking goes together with returning STATUS_PENDING and comes before the IRP is
        // published. After the lock is released a cancel may complete the IRP, so it is not
        // touched again.
        IoMarkIrpPending(Irp);
        KeAcquireSpinLock(&extension->lock, &irql);
        extension->pending = Irp;
        IoSetCancelRoutine(Irp, ProbeCancel);
        KeReleaseSpinLock(&extension->lock, irql);
        return STATUS_PENDING;
    }
    default:
        Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        Irp->IoStatus.Information = 0;
        break;
    }
    // Saved first, because the IRP may already be freed when IoCompleteRequest returns.
    const NTSTATUS status = Irp->IoStatus.Status;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return status;
}

_Use_decl_annotations_ NTSTATUS ProbeEcho(PDEVICE_OBJECT filter, PCHAR reply, ULONG length)
{
    KEVENT done;
    IO_STATUS_BLOCK iosb;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_PROBE_ECHO, filter, NULL, 0, reply, length,
                                             FALSE, &done, &iosb);
    if (irp == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = IoCallDriver(filter, irp);
    // The event and status block are on this stack, so a pending request must finish before the
    // function returns. The I/O manager frees the IRP on completion, hence no IoFreeIrp here.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
        status = iosb.Status;
    }
    return status;
}

static VOID ProbeTick(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                      PVOID SystemArgument2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(SystemArgument1);
    UNREFERENCED_PARAMETER(SystemArgument2);
    PPROBE_EXTENSION extension = (PPROBE_EXTENSION)DeferredContext;
    // A DPC already runs at DISPATCH_LEVEL, so the variant that leaves the IRQL alone is enough.
    KeAcquireSpinLockAtDpcLevel(&extension->lock);
    ++extension->ticks;
    KeReleaseSpinLockFromDpcLevel(&extension->lock);
    KeSetEvent(&extension->tick, IO_NO_INCREMENT, FALSE);
    KeSetEvent(&extension->threadGo, IO_NO_INCREMENT, FALSE);
}

_Use_decl_annotations_ VOID ProbeStartTicking(PDEVICE_OBJECT filter, LONG periodMs)
{
    PPROBE_EXTENSION extension = ExtensionOf(filter);
    LARGE_INTEGER due;
    // Negative due times are relative and count 100 ns units: 10 ms becomes -100000. The period
    // argument is in plain milliseconds, so the first tick comes after one full period.
    due.QuadPart = -10000LL * periodMs;
    KeSetTimerEx(&extension->timer, due, periodMs, &extension->dpc);
}

_Use_decl_annotations_ VOID ProbeStopTicking(PDEVICE_OBJECT filter)
{
    PPROBE_EXTENSION extension = ExtensionOf(filter);
    // The order matters: cancelling stops new expiries, removal takes out a DPC still queued, and
    // the flush waits for one already running. After that ticks no longer changes and is read
    // without the lock.
    KeCancelTimer(&extension->timer);
    KeRemoveQueueDpc(&extension->dpc);
    KeFlushQueuedDpcs();
    // A notification timer stays signaled once it has expired, so the message appears only if at
    // least one tick was due.
    if (KeReadStateTimer(&extension->timer)) {
        DbgPrint("ProbeStopTicking after %ld ticks\n", extension->ticks);
    }
}

static VOID ProbeWork(PDEVICE_OBJECT DeviceObject, PVOID Context)
{
    UNREFERENCED_PARAMETER(Context);
    PAGED_CODE();
    KeSetEvent(&ExtensionOf(DeviceObject)->workDone, IO_NO_INCREMENT, FALSE);
}

static VOID ProbeThread(PVOID StartContext)
{
    PPROBE_EXTENSION extension = (PPROBE_EXTENSION)StartContext;
    LARGE_INTEGER interval;
    interval.QuadPart = -10000; // 1 ms
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    KeWaitForSingleObject(&extension->threadGo, Executive, KernelMode, FALSE, NULL);
    // Counted before the thread ends, so that ProbeRunWorkers, which waits for the thread object,
    // sees the result.
    InterlockedIncrement(&extension->threadRan);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

_Use_decl_annotations_ NTSTATUS ProbeRunWorkers(PDEVICE_OBJECT filter)
{
    PPROBE_EXTENSION extension = ExtensionOf(filter);
    extension->workItem = IoAllocateWorkItem(filter);
    if (extension->workItem == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoQueueWorkItem(extension->workItem, ProbeWork, DelayedWorkQueue, NULL);
    KeWaitForSingleObject(&extension->workDone, Executive, KernelMode, FALSE, NULL);
    // ProbeWork sets workDone as its last act, so the item is freed only after its routine has
    // done its work.
    IoFreeWorkItem(extension->workItem);
    extension->workItem = NULL;

    HANDLE handle;
    NTSTATUS status =
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, NULL, NULL, NULL, ProbeThread, extension);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PVOID thread;
    status =
        ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, NULL);
    // The reference keeps the thread object alive without the handle, and closing before the
    // status check covers the failure path too.
    ZwClose(handle);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, NULL);
    ObDereferenceObject(thread);
    // threadRan is not reset, so success means one run in the filter's lifetime; a second call
    // would find 2 and return STATUS_UNSUCCESSFUL.
    return extension->threadRan == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

_Use_decl_annotations_ BOOLEAN ProbeCancelPending(PDEVICE_OBJECT filter)
{
    PPROBE_EXTENSION extension = ExtensionOf(filter);
    KIRQL irql;
    KeAcquireSpinLock(&extension->lock, &irql);
    PIRP irp = extension->pending;
    // The lock must be dropped before IoCancelIrp, which calls ProbeCancel on this thread; that
    // takes the same lock and would spin forever.
    KeReleaseSpinLock(&extension->lock, irql);
    return irp != NULL && IoCancelIrp(irp);
}

_Use_decl_annotations_ VOID ProbeRemoveFilter(PDEVICE_OBJECT filter)
{
    PAGED_CODE();
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(filter);
    ObDereferenceObject(top);
    // The lower pointer is in the extension, which goes away with the device, so detaching has to
    // come before the delete.
    IoDetachDevice(ExtensionOf(filter)->lower);
    IoDeleteDevice(filter);
}

_Use_decl_annotations_ NTSTATUS ProbeOwnIrp(PDEVICE_OBJECT target)
{
    // The target's stack size is enough because the sender uses no stack location of its own.
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    if (irp == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (int round = 0; round < 2 && NT_SUCCESS(status); ++round) {
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        // Any value other than NULL sends the request down ProbeForward's path with a completion
        // routine.
        next->Parameters.Others.Argument1 = irp;
        status = IoSetCompletionRoutineEx(target, irp, ProbeRetryDone, NULL, TRUE, TRUE, TRUE);
        if (NT_SUCCESS(status)) {
            IoCallDriver(target, irp);
            // Reading the status here needs a target that completes the request before
            // IoCallDriver returns. It is copied out because IoReuseIrp overwrites it.
            status = irp->IoStatus.Status;
        }
        IoReuseIrp(irp, STATUS_SUCCESS);
    }
    IoFreeIrp(irp);
    return status;
}

static NTSTATUS ProbeRetryDone(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Irp);
    UNREFERENCED_PARAMETER(Context);
    // Stops completion processing, so ProbeOwnIrp keeps the IRP and can read, reuse and free it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

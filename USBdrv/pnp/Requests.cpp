// Completing, forwarding and passing down requests: the helpers every
// handler of the FDO uses.

#include "USBdrv/pnp/DrvPnp.h"

namespace {

IO_COMPLETION_ROUTINE SignalForwardDone;

NTSTATUS SignalForwardDone(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context)
{
    UNREFERENCED_PARAMETER(deviceObject);
    UNREFERENCED_PARAMETER(irp);
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS CompleteRequestInfo(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Information = information;
    return CompleteRequest(irp, status);
}

NTSTATUS ForwardAndWait(DrvFdoExtension* extension, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, &SignalForwardDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(extension->lowerDevice, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS PassDown(DrvFdoExtension* extension, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lowerDevice, irp);
}

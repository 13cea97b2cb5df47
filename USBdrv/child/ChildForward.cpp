// Requests the child answers from its parent's stack: a new request to the
// top of that stack, whose answer completes the child's request. The answer
// replaces the child's status and information only when the parent's stack
// handled the request.

#include "USBdrv/child/ChildDevice.h"

#include "USBdrv/pnp/DrvPnp.h"

namespace {

IO_COMPLETION_ROUTINE ChildForwardComplete;

// What a bus driver reports for the child: an address of its own, and
// nothing of the parent's removability, locking, ejection or wake.
void AdjustChildCapabilities(PDEVICE_CAPABILITIES capabilities, uint32_t index)
{
    capabilities->UniqueID = 0;
    capabilities->Removable = 0;
    capabilities->EjectSupported = 0;
    capabilities->WarmEjectSupported = 0;
    capabilities->LockSupported = 0;
    capabilities->DockDevice = 0;
    capabilities->WakeFromD0 = 0;
    capabilities->WakeFromD1 = 0;
    capabilities->WakeFromD2 = 0;
    capabilities->WakeFromD3 = 0;
    capabilities->SystemWake = PowerSystemUnspecified;
    capabilities->DeviceWake = PowerDeviceUnspecified;
    capabilities->Address = index;
}

NTSTATUS ChildForwardComplete(PDEVICE_OBJECT deviceObject, PIRP forwarded, PVOID context)
{
    UNREFERENCED_PARAMETER(deviceObject);
    UNREFERENCED_PARAMETER(context);
    // This driver's own location records the parent's top and the child's
    // request.
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(forwarded);
    auto* top = static_cast<PDEVICE_OBJECT>(own->Parameters.Others.Argument1);
    auto* irp = static_cast<PIRP>(own->Parameters.Others.Argument2);
    auto* child = static_cast<DrvPdoExtension*>(own->Parameters.Others.Argument3);
    ObDereferenceObject(top);

    const NTSTATUS status = forwarded->IoStatus.Status;
    if (status != STATUS_NOT_SUPPORTED) {
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = forwarded->IoStatus.Information;
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        if (NT_SUCCESS(status) && stack->MinorFunction == IRP_MN_QUERY_CAPABILITIES) {
            AdjustChildCapabilities(stack->Parameters.DeviceCapabilities.Capabilities,
                                    child->index);
        }
    }
    IoFreeIrp(forwarded);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

NTSTATUS ChildForwardToParent(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    auto* child = static_cast<DrvPdoExtension*>(deviceObject->DeviceExtension);
    if (child->parentDevice == nullptr) {
        return CompleteRequest(irp, irp->IoStatus.Status);
    }
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(child->parentDevice);
    PIRP forwarded = IoAllocateIrp(static_cast<CCHAR>(top->StackSize + 1), FALSE);
    if (forwarded == nullptr) {
        ObDereferenceObject(top);
        return CompleteRequest(irp, irp->IoStatus.Status);
    }
    IoSetNextIrpStackLocation(forwarded);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(forwarded);
    own->DeviceObject = deviceObject;
    own->Parameters.Others.Argument1 = top;
    own->Parameters.Others.Argument2 = irp;
    own->Parameters.Others.Argument3 = child;

    PIO_STACK_LOCATION from = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(forwarded);
    next->MajorFunction = from->MajorFunction;
    next->MinorFunction = from->MinorFunction;
    next->Flags = from->Flags;
    next->Parameters = from->Parameters;
    next->FileObject = from->FileObject;
    IoSetCompletionRoutine(forwarded, &ChildForwardComplete, nullptr, TRUE, TRUE, TRUE);
    forwarded->IoStatus.Status = STATUS_NOT_SUPPORTED;
    forwarded->IoStatus.Information = 0;

    IoMarkIrpPending(irp);
    IoCallDriver(top, forwarded);
    return STATUS_PENDING;
}

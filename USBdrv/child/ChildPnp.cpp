// The child's PnP answers, as a bus driver gives them for its own device.
// Requests that concern only the child's place on the system (eject, lock,
// device state, bus information, configuration space) it answers itself;
// what describes the hardware below it comes from the parent's stack.

#include "USBdrv/child/ChildDevice.h"

#include "USBdrv/PoolTags.h"
#include "USBdrv/pnp/DrvPnp.h"

namespace {

NTSTATUS Succeed(PIRP irp)
{
    return CompleteRequest(irp, STATUS_SUCCESS);
}

NTSTATUS KeepStatus(PIRP irp)
{
    return CompleteRequest(irp, irp->IoStatus.Status);
}

NTSTATUS SetChildState(DrvPdoExtension* child, LONG state, PIRP irp)
{
    InterlockedExchange(&child->childState, state);
    return Succeed(irp);
}

// The references of the direct-call interface live with the child's stack:
// whatever the stack took and did not give back goes with it.
NTSTATUS ChildRemove(PDEVICE_OBJECT deviceObject, DrvPdoExtension* child, PIRP irp)
{
    InterlockedExchange(&child->childState, DRVCHILD_REMOVED);
    if (child->parentDevice != nullptr) {
        InterlockedExchange(&ParentExtensionOf(child)->interfaceRefs, 0);
        return Succeed(irp);
    }
    // The parent was removed before this child: nobody else deletes it.
    Succeed(irp);
    IoDeleteDevice(deviceObject);
    return STATUS_SUCCESS;
}

NTSTATUS ChildTargetRelation(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.QueryDeviceRelations.Type != TargetDeviceRelation) {
        return KeepStatus(irp);
    }
    auto* relations = static_cast<PDEVICE_RELATIONS>(
        ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), POOLTAG_PNP));
    if (relations == nullptr) {
        return CompleteRequestInfo(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    if (irp->IoStatus.Information != 0) {
        ExFreePool(reinterpret_cast<void*>(irp->IoStatus.Information));
    }
    relations->Count = 1;
    relations->Objects[0] = deviceObject;
    ObReferenceObject(deviceObject);
    return CompleteRequestInfo(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
}

NTSTATUS ChildResourceList(PIRP irp)
{
    return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
}

} // namespace

NTSTATUS ChildDispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    auto* child = static_cast<DrvPdoExtension*>(deviceObject->DeviceExtension);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: return SetChildState(child, DRVCHILD_PRESENT, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE: return SetChildState(child, DRVCHILD_REMOVE_PENDING, irp);
    case IRP_MN_REMOVE_DEVICE: return ChildRemove(deviceObject, child, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE: return SetChildState(child, DRVCHILD_PRESENT, irp);
    case IRP_MN_STOP_DEVICE: return Succeed(irp);
    case IRP_MN_QUERY_STOP_DEVICE: return SetChildState(child, DRVCHILD_STOP_PENDING, irp);
    case IRP_MN_QUERY_DEVICE_RELATIONS: return ChildTargetRelation(deviceObject, irp);
    case IRP_MN_QUERY_INTERFACE: return ChildQueryInterface(deviceObject, irp);
    case IRP_MN_QUERY_CAPABILITIES:
    case IRP_MN_DEVICE_USAGE_NOTIFICATION: return ChildForwardToParent(deviceObject, irp);
    case IRP_MN_QUERY_RESOURCES:
    case IRP_MN_QUERY_RESOURCE_REQUIREMENTS: return ChildResourceList(irp);
    case IRP_MN_FILTER_RESOURCE_REQUIREMENTS:
    case 0x0E: return Succeed(irp);
    case IRP_MN_QUERY_ID: return ChildQueryId(deviceObject, irp);
    case IRP_MN_SURPRISE_REMOVAL: return Succeed(irp);
    default: return KeepStatus(irp);
    }
}

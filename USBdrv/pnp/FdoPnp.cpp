// The FDO's PnP state machine: start, the orderly stop and removal with
// their queries and cancels, surprise removal, removal and capabilities.

#include "USBdrv/pnp/DrvPnp.h"

#include "USBdrv/child/ChildDevice.h"
#include "USBdrv/device/DrvDevice.h"
#include "USBdrv/device/StatusStore.h"

namespace {

NTSTATUS FdoStart(DrvFdoExtension* extension, PIRP irp)
{
    NTSTATUS status = ForwardAndWait(extension, irp);
    if (!NT_SUCCESS(status)) {
        return CompleteRequest(irp, status);
    }
    if (extension->drvDevice == nullptr) {
        extension->drvDevice = CreateDrvDevice(extension->deviceObject, extension->lowerDevice);
        if (extension->drvDevice == nullptr) {
            return CompleteRequestInfo(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        }
        extension->drvDeviceStopped = 0;
    }
    status = IoSetDeviceInterfaceState(&extension->interfaceName, TRUE);
    if (!NT_SUCCESS(status)) {
        return CompleteRequestInfo(irp, status, 0);
    }
    // A start after a stop keeps the child the PnP manager already knows.
    if (extension->childCount == 0) {
        status = CreateChildDevice(extension, CHILD_INDEX, &extension->children[0]);
        if (!NT_SUCCESS(status)) {
            return CompleteRequestInfo(irp, status, 0);
        }
    }
    SetDrvPnpState(extension, DRVPNP_STARTED);
    return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
}

NTSTATUS FdoQueryStop(DrvFdoExtension* extension, PIRP irp)
{
    if (ChildHoldsInterface(extension)) {
        return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
    }
    if (DrvPnpState(extension) == DRVPNP_STARTED) {
        SetDrvPnpState(extension, DRVPNP_STOP_PENDING);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(extension, irp);
}

// A cancel in the pending state waits for the stack below before it
// returns to the kept state; in any other state it only passes down.
NTSTATUS FdoCancel(DrvFdoExtension* extension, PIRP irp, uint32_t pending, uint32_t back)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (DrvPnpState(extension) != pending) {
        return PassDown(extension, irp);
    }
    const NTSTATUS status = ForwardAndWait(extension, irp);
    if (NT_SUCCESS(status)) {
        SetDrvPnpState(extension, back);
    }
    return CompleteRequest(irp, status);
}

NTSTATUS FdoStop(DrvFdoExtension* extension, PIRP irp)
{
    if (DrvPnpState(extension) == DRVPNP_STOP_PENDING) {
        TeardownDevice(extension, true);
        SetDrvPnpState(extension, DRVPNP_STOPPED);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(extension, irp);
}

NTSTATUS FdoQueryRemove(DrvFdoExtension* extension, PIRP irp)
{
    if (ChildHoldsInterface(extension)) {
        return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
    }
    extension->previousPnpState = DrvPnpState(extension);
    SetDrvPnpState(extension, DRVPNP_REMOVE_PENDING);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(extension, irp);
}

// The device object stays until REMOVE_DEVICE: the audio driver on the
// child may still call the bus interface until its own removal.
NTSTATUS FdoSurpriseRemoval(DrvFdoExtension* extension, PIRP irp)
{
    SetDrvPnpState(extension, DRVPNP_SURPRISE_REMOVED);
    StopStartedDevice(extension);
    DisableControlInterface(extension, true);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(extension, irp);
}

NTSTATUS FdoRemove(DrvFdoExtension* extension, PIRP irp)
{
    SetDrvPnpState(extension, DRVPNP_REMOVED);
    RemoveLockReleaseAndWait(&extension->removeLock);
    TeardownDevice(extension, false);
    irp->IoStatus.Status = STATUS_SUCCESS;
    const NTSTATUS status = PassDown(extension, irp);
    DeleteChildDevices(extension);
    DeleteDrvStatusStore(extension->statusStore);
    extension->statusStore = nullptr;
    IoDetachDevice(extension->lowerDevice);
    IoDeleteDevice(extension->deviceObject);
    return status;
}

NTSTATUS FdoCapabilities(DrvFdoExtension* extension, PIRP irp)
{
    PDEVICE_CAPABILITIES capabilities =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    if (capabilities->Version < 1 || capabilities->Size < sizeof(DEVICE_CAPABILITIES)) {
        return CompleteRequestInfo(irp, STATUS_UNSUCCESSFUL, 0);
    }
    capabilities->SurpriseRemovalOK = 1;
    irp->IoStatus.Status = STATUS_SUCCESS;
    const NTSTATUS status = ForwardAndWait(extension, irp);
    if (NT_SUCCESS(status)) {
        extension->capabilities = *capabilities;
    }
    capabilities->SurpriseRemovalOK = 1;
    return CompleteRequestInfo(irp, status, 0);
}

} // namespace

NTSTATUS DispatchFdoPnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    auto* extension = static_cast<DrvFdoExtension*>(fdo->DeviceExtension);
    NTSTATUS status = RemoveLockAcquire(&extension->removeLock);
    if (!NT_SUCCESS(status)) {
        return CompleteRequestInfo(irp, status, 0);
    }
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: status = FdoStart(extension, irp); break;
    case IRP_MN_QUERY_REMOVE_DEVICE: status = FdoQueryRemove(extension, irp); break;
    case IRP_MN_REMOVE_DEVICE: return FdoRemove(extension, irp); // released the lock
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        status = FdoCancel(extension, irp, DRVPNP_REMOVE_PENDING, extension->previousPnpState);
        break;
    case IRP_MN_STOP_DEVICE: status = FdoStop(extension, irp); break;
    case IRP_MN_QUERY_STOP_DEVICE: status = FdoQueryStop(extension, irp); break;
    case IRP_MN_CANCEL_STOP_DEVICE:
        status = FdoCancel(extension, irp, DRVPNP_STOP_PENDING, DRVPNP_STARTED);
        break;
    case IRP_MN_QUERY_DEVICE_RELATIONS: status = FdoQueryBusRelations(fdo, irp); break;
    case IRP_MN_QUERY_CAPABILITIES: status = FdoCapabilities(extension, irp); break;
    case IRP_MN_SURPRISE_REMOVAL: status = FdoSurpriseRemoval(extension, irp); break;
    default: status = PassDown(extension, irp); break;
    }
    RemoveLockRelease(&extension->removeLock);
    return status;
}

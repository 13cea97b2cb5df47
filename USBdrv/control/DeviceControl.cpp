// The control requests of the FDO: length checks, the remove lock and the
// state test around one DrvCommand, the routing by command class, and the
// cleanup of a client's handle.

#include "USBdrv/control/DrvControl.h"

#include "USBdrv/device/DrvFdoExtension.h"
#include "USBdrv/device/SharedUserBuffers.h"

namespace {

NTSTATUS CompleteRequestInfo(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    auto* extension = static_cast<DrvFdoExtension*>(deviceObject->DeviceExtension);
    if ((extension->flags & DRV_EXTENSION_CHILD) != 0) {
        return CompleteRequestInfo(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    NTSTATUS status = RemoveLockAcquire(&extension->removeLock);
    if (!NT_SUCCESS(status)) {
        return CompleteRequestInfo(irp, status, 0);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const auto& parameters = stack->Parameters.DeviceIoControl;
    ULONG_PTR information = 0;
    if (parameters.IoControlCode != IOCTL_DRV_CONTROL || DrvPnpState(extension) != DRVPNP_STARTED) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (parameters.InputBufferLength < sizeof(DrvCommand) ||
               parameters.OutputBufferLength < sizeof(DrvCommand)) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        status = DrvControlDispatch(extension->drvDevice, CurrentDrvOwner(stack->FileObject),
                                    static_cast<DrvCommand*>(irp->AssociatedIrp.SystemBuffer));
        information = sizeof(DrvCommand);
    }
    RemoveLockRelease(&extension->removeLock);
    return CompleteRequestInfo(irp, status, information);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    auto* extension = static_cast<DrvFdoExtension*>(deviceObject->DeviceExtension);
    if ((extension->flags & DRV_EXTENSION_CHILD) != 0) {
        return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
    }
    if (NT_SUCCESS(RemoveLockAcquire(&extension->removeLock))) {
        PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
        ReleaseStatusMappingsOf(extension->statusStore, file);
        if (extension->drvDevice != nullptr) {
            ReleaseDeviceHoldingsOf(extension->drvDevice, file);
        }
        ReleaseSharedUserBuffersOf(file);
        RemoveLockRelease(&extension->removeLock);
    }
    return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DrvControlDispatch(CDrvDevice* device, const DrvOwner& caller, DrvCommand* record)
{
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    switch (record->commandClass) {
    case DRVCLASS_DRIVER: return DrvDriverClassDispatch(device, record);
    case DRVCLASS_ASIO: return DrvAsioClassDispatch(device, caller, record);
    case DRVCLASS_PANEL: return DrvPanelClassDispatch(device, caller, record);
    default: return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS ReferenceCallerEvent(uint64_t handle, PKEVENT* event)
{
    *event = nullptr;
    if (handle == 0) {
        return STATUS_SUCCESS;
    }
    PVOID object = nullptr;
    const NTSTATUS status = ObReferenceObjectByHandle(
        reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handle)), EVENT_MODIFY_STATE,
        *ExEventObjectType, UserMode, &object, nullptr);
    if (NT_SUCCESS(status)) {
        *event = static_cast<PKEVENT>(object);
    }
    return status;
}

NTSTATUS SetEventFromHandle(CDrvDevice* device, DrvEventSlot slot, const DrvOwner& caller,
                            uint64_t handle)
{
    if (EventSlotHeldByOther(device, slot, caller)) {
        return STATUS_ACCESS_DENIED;
    }
    PKEVENT event = nullptr;
    const NTSTATUS lookup = ReferenceCallerEvent(handle, &event);
    // A handle that names no event of the caller leaves the slot empty.
    SetEventSlot(device, slot, caller, event);
    return lookup;
}

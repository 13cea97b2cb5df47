// The driver's entry and unload, and the dispatch routines that send each
// request to the FDO's or the child's handler.

#include "USBdrv/pnp/DrvPnp.h"

#include "USBdrv/child/ChildDevice.h"
#include "USBdrv/control/DrvControl.h"
#include "USBdrv/device/SharedUserBuffers.h"
#include "USBdrv/power/DrvPower.h"

namespace {

DrvFdoExtension* FdoExtensionOf(PDEVICE_OBJECT deviceObject)
{
    return static_cast<DrvFdoExtension*>(deviceObject->DeviceExtension);
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    UNREFERENCED_PARAMETER(registryPath);
    if (!IoIsWdmVersionAvailable(6, 0)) {
        return STATUS_UNSUCCESSFUL;
    }
    InitSharedUserBuffers();
    driver->DriverUnload = &DriverUnload;
    driver->DriverExtension->AddDevice = &DrvAddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = &DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = &DispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = &DispatchDeviceCleanup;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = &DispatchPassDown;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    driver->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    return STATUS_SUCCESS;
}

void DriverUnload(PDRIVER_OBJECT driver)
{
    UNREFERENCED_PARAMETER(driver);
    ReleaseEmulatedDmaAdapter();
    DbgPrintEx(DPFLTR_IHVAUDIO_ID, 0, "DRV DriverUnload >>>>>>\n");
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    UNREFERENCED_PARAMETER(deviceObject);
    return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    UNREFERENCED_PARAMETER(deviceObject);
    return CompleteRequestInfo(irp, STATUS_SUCCESS, 0);
}

// The child is the bottom of its stack: nothing lies below to pass to.
NTSTATUS DispatchDeviceCleanup(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    if (IsChildExtension(deviceObject->DeviceExtension)) {
        return CompleteRequest(irp, irp->IoStatus.Status);
    }
    return DispatchCleanup(deviceObject, irp);
}

NTSTATUS DispatchPassDown(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    if (IsChildExtension(deviceObject->DeviceExtension)) {
        return CompleteRequest(irp, irp->IoStatus.Status);
    }
    DrvFdoExtension* extension = FdoExtensionOf(deviceObject);
    NTSTATUS status = RemoveLockAcquire(&extension->removeLock);
    if (!NT_SUCCESS(status)) {
        return CompleteRequestInfo(irp, status, 0);
    }
    status = PassDown(extension, irp);
    RemoveLockRelease(&extension->removeLock);
    return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    if (IsChildExtension(deviceObject->DeviceExtension)) {
        return ChildDispatchPower(deviceObject, irp);
    }
    return FdoDispatchPower(deviceObject, irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    if (IsChildExtension(deviceObject->DeviceExtension)) {
        return ChildDispatchPnp(deviceObject, irp);
    }
    return DispatchFdoPnp(deviceObject, irp);
}

// AddDevice: the FDO on the USB device's PDO, its control interface
// registered (enabled at start) and the status block clients map.

#include "USBdrv/pnp/DrvPnp.h"

#include "shared/DrvControlGuid.h"
#include "USBdrv/device/StatusStore.h"

NTSTATUS DrvAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(DrvFdoExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* extension = static_cast<DrvFdoExtension*>(fdo->DeviceExtension);
    extension->deviceObject = fdo;
    extension->physicalDevice = physicalDevice;
    extension->driverObject = driver;
    extension->flags = 0;
    RemoveLockInitialize(&extension->removeLock);
    SetDrvPnpState(extension, DRVPNP_STOPPED);

    status = IoRegisterDeviceInterface(physicalDevice, &GUID_DEVINTERFACE_DRVCONTROL, nullptr,
                                       &extension->interfaceName);
    if (!NT_SUCCESS(status)) {
        goto failed;
    }
    extension->statusStore = CreateDrvStatusStore();
    if (extension->statusStore == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto failed;
    }
    extension->lowerDevice = IoAttachDeviceToDeviceStack(fdo, physicalDevice);
    if (extension->lowerDevice == nullptr) {
        status = STATUS_DEVICE_REMOVED;
        goto failed;
    }

    fdo->Flags |= DO_POWER_PAGABLE;
    extension->systemPowerState = PowerSystemWorking;
    extension->devicePowerState = PowerDeviceD0;
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    PoSetPowerState(fdo, DevicePowerState, d0);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;

failed:
    if (extension->statusStore != nullptr) {
        DeleteDrvStatusStore(extension->statusStore);
    }
    if (extension->interfaceName.Buffer != nullptr) {
        RtlFreeUnicodeString(&extension->interfaceName);
    }
    IoDeleteDevice(fdo);
    return status;
}

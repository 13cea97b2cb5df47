// Teardown of the started device, shared by stop, surprise removal and
// removal.

#include "USBdrv/pnp/DrvPnp.h"

#include "USBdrv/device/DrvDevice.h"

namespace {

// Control requests that entered while the device was started have left
// before the device object changes; later ones find the state changed.
void WaitForControlRequests(DrvFdoExtension* extension)
{
    if (DrvPnpState(extension) != DRVPNP_REMOVED) {
        RemoveLockWaitForOthers(&extension->removeLock, 1);
    }
}

} // namespace

void StopStartedDevice(DrvFdoExtension* extension)
{
    CDrvDevice* device = extension->drvDevice;
    if (device == nullptr || extension->drvDeviceStopped != 0) {
        return;
    }
    WaitForControlRequests(extension);
    StopDrvDevice(device);
    device->m_pUsbCommon->SetStreaming(0);
    extension->drvDeviceStopped = 1;
}

void DisableControlInterface(DrvFdoExtension* extension, bool keepName)
{
    if (extension->interfaceName.Buffer == nullptr) {
        return;
    }
    IoSetDeviceInterfaceState(&extension->interfaceName, FALSE);
    if (!keepName) {
        RtlFreeUnicodeString(&extension->interfaceName);
        RtlZeroMemory(&extension->interfaceName, sizeof(extension->interfaceName));
    }
}

void TeardownDevice(DrvFdoExtension* extension, bool keepName)
{
    StopStartedDevice(extension);
    if (CDrvDevice* device = extension->drvDevice) {
        // Cleanup requests read the pointer under the remove lock: they
        // see the device or nothing.
        extension->drvDevice = nullptr;
        WaitForControlRequests(extension);
        DeleteDrvDevice(device);
        extension->drvDeviceStopped = 0;
    }
    DisableControlInterface(extension, keepName);
}
